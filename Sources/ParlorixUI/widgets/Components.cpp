/*
 * Supplies the small widgets the pages are built from: labels, marks, cards, a text field and
 * buttons. Most of them paint themselves, taking colours from Style by role at paint time and,
 * where a look depends on state, asking Looks for it. Setters store the state and ask for a
 * repaint, and for a new layout where the size can change. Sizes in the hints and positions in the
 * paint methods are two halves of the same sum, so they have to be changed together.
 */
#include "ParlorixUI/widgets/Components.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>

#include "ParlorixUI/widgets/Shapes.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

using Shapes::innerStroke;
using Shapes::raisedSegment;
using Shapes::roundedFill;

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

}  // namespace

TextLabel::TextLabel(const std::string& text, double pixels, FontWeight weight, ColorRole role,
                     QWidget* parent)
    : QLabel(parent), role_(role) {
  // Names and messages can contain markup; as plain text it is shown as typed instead of being
  // rendered.
  setTextFormat(Qt::PlainText);
  setText(qt(text));
  setFont(Style::font(pixels, weight));
}

AgeLabel::AgeLabel(std::function<std::string(Date)> words, Date now, double pixels,
                   FontWeight weight, ColorRole role, QWidget* parent)
    : TextLabel(words(now), pixels, weight, role, parent), words_(std::move(words)) {}

// Meant to be called on each tick. The comparison spares a new layout and repaint while the words
// read the same.
void AgeLabel::follow(Date now) {
  QString text = qt(words_(now));
  if (text != this->text()) setText(text);
}

void TextLabel::setRole(ColorRole role) {
  role_ = role;
  update();
}

// Ignored lets a layout squeeze the label below its text's width, which is what makes the cut
// happen. A caller that wants another policy has to set it after this call. The minimum height is
// taken from the present font.
void TextLabel::setElide(Qt::TextElideMode mode) {
  elide_ = mode;
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setMinimumHeight(fontMetrics().height());
}

// Used for measuring as well as painting, so the height a layout gives matches the lines drawn. An
// eliding label stays on one line even with word wrap on. For the rest one word decides for the
// whole text: a 200 px word in a 120 px line switches all of it to breaking anywhere.
int TextLabel::drawFlags(int width) const {
  int flags = static_cast<int>(alignment());
  if (!(flags & Qt::AlignVertical_Mask)) flags |= Qt::AlignVCenter;
  if (!wordWrap() || elide_) return flags;
  // A word wider than the line (a link, a long number) is broken where the
  // line ends rather than drawn past it.
  return flags | (longestWord() > width ? Qt::TextWrapAnywhere : Qt::TextWordWrap);
}

// Widths are taken in the current font, with any run of whitespace as a break. Empty text gives 0,
// so it never counts as too wide.
int TextLabel::longestWord() const {
  int word = 0;
  for (const QString& part :
       text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    word = std::max(word, fontMetrics().horizontalAdvance(part));
  return word;
}

bool TextLabel::hasHeightForWidth() const {
  return wordWrap() && !elide_;
}

int TextLabel::heightForWidth(int width) const {
  if (!hasHeightForWidth()) return QLabel::heightForWidth(width);
  // Layouts ask with the width of their whole column even where the label
  // is capped narrower and aligned inside it: it is laid out at the cap.
  width = std::min(width, maximumWidth());
  QMargins m = contentsMargins();
  int inner = std::max(1, width - m.left() - m.right());
  QRect lines =
      fontMetrics().boundingRect(QRect(0, 0, inner, QWIDGETSIZE_MAX), drawFlags(inner), text());
  int height = lines.height();
  if (maximumLines_ > 0) {
    QFontMetrics fm = fontMetrics();
    // Leading lies between lines, so the last one needs none. With two lines, a spacing of 18 and
    // a leading of 2 the cap is 2 * 18 - 2 = 34 px. A shorter text keeps its own height.
    height = std::min(height, maximumLines_ * fm.lineSpacing() - std::max(0, fm.leading()));
  }
  return height + m.top() + m.bottom();
}

// The cap takes effect through heightForWidth, which works for wrapping labels only, so wrapping
// is switched on with it. A value of 0 means no cap.
void TextLabel::setMaximumLines(int lines) {
  setWordWrap(true);
  maximumLines_ = lines;
  updateGeometry();
  update();
}

QSize TextLabel::sizeHint() const {
  QMargins m = contentsMargins();
  QFontMetrics fm = fontMetrics();
  // Measures the text without wrapping: at this width drawFlags asks for word wrap, so that flag
  // is taken out again.
  int natural = fm.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                drawFlags(QWIDGETSIZE_MAX) & ~Qt::TextWordWrap, text())
                    .width() +
                m.left() + m.right();
  if (!hasHeightForWidth())
    return {natural,
            std::max(fm.height(), fm.boundingRect(text()).height()) + m.top() + m.bottom()};
  // A long text asks for a readable measure rather than one endless line.
  int width =
      std::min({natural, maximumWidth(), fm.averageCharWidth() * 60 + m.left() + m.right()});
  return {width, heightForWidth(width)};
}

// An eliding label may shrink to nothing in width, a single-line one keeps its full hint, and a
// wrapping one goes down to its longest word. At an average of 7 px that word counts for at most
// 16 * 7 = 112 px, so one long link can't force a column wide.
QSize TextLabel::minimumSizeHint() const {
  QMargins m = contentsMargins();
  if (elide_) return {0, fontMetrics().height() + m.top() + m.bottom()};
  if (!hasHeightForWidth()) return sizeHint();
  // Its longest word, or a few words' width where one word is longer and
  // is broken; the lines it then needs come from heightForWidth.
  int word = std::min(longestWord(), fontMetrics().averageCharWidth() * 16);
  return {std::min(word + m.left() + m.right(), maximumWidth()),
          fontMetrics().height() + m.top() + m.bottom()};
}

// Breaks the text by hand so that the cut falls at the end of the last permitted line. With a cap
// of two, the first pass adds an ordinary line, and the second takes everything from that line's
// start, elides it to the width and stops. A text that needs fewer lines ends the loop earlier and
// is not cut.
QString TextLabel::firstLines(int width) const {
  QTextLayout layout(text(), font());
  QTextOption option;
  option.setWrapMode(longestWord() > width ? QTextOption::WrapAnywhere : QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Has to come before the line's start and length are used: the width decides how many
    // characters it takes, and so where the next one begins.
    line.setLineWidth(width);
    if (static_cast<int>(lines.size()) == maximumLines_ - 1) {
      // The last line shown takes the rest of the text, cut to fit.
      lines << fontMetrics().elidedText(text().mid(line.textStart()).simplified(), Qt::ElideRight,
                                        width);
      break;
    }
    lines << text().mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

void TextLabel::paintEvent(QPaintEvent*) {
  // Painted here rather than by QLabel, so the colour is the role's at this
  // moment and follows a change of appearance without touching the palette.
  QPainter p(this);
  p.setPen(Style::color(role_));
  p.setFont(font());
  QRect area = contentsRect();
  QString shown = elide_ ? fontMetrics().elidedText(text(), *elide_, area.width()) : text();
  // A line cap takes precedence over eliding: it replaces the text cut above.
  if (maximumLines_ > 0) shown = firstLines(area.width());
  p.drawText(area, drawFlags(area.width()), shown);
}

SectionLabel::SectionLabel(const std::string& text, QWidget* parent)
    : TextLabel(text, 11, FontWeight::semibold, ColorRole::text3, parent) {
  // Capitals are put into the text itself, so measuring, painting and assistive tools all see the
  // same string.
  setText(QLabel::text().toUpper());
  QFont f = font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  setFont(f);
}

SettingsHeading::SettingsHeading(const std::string& title, QWidget* parent)
    : TextLabel(title, 13, FontWeight::semibold, ColorRole::text, parent) {
  setContentsMargins(2, 4, 0, 0);
  setAccessibleName(QLabel::text());
}

Explanation::Explanation(const std::string& text, QWidget* parent)
    : TextLabel(text, 12, FontWeight::regular, ColorRole::text3, parent) {
  setWordWrap(true);
  // The hint is the least height here and the label may grow, so a wrapped text isn't squeezed out
  // of its lines.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
}

Pill::Pill(PillLook look, QWidget* parent) : QWidget(parent), look_(std::move(look)) {
  setFont(Style::font(11, FontWeight::semibold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Pill::sizeHint() const {
  // 8 px at either side, and for a dot its 6 px and a 5 px gap. A 40 px text with a dot gives 40 +
  // 16 + 11 = 67; paintEvent then starts the text at 19 and has 67 - 19 - 8 = 40 px left for it.
  int w = fontMetrics().horizontalAdvance(qt(look_.text)) + 16 + (look_.dot ? 6 + 5 : 0);
  return {w, 20};
}

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(0, 0, width(), 20);
  roundedFill(p, r, 10, Style::color(look_.background));
  double x = 8;
  if (look_.dot) {
    p.setBrush(Style::color(*look_.dot));
    p.drawEllipse(QRectF(x, 7, 6, 6));
    x += 6 + 5;
  }
  p.setPen(Style::color(look_.foreground));
  p.setFont(font());
  p.drawText(QRectF(x, 0, width() - x - 8, 20), Qt::AlignLeft | Qt::AlignVCenter, qt(look_.text));
}

Monogram::Monogram(std::string text, double size, bool live, bool round, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), size_(size), live_(live), round_(round) {
  // The widget is 2 px larger than its tile, because a widget can't paint outside itself and the
  // live dot overhangs. At size 22 the tile covers 0 to 22 and the dot 14 to 24, exactly to the
  // widget's edge. The room is kept even when not live, so setLive needs no new layout.
  setFixedSize(static_cast<int>(size + 2), static_cast<int>(size + 2));
}

void Monogram::setLive(bool live) {
  if (live == live_) return;
  live_ = live;
  update();
}

QSize Monogram::sizeHint() const {
  return {static_cast<int>(size_ + 2), static_cast<int>(size_ + 2)};
}

void Monogram::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto look = Looks::monogram(size_, round_);
  QRectF frame(0, 0, size_, size_);
  roundedFill(p, frame, look.radius, Style::color(ColorRole::chip));
  p.setPen(Style::color(ColorRole::text2));
  p.setFont(Style::font(look.fontSize, FontWeight::bold));
  p.drawText(frame, Qt::AlignCenter, qt(text_));
  if (live_) {
    // Overhangs the bottom trailing corner by 2 px each way.
    QRectF dot(size_ - 10 + 2, size_ - 10 + 2, 10, 10);
    p.setPen(Qt::NoPen);
    // A 10 px disc in the panel's colour goes under a 6 px live one, leaving a 2 px ring that sets
    // the dot off from the tile.
    p.setBrush(Style::color(ColorRole::panel));
    p.drawEllipse(dot);
    p.setBrush(Style::color(ColorRole::liveDot));
    p.drawEllipse(dot.adjusted(2, 2, -2, -2));
  }
}

AllowedMoreMark::AllowedMoreMark(QWidget* parent) : QWidget(parent) {
  setFont(Style::font(10, FontWeight::semibold));
  setToolTip(Style::text(Looks::allowedMoreTip));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AllowedMoreMark::sizeHint() const {
  return {fontMetrics().horizontalAdvance(Style::text(Looks::allowedMoreText)) + 12, 16};
}

void AllowedMoreMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  roundedFill(p, QRectF(0, 0, width(), 16), 8, Style::color(ColorRole::waitFill));
  p.setPen(Style::color(ColorRole::waitText));
  p.setFont(font());
  p.drawText(QRectF(0, 0, width(), 16), Qt::AlignCenter, Style::text(Looks::allowedMoreText));
}

namespace {
// The order is the order on screen. Segment numbers index this array in painting, naming and
// choosing, so the control needs no other change to swap two rules, but its fixed width and its
// loop count on three.
constexpr ActionRule rules[] = {ActionRule::allow, ActionRule::ask, ActionRule::block};
}

// The first half of a pair for rebuilding widgets without losing the keyboard focus: take the name
// before the old ones go, and hand it to refocus once the new ones stand. It is empty when the
// focus is outside `root`, on `root` itself or on a widget without an object name, and refocus
// then does nothing.
QString focusedName(const QWidget& root) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !root.isAncestorOf(focus)) return {};
  return focus->objectName();
}

void refocus(QWidget& root, const QString& name) {
  if (name.isEmpty()) return;
  // Takes the first descendant with that name, so names have to be unique under `root`. If the
  // widget was not made again, the focus stays where it is.
  if (auto* again = root.findChild<QWidget*>(name)) again->setFocus(Qt::OtherFocusReason);
}

RuleControl::RuleControl(ActionRule rule, std::function<void(ActionRule)> set,
                         const std::string& name, QWidget* parent)
    : SegmentedControl(parent), rule_(rule), set_(std::move(set)) {
  setAccessibleName(qt(name));
  // The object name is what focusedName and refocus find the control by after a rebuild, so it
  // must come out the same for the same `name`.
  setObjectName(qt("rule " + name));
  setFixedSize(sizeHint());
  setFont(Style::font(12, FontWeight::semibold));
}

// Shows a rule without calling set_, so the owner can push its state in without being called back.
void RuleControl::setRule(ActionRule rule) {
  rule_ = rule;
  update();
}

QSize RuleControl::sizeHint() const {
  // Three segments of 54 by 22 with a 2 px rim, 166 by 26 in all. segmentRect uses the same
  // numbers: the last segment runs from 2 + 108 = 110 to 164, leaving 2 px.
  return {54 * 3 + 4, 22 + 4};
}

void RuleControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  roundedFill(p, QRectF(rect()), 7, Style::color(ColorRole::segment));
  for (int i = 0; i < 3; ++i) {
    auto look = Looks::ruleSegment(rules[i], rule_);
    QRectF seg = segmentRect(i);
    if (look.selected) {
      raisedSegment(p, seg);
    }
    p.setPen(Style::color(look.text));
    p.drawText(seg, Qt::AlignCenter, qt(look.title));
  }
  paintFocus(p);
}

QRectF RuleControl::segmentRect(int index) const {
  return {2.0 + 54 * index, 2, 54, 22};
}

QString RuleControl::segmentTitle(int index) const {
  return qt(Looks::ruleSegment(rules[index], rule_).title);
}

int RuleControl::chosenSegment() const {
  return segmentOf(rules, rule_);
}

// Reports the choice and leaves rule_ alone; the picture changes when the owner answers with
// setRule. An index outside the three segments is ignored.
void RuleControl::choose(int index) {
  // Also when already selected: the owner decides what it means.
  if (set_ && index >= 0 && index < 3) set_(rules[index]);
}

ReachBadge::ReachBadge(Reach reach, bool own, QWidget* parent)
    : QWidget(parent), look_(Looks::reachBadge(reach, own)) {
  setFont(Style::font(10, FontWeight::semibold));
  setToolTip(qt(look_.toolTip));
  setAccessibleName(qt(look_.accessibility));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ReachBadge::sizeHint() const {
  // From the left: 6 px of edge, a 10 px symbol, a 3 px gap, the title and 6 px of edge. A 30 px
  // title makes 55. paintEvent draws the symbol at 6 and the title at 19 to match.
  return {6 + 10 + 3 + fontMetrics().horizontalAdvance(qt(look_.title)) + 6, 16};
}

void ReachBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(0, 0, width(), 16);
  roundedFill(p, r, 8, Style::color(look_.fill));
  if (look_.outlined) innerStroke(p, r, 8, Style::color(ColorRole::border));
  QColor ink = Style::color(look_.text);
  p.drawPixmap(QPointF(6, 3), Style::icon(look_.symbol, ink, 10, devicePixelRatioF()));
  p.setPen(ink);
  p.drawText(QRectF(6 + 10 + 3, 0, width(), 16), Qt::AlignLeft | Qt::AlignVCenter, qt(look_.title));
}

Symbol::Symbol(std::string name, int size, ColorRole role, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), role_(role) {
  setFixedSize(size, size);
}

void Symbol::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, Style::icon(name_, Style::color(role_), width(), devicePixelRatioF()));
}

Card::Card(double radius, ColorRole fill, std::optional<ColorRole> stroke, QWidget* parent)
    : Card(radius, fill, 1, stroke, parent) {}

Card::Card(double radius, ColorRole fill, double opacity, std::optional<ColorRole> stroke,
           QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), opacity_(opacity), stroke_(stroke) {}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = Style::color(fill_);
  // The opacity multiplies the role's own alpha, so a fill at 0.5 with opacity 0.5 ends at 0.25.
  // The stroke is painted in its full colour.
  fill.setAlphaF(fill.alphaF() * opacity_);
  roundedFill(p, QRectF(rect()), radius_, fill);
  if (stroke_) innerStroke(p, QRectF(rect()), radius_, Style::color(*stroke_));
}

BoxField::BoxField(const std::string& placeholder, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)) {
  field_->setFrame(false);
  field_->setPlaceholderText(qt(placeholder));
  field_->setAccessibleName(qt(placeholder));
  // The native ring would surround just the inner field; paintEvent draws one around the whole box
  // instead.
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  field_->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 10, 0);
  layout->addWidget(field_);
  setFixedHeight(30);
  // The ring belongs to this widget but the focus to the inner field, so the box must be told of
  // focus changes to repaint. The filter only watches and lets the events through.
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    // Looked up at the moment of the key press, so onSubmit can be set after construction or left
    // empty.
    if (onSubmit) onSubmit();
  });
}

bool BoxField::focused() const {
  return field_->hasFocus();
}

bool BoxField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    update();
  return QWidget::eventFilter(watched, event);
}

// A press on the box's padding would otherwise do nothing; it puts the cursor in the field.
void BoxField::mousePressEvent(QMouseEvent*) {
  field_->setFocus(Qt::MouseFocusReason);
}

void BoxField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(rect());
  roundedFill(p, r, 7, Style::color(ColorRole::sunken));
  if (focused())
    innerStroke(p, r, 7, Style::color(ColorRole::accent), 2);
  else
    innerStroke(p, r, 7, Style::color(ColorRole::border), 1);
  // The field draws its own text from its palette, so a change of appearance is carried over here.
  // The comparison matters: setPalette causes another repaint, and calling it on every paint would
  // keep the widget painting.
  QPalette pal = field_->palette();
  if (pal.color(QPalette::Text) != Style::color(ColorRole::text)) {
    pal.setColor(QPalette::Text, Style::color(ColorRole::text));
    pal.setColor(QPalette::PlaceholderText, Style::color(ColorRole::text3));
    field_->setPalette(pal);
  }
}

namespace {

// A button named by its title or, for a row with words of its own inside,
// by those words as they read.
class StyledButtonAccessible final : public QAccessibleWidget {
 public:
  explicit StyledButtonAccessible(QAbstractButton* button)
      : QAccessibleWidget(button, QAccessible::Button) {}

  // Tries an explicit accessible name, then the title, then the visible labels inside. A row
  // holding the labels "Build" and "3 min" is read as "Build, 3 min". The labels are read at each
  // request, so an age that has moved on is spoken as it now stands.
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    auto* button = static_cast<QAbstractButton*>(widget());
    if (!button->text().isEmpty()) return button->text();
    QStringList words;
    for (auto* label : widget()->findChildren<QLabel*>())
      if (label->isVisibleTo(widget()) && !label->text().isEmpty()) words << label->text();
    return words.join(QStringLiteral(", "));
  }
  // Press is put ahead of the widget's own actions, and doAction turns it into click(), so it runs
  // the same handlers as the mouse.
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction())
      static_cast<QAbstractButton*>(widget())->click();
    else
      QAccessibleWidget::doAction(name);
  }
};

// Qt asks the factory about objects of every class; null for the others lets it go on to the next
// one. The cast also accepts subclasses.
QAccessibleInterface* styledButtonFactory(const QString&, QObject* object) {
  if (auto* button = qobject_cast<StyledButton*>(object)) return new StyledButtonAccessible(button);
  return nullptr;
}

}  // namespace

// Return or Enter without modifiers clicks a primary button that is enabled and has the focus. The
// other kinds, and other keys, get QAbstractButton's usual handling.
void StyledButton::keyPressEvent(QKeyEvent* event) {
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && kind_ == Kind::primary && isEnabled() && event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

StyledButton::StyledButton(Kind kind, const std::string& title, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
  // A static local is initialised once, so the factory is installed with the first button and not
  // again for later ones.
  static const bool installed = [] {
    QAccessible::installFactory(styledButtonFactory);
    return true;
  }();
  (void)installed;
  setText(qt(title));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  if (kind == Kind::link) setFont(Style::font(12, FontWeight::semibold));
  // Gives primary and secondary buttons their font and height; links and rows pass through without
  // either.
  setFlags(false, false);
}

void StyledButton::setFlags(bool red, bool compact) {
  red_ = red;
  compact_ = compact;
  if (kind_ == Kind::primary || kind_ == Kind::secondary) {
    // Asks for the look of an enabled button that isn't pressed, as sizeHint does too, so the size
    // stays put when the state changes; paintEvent passes the real state.
    auto look = kind_ == Kind::primary ? Looks::primary(red, compact, true, false)
                                       : Looks::secondary(red, compact, true, false);
    setFont(Style::font(look.fontSize, look.weight));
    setFixedHeight(static_cast<int>(look.height));
  }
  updateGeometry();
  update();
}

QSize StyledButton::sizeHint() const {
  int textWidth = fontMetrics().horizontalAdvance(text());
  switch (kind_) {
    case Kind::primary:
    case Kind::secondary: {
      auto look = kind_ == Kind::primary ? Looks::primary(red_, compact_, true, false)
                                         : Looks::secondary(red_, compact_, true, false);
      return {textWidth + static_cast<int>(2 * look.padding), static_cast<int>(look.height)};
    }
    case Kind::link:
      return {textWidth, fontMetrics().height()};
    case Kind::row:
      break;
  }
  // A row takes its size from the layout put inside it, and only without one from its title.
  QSize content = layout() ? layout()->sizeHint() : QSize(textWidth, fontMetrics().height());
  return content;
}

void StyledButton::enterEvent(QEnterEvent*) {
  hovering_ = true;
  update();
}

void StyledButton::leaveEvent(QEvent*) {
  hovering_ = false;
  update();
}

void StyledButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  bool pressed = isDown();
  QRectF r(rect());
  switch (kind_) {
    case Kind::primary:
    case Kind::secondary: {
      auto look = kind_ == Kind::primary ? Looks::primary(red_, compact_, isEnabled(), pressed)
                                         : Looks::secondary(red_, compact_, isEnabled(), pressed);
      p.setOpacity(look.opacity);
      roundedFill(p, r, look.radius, Style::paint(look.fill));
      if (!look.border.clear()) innerStroke(p, r, look.radius, Style::paint(look.border));
      p.setPen(Style::paint(look.text));
      p.setFont(font());
      p.drawText(r, Qt::AlignCenter, text());
      break;
    }
    case Kind::link:
      p.setOpacity(Looks::linkOpacity(pressed));
      p.setPen(Style::color(ColorRole::accent));
      p.setFont(font());
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
      break;
    case Kind::row: {
      // Only the backdrop is drawn for a row that has a layout: its child widgets paint themselves
      // on top, and a title drawn here would lie under them.
      if (Looks::rowLit(hovering_, pressed)) {
        QColor lit = Style::color(ColorRole::selection);
        lit.setAlphaF(0.7);
        roundedFill(p, r, 7, lit);
      }
      if (!layout()) {
        p.setPen(Style::color(ColorRole::text));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
      }
      break;
    }
  }
}

StopAllButton::StopAllButton(bool paused, double height, QWidget* parent)
    : QAbstractButton(parent), paused_(paused), height_(height) {
  setObjectName(QStringLiteral("stop-all"));
  setFixedHeight(static_cast<int>(height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(Style::font(13, FontWeight::semibold));
  setText(qt(Looks::stopAll(paused).text));
  setCursor(Qt::PointingHandCursor);
}

void StopAllButton::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  setText(qt(Looks::stopAll(paused).text));
  // The title differs between the two states, so the width hint does as well.
  updateGeometry();
  update();
}

QSize StopAllButton::sizeHint() const {
  // The symbol, its gap and the title, with room either side.
  return {10 + 8 + fontMetrics().horizontalAdvance(text()) + 2 * 12, static_cast<int>(height_)};
}

void StopAllButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto look = Looks::stopAll(paused_);
  roundedFill(p, QRectF(rect()), 8, Style::paint(look.fill));
  QColor ink = Style::paint(look.foreground);
  int textWidth = fontMetrics().horizontalAdvance(text());
  // Symbol, gap and title are centred as one block. In a 200 px button with an 80 px title the
  // block is 98 px, so the symbol starts at 51 and the title at 51 + 18 = 69. The text's box has 2
  // px to spare, so rounding doesn't clip the last letter.
  double total = 10 + 8 + textWidth;
  double x = (width() - total) / 2;
  p.drawPixmap(QPointF(x, (height() - 10) / 2.0),
               Style::icon(look.symbol, ink, 10, devicePixelRatioF()));
  p.setPen(ink);
  p.setFont(font());
  p.drawText(QRectF(x + 18, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace parlorix
