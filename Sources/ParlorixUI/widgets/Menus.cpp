/*
 * Turns menu data into Qt menus whose actions run either the item's own function or a shared
 * handler for standard items. menuBar() fills each menu through fillMenu(), and addMenuBar()
 * places the finished bar on a window's layout. standardItems() makes the handler, which sorts
 * names into application, window and edit commands when an item is triggered. The bar and its
 * menus take the theme's colours just before they are drawn or opened.
 */
#include "ParlorixUI/widgets/Menus.hpp"

#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QWidget>

#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

// "n" gives Ctrl+N, "N" gives Ctrl+Shift+N and "," gives Ctrl+, because only an upper-case letter
// adds Shift. An empty key gives an empty sequence, which means no shortcut.
QKeySequence shortcut(const std::string& key) {
  if (key.empty()) return {};
  QString k = Style::text(key);
  QChar c = k.front();
  bool shifted = c.isLetter() && c.isUpper();
  return QKeySequence((shifted ? QStringLiteral("Ctrl+Shift+") : QStringLiteral("Ctrl+")) +
                      k.toUpper());
}

void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, const StandardItems& standard,
              Qt::ShortcutContext context) {
  for (const auto& item : items) {
    if (item.kind == MenuItem::Kind::separator) {
      menu.addSeparator();
      continue;
    }
    auto* action = menu.addAction(Style::text(menuTitle(item.title)));
    action->setShortcut(shortcut(item.key));
    action->setShortcutContext(context);
    if (item.kind == MenuItem::Kind::standard) {
      // Copied because `item` refers into the caller's vector, which may be gone when the action
      // is triggered. The handlers also hold copies of the functions, and an empty one makes the
      // item do nothing.
      auto which = item.standard;
      QObject::connect(action, &QAction::triggered, [standard, which] {
        if (standard) standard(which);
      });
    } else {
      auto run = item.run;
      QObject::connect(action, &QAction::triggered, [run] {
        if (run) run();
      });
    }
  }
}

namespace {

// Menus draw with the palette, which follows the desktop; the application
// may be dark on a light desktop (or the other way round), so the bar and
// its menus take the theme's colours, checked again whenever they paint
// (a change of theme repaints every widget).
void followTheme(QWidget& widget) {
  QPalette p = widget.palette();
  const std::pair<QPalette::ColorRole, ColorRole> roles[] = {
      {QPalette::Window, ColorRole::window},
      {QPalette::Base, ColorRole::window},
      {QPalette::Button, ColorRole::window},
      {QPalette::WindowText, ColorRole::text},
      {QPalette::Text, ColorRole::text},
      {QPalette::ButtonText, ColorRole::text},
      {QPalette::Highlight, ColorRole::accent},
      {QPalette::HighlightedText, ColorRole::onAccent},
      {QPalette::PlaceholderText, ColorRole::text3}};
  for (const auto& [qt, ours] : roles)
    for (auto group : {QPalette::Active, QPalette::Inactive})
      p.setColor(group, qt, Style::color(ours));
  // Disabled text gets the fainter colour separately, as the loop above sets only the active and
  // inactive groups.
  p.setColor(QPalette::Disabled, QPalette::WindowText, Style::color(ColorRole::text3));
  p.setColor(QPalette::Disabled, QPalette::Text, Style::color(ColorRole::text3));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, Style::color(ColorRole::text3));
  // Setting a palette causes another repaint, and this runs from paintEvent(); without the
  // comparison the bar would go on repainting itself.
  if (p != widget.palette()) widget.setPalette(p);
}

class ThemedMenuBar : public QMenuBar {
 public:
  using QMenuBar::QMenuBar;

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Must come before the base class paints, which reads the palette.
    followTheme(*this);
    QMenuBar::paintEvent(event);
  }
};

}  // namespace

QMenuBar* menuBar(const std::vector<Menu>& menus, const StandardItems& standard, QWidget* parent) {
  auto* bar = new ThemedMenuBar(parent);
  followTheme(*bar);
  for (const auto& menu : menus) {
    // Each title's first letter is its mnemonic: Alt and that letter open
    // the menu, the keyboard's way into the bar on Linux.
    auto* sub = bar->addMenu(QStringLiteral("&") + Style::text(menuTitle(menu.title)));
    fillMenu(*sub, menu.items, standard, Qt::WindowShortcut);
    // The menus are plain QMenus without the bar's paint override, so they are recoloured each
    // time they are about to open.
    QObject::connect(sub, &QMenu::aboutToShow, sub, [sub] { followTheme(*sub); });
  }
  return bar;
}

QMenuBar* addMenuBar(QWidget& window, const std::vector<Menu>& menus,
                     const StandardItems& standard) {
  QLayout* layout = window.layout();
  // Checked before the bar is made, so none is left on the window without a place.
  if (!layout) return nullptr;
  auto* bar = menuBar(menus, standard, &window);
  layout->setMenuBar(bar);
  return bar;
}

QString aboutText() {
  QString text = QStringLiteral("Parlorix");
  QString version = QCoreApplication::applicationVersion();
  if (!version.isEmpty()) text += QStringLiteral(" ") + version;
  return text + QStringLiteral(
                    "\n\nParlorix lets AI agents work with your WhatsApp under rules "
                    "you set.");
}

StandardItems standardItems(std::function<void()> quit) {
  // A name that no branch takes is invoked as a slot on the focused widget, so "copy" calls its
  // copy(). The lookup happens by name at run time, and a widget without such a slot leaves the
  // command undone.
  return [quit = std::move(quit)](const std::string& which) {
    if (which == "quit") {
      if (quit) quit();
      // Returns even without a quit function, so "quit" never reaches the focused widget.
      return;
    }
    if (which == "about") {
      QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Parlorix"),
                         aboutText());
      return;
    }
    // Looked up on each trigger, as the active window changes; it is null when no window of the
    // application is active.
    QWidget* window = QApplication::activeWindow();
    if (which == "close") {
      if (window) window->close();
      return;
    }
    if (which == "minimize") {
      if (window) window->showMinimized();
      return;
    }
    // Edit commands: the focused widget's own slot of the same name.
    if (QWidget* focus = QApplication::focusWidget())
      QMetaObject::invokeMethod(focus, which.c_str());
  };
}

}  // namespace parlorix
