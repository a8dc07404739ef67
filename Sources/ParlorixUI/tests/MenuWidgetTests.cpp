// Menus built from the controller's data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include "ParlorixUI/widgets/Menus.hpp"

namespace parlorix {
namespace {

TEST(Menus, TitlesShortcutsAndActions) {
  int ran = 0;
  std::vector<std::string> standards;
  // The key's case matters: "q" becomes Ctrl+Q, while the capital "Z" adds Shift. An empty key
  // gives no shortcut.
  std::vector<MenuItem> items{
      {MenuItem::Kind::action, "Show “Tom & Jerry”", "", [&] { ++ran; }, {}},
      MenuItem::separator(),
      {MenuItem::Kind::action, "Settings…", ",", [&] { ++ran; }, {}},
      {MenuItem::Kind::standard, "Redo", "Z", {}, "redo"},
      {MenuItem::Kind::standard, "Quit Parlorix", "q", {}, "quit"},
  };
  QMenu menu;
  fillMenu(menu, items, [&](const std::string& which) { standards.push_back(which); });
  auto actions = menu.actions();
  // The separator is a QAction too, so five items give five actions and the indexes below match
  // the items.
  ASSERT_EQ(actions.size(), 5);
  // Qt reads a single & in an action's text as a mnemonic mark, so a literal one has to be
  // doubled.
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Show “Tom && Jerry”"));
  EXPECT_TRUE(actions[0]->shortcut().isEmpty());
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
  EXPECT_EQ(actions[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
  EXPECT_EQ(actions[4]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
  // An action item runs its own closure, while a standard item passes its name to the callback, so
  // ran stays at 1.
  actions[0]->trigger();
  actions[4]->trigger();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(standards, (std::vector<std::string>{"quit"}));
}

TEST(Menus, EditCommandsReachTheFocusedField) {
  QLineEdit field;
  field.setText(QStringLiteral("hello"));
  field.show();
  field.activateWindow();
  field.setFocus();
  // Lets Qt handle the pending show, activation and focus events before a command looks for the
  // focused field.
  QApplication::processEvents();
  int quits = 0;
  auto standard = standardItems([&] { ++quits; });
  standard("selectAll");
  EXPECT_EQ(field.selectedText(), QStringLiteral("hello"));
  standard("quit");
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace parlorix
