#include "Screenshots.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QTableView>

#include <algorithm>

#include "ParlorixUI/widgets/ChatsPage.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix::testing {

namespace {

std::string where(const QWidget& w) {
  std::string name = w.metaObject()->className();
  if (!w.objectName().isEmpty()) name += " '" + w.objectName().toStdString() + "'";
  return name;
}

std::string size(QSize s) {
  return std::to_string(s.width()) + "×" + std::to_string(s.height());
}

// The room a text needs in its label as the label draws it.
std::optional<std::string> labelClip(const QLabel& label) {
  if (label.text().isEmpty() || label.textFormat() == Qt::RichText) return std::nullopt;
  if (auto* own = qobject_cast<const TextLabel*>(&label); own && own->elides()) return std::nullopt;
  QRect room = label.contentsRect();
  QFontMetrics fm = label.fontMetrics();
  QSize needed;
  if (label.wordWrap()) {
    auto lines = [&](int wrap) {
      return fm
          .boundingRect(QRect(0, 0, room.width(), QWIDGETSIZE_MAX), wrap | int(label.alignment()),
                        label.text())
          .size();
    };
    needed = lines(Qt::TextWordWrap);
    // Our labels break a word longer than the line where the line ends.
    if (needed.width() > room.width() && qobject_cast<const TextLabel*>(&label))
      needed = lines(Qt::TextWrapAnywhere);
    // The leading below the last line is no part of what is drawn.
    needed.rheight() -= std::max(0, fm.leading());
  } else {
    needed = fm.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), int(label.alignment()),
                             label.text())
                 .size();
    int lines = int(label.text().count(QLatin1Char('\n'))) + 1;
    needed.setHeight(lines * fm.height() + (lines - 1) * std::max(0, fm.leading()));
  }
  // A pixel of rounding either way is no clipping a person can see.
  if (needed.width() <= room.width() + 1 && needed.height() <= room.height() + 1)
    return std::nullopt;
  return "“" + label.text().toStdString() + "” needs " + size(needed) + ", has " +
         size(room.size());
}

// A button drawing its own title is as wide as its hint says the title
// needs; one with rows of its own inside has no title and is not checked.
std::optional<std::string> buttonClip(const QAbstractButton& button) {
  if (button.text().isEmpty()) return std::nullopt;
  QSize hint = button.sizeHint();
  if (button.width() + 1 >= hint.width()) return std::nullopt;
  return "“" + button.text().toStdString() + "” needs " + std::to_string(hint.width()) +
         " px, has " + std::to_string(button.width());
}

// A text that reaches past the edge of what holds it is cut there, however
// wide the label thinks it is. Scrolling areas clip on purpose.
std::optional<std::string> runsOff(const QWidget& w, const QWidget& root) {
  QRect mine(w.mapTo(&root, QPoint(0, 0)), w.size());
  for (const QWidget* up = w.parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
        scroll && scroll->viewport() == up)
      return std::nullopt;
    QRect holder(up->mapTo(&root, QPoint(0, 0)), up->size());
    if (up == &root) holder = root.rect();
    if (!holder.adjusted(-1, -1, 1, 1).contains(mine))
      return "runs off the edge of " + where(*up) + " (" + size(mine.size()) + " at " +
             std::to_string(mine.x() - holder.x()) + "," + std::to_string(mine.y() - holder.y()) +
             " in " + size(holder.size()) + ")";
    if (up == &root) break;
  }
  return std::nullopt;
}

// A widget that paints one text and asks for its width in its hint: a
// pill, a reach badge.
std::optional<std::string> paintedClip(const QWidget& w) {
  QString text;
  if (auto* pill = qobject_cast<const Pill*>(&w))
    text = Style::text(pill->look().text);
  else if (!qobject_cast<const ReachBadge*>(&w))
    return std::nullopt;
  int needed = w.sizeHint().width();
  if (w.width() + 1 >= needed) return std::nullopt;
  return (text.isEmpty() ? std::string("its painted text")
                         : "painted “" + text.toStdString() + "”") +
         " needs " + std::to_string(needed) + " px, has " + std::to_string(w.width());
}

// The rows a delegate paints: the chat list's reach badge keeps its title
// whole between its symbol and its chevron.
void delegateClips(const QAbstractItemView& view, std::vector<std::string>& out) {
  auto* rows = qobject_cast<const AccessRowDelegate*>(view.itemDelegate());
  auto* model = qobject_cast<const ChatListModel*>(view.model());
  if (!rows || !model) return;
  QFontMetricsF metrics(reachBadgeFont());
  for (int row = 0; row < model->rowCount(); ++row) {
    QRect shown = view.visualRect(model->index(row));
    if (!shown.intersects(view.viewport()->rect())) continue;
    auto look = Looks::reachBadge(model->chat(row).reach, true);
    QString title = Style::text(look.title);
    QRectF room = reachBadgeTitleRect(AccessRowDelegate::badgeRect(shown));
    if (metrics.horizontalAdvance(title) > room.width() + 1)
      out.push_back(where(view) + " row " + std::to_string(row) + ": painted badge “" +
                    title.toStdString() + "” needs " +
                    std::to_string(int(metrics.horizontalAdvance(title) + 0.5)) + " px, has " +
                    std::to_string(int(room.width())));
  }
}

bool interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::MenuItem:
      return true;
    default:
      return false;
  }
}

// Widgets a person clicks: every button, and whatever shows the pointing
// hand over it.
bool clickable(const QWidget& w) {
  return qobject_cast<const QAbstractButton*>(&w) ||
         (w.testAttribute(Qt::WA_SetCursor) && w.cursor().shape() == Qt::PointingHandCursor);
}

// A group whose parts are the controls (the segments of a segmented
// control) is named and reached through them.
bool hasInteractiveChild(QAccessibleInterface* node) {
  for (int i = 0; i < node->childCount(); ++i)
    if (auto* child = node->child(i); child && interactive(child->role())) return true;
  return false;
}

bool keyboardReaches(const QWidget& w) {
  if (w.focusPolicy() & Qt::TabFocus) return true;
  // A menu bar is never a Tab stop: Alt and its titles' mnemonics reach it.
  if (auto* bar = qobject_cast<const QMenuBar*>(&w)) {
    const auto titles = bar->actions();
    return std::all_of(titles.begin(), titles.end(), [](const QAction* a) {
      return a->isSeparator() || !QKeySequence::mnemonic(a->text()).isEmpty();
    });
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(&w)) return !button->shortcut().isEmpty();
  // A control drawn inside a focusable one (a list's row, a segment) is
  // reached through it.
  const QWidget* proxy = w.focusProxy();
  return proxy && (proxy->focusPolicy() & Qt::TabFocus);
}

void walk(QAccessibleInterface* node, const QWidget& root, std::vector<std::string>& out) {
  if (!node || !node->isValid()) return;
  QAccessible::State state = node->state();
  if (state.invisible) return;
  QObject* object = node->object();
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget != &root && !widget->isVisibleTo(&root)) return;
  QAccessible::Role role = node->role();
  if (interactive(role) && !state.disabled) {
    QString name = node->text(QAccessible::Name).trimmed();
    std::string what =
        widget ? where(*widget)
               : "a " + std::to_string(int(role)) + " inside " +
                     (node->parent() && node->parent()->object()
                          ? std::string(node->parent()->object()->metaObject()->className())
                          : std::string("?"));
    if (name.isEmpty()) out.push_back(what + ": no name");
    QWidget* owner = widget;
    for (QAccessibleInterface* up = node->parent(); !owner && up; up = up->parent())
      owner = qobject_cast<QWidget*>(up->object());
    if (owner && !keyboardReaches(*owner)) out.push_back(what + ": no keyboard way");
  } else if (widget && widget != &root && clickable(*widget) && widget->isEnabled() &&
             !hasInteractiveChild(node)) {
    out.push_back(where(*widget) + ": clicked, yet reads as role " + std::to_string(int(role)));
  }
  // A group of choices (Allow, Ask, Block) says what it is the choice of;
  // a dialog's row of buttons is no choice of one thing.
  if (role == QAccessible::Grouping && hasInteractiveChild(node) &&
      !(widget && widget->inherits("QDialogButtonBox")) &&
      node->text(QAccessible::Name).trimmed().isEmpty())
    out.push_back((widget ? where(*widget) : std::string("a group")) + ": a group with no name");
  for (int i = 0; i < node->childCount(); ++i)
    walk(node->child(i), root, out);
}

}  // namespace

QString screenshotPath(const std::string& name, bool dark) {
  QDir().mkpath(QStringLiteral(PARLORIX_SCREENSHOTS));
  return QStringLiteral(PARLORIX_SCREENSHOTS "/") + QString::fromStdString(name) +
         (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
}

std::vector<std::string> clippedTexts(QWidget& root) {
  std::vector<std::string> out;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;
    std::optional<std::string> fault;
    if (auto* label = qobject_cast<QLabel*>(w))
      fault = labelClip(*label);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
      fault = buttonClip(*button);
    else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
      delegateClips(*view, out);
      // A table's columns share its width: the last one is not pushed out
      // of sight (cut at the edge) by the ones before it.
      if (auto* table = qobject_cast<QTableView*>(view);
          table && table->horizontalHeader()->length() > table->viewport()->width())
        out.push_back(where(*w) + ": columns " +
                      std::to_string(table->horizontalHeader()->length()) + " px wide in " +
                      std::to_string(table->viewport()->width()));
      continue;
    } else if (qobject_cast<Pill*>(w) || qobject_cast<ReachBadge*>(w))
      fault = paintedClip(*w);
    else if (auto* area = qobject_cast<QScrollArea*>(w)) {
      // A page scrolls down, never sideways: what is wider than the window
      // is cut or hidden beside it.
      if (area->widget() && area->widget()->isVisibleTo(area) &&
          area->widget()->width() > area->viewport()->width())
        out.push_back(where(*w) + ": scrolls sideways, " + std::to_string(area->widget()->width()) +
                      " px wide in " + std::to_string(area->viewport()->width()));
      continue;
    } else
      continue;
    if (!fault) fault = runsOff(*w, root);
    if (fault) out.push_back(where(*w) + ": " + *fault);
  }
  return out;
}

std::vector<std::string> unreachableControls(QWidget& root) {
  std::vector<std::string> out;
  // A window that reads as a plain client area ("filler" to a screen
  // reader) is not announced as a window at all. Windows have titles; a
  // piece shot on its own has none.
  if (root.isWindow() && !root.windowTitle().isEmpty()) {
    auto* window = QAccessible::queryAccessibleInterface(&root);
    if (window && window->role() != QAccessible::Window && window->role() != QAccessible::Dialog &&
        window->role() != QAccessible::AlertMessage)
      out.push_back(where(root) + ": a window that reads as role " +
                    std::to_string(int(window->role())));
  }
  walk(QAccessible::queryAccessibleInterface(&root), root, out);
  return out;
}

namespace {
QImage shoot(QWidget& widget, const std::string& name, const std::function<void(bool)>& look);
}  // namespace

QImage saveScreenshots(QWidget& widget, const std::string& name) {
  return shoot(widget, name, [](bool dark) { Style::setDark(dark); });
}

QPalette desktopPalette(bool dark) {
  if (!dark) return QApplication::style()->standardPalette();
  QPalette p;
  const QColor window(0x2A, 0x2A, 0x2E), text(0xEE, 0xEE, 0xF0), base(0x1E, 0x1E, 0x22),
      button(0x3A, 0x3A, 0x40), mid(0x4A, 0x4A, 0x52);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Base, base);
    p.setColor(group, QPalette::AlternateBase, window);
    p.setColor(group, QPalette::Text, text);
    p.setColor(group, QPalette::Button, button);
    p.setColor(group, QPalette::ButtonText, text);
    p.setColor(group, QPalette::Mid, mid);
    p.setColor(group, QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA8));
    p.setColor(group, QPalette::Highlight, QColor(0x5B, 0x4F, 0xD9));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
  }
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x88));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x88));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x88));
  p.setColor(QPalette::Disabled, QPalette::Window, window);
  p.setColor(QPalette::Disabled, QPalette::Button, button);
  return p;
}

QImage saveDesktopScreenshots(QWidget& widget, const std::string& name) {
  widget.setAutoFillBackground(true);
  auto image = shoot(widget, name, [&widget](bool dark) {
    Style::setDark(dark);
    widget.setPalette(desktopPalette(dark));
  });
  widget.setPalette(desktopPalette(false));
  return image;
}

namespace {

QImage shoot(QWidget& widget, const std::string& name, const std::function<void(bool)>& look) {
  // A window says how small it may get; a piece its host sizes to fit is
  // shown at its narrowest and at its natural width.
  auto fitted = [&widget](int width) {
    width = std::clamp(width, widget.minimumWidth(), widget.maximumWidth());
    int height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : 0;
    height = std::max({height, widget.sizeHint().height(), widget.minimumSizeHint().height(),
                       widget.minimumHeight()});
    return QSize(width, std::min(height, widget.maximumHeight()));
  };
  bool window = !widget.minimumSize().isNull();
  QSize smallest = window ? widget.minimumSize().expandedTo(widget.minimumSizeHint())
                          : fitted(widget.minimumSizeHint().width());
  if (widget.hasHeightForWidth())
    smallest.setHeight(std::max(smallest.height(), widget.heightForWidth(smallest.width())));
  QSize large = window ? QSize(1400, 900).boundedTo(widget.maximumSize()).expandedTo(smallest)
                       : fitted(std::max(widget.width(), widget.sizeHint().width()));
  const std::pair<const char*, QSize> sizes[] = {{"min", smallest}, {"large", large}};

  // Afterwards the widget is left at its natural size, where the test's
  // clicks expect it.
  QSize hint = widget.sizeHint();
  int naturalWidth = std::max(widget.width(), hint.width());
  QSize natural(
      naturalWidth,
      std::max(widget.hasHeightForWidth() ? widget.heightForWidth(naturalWidth) : hint.height(),
               hint.height()));
  QImage result;
  for (const auto& [tag, at] : sizes) {
    for (bool dark : {false, true}) {
      look(dark);
      // Not adjustSize(): it caps a window at two thirds of the (small)
      // offscreen screen.
      widget.resize(at);
      QApplication::processEvents();
      // Wrapped texts know their height only once laid out at this width.
      if (widget.hasHeightForWidth() && widget.heightForWidth(at.width()) > widget.height()) {
        widget.resize(at.width(), widget.heightForWidth(at.width()));
        QApplication::processEvents();
      }
      std::string shot = name + "-" + tag;
      QPixmap drawn = widget.grab();
      QImage picture(drawn.size() + QSize(32, 32), QImage::Format_ARGB32);
      picture.fill(dark ? QColor(0x0E, 0x0E, 0x12) : QColor(0xC8, 0xC8, 0xCE));
      QPainter p(&picture);
      p.drawPixmap(16, 16, drawn);
      p.end();
      picture.save(screenshotPath(shot, dark));
      if (!dark && std::string_view(tag) == "large") result = picture;
      std::string in = shot + (dark ? " dark" : " light") + " at " + size(widget.size()) + ": ";
      for (const auto& fault : clippedTexts(widget))
        ADD_FAILURE() << in << fault;
      for (const auto& fault : unreachableControls(widget))
        ADD_FAILURE() << in << fault;
    }
  }
  look(false);
  widget.resize(natural);
  QApplication::processEvents();
  return result;
}

}  // namespace

}  // namespace parlorix::testing
