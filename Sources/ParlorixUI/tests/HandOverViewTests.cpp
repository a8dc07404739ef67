// The new-agent-ID window's content: the list follows the box, the rows
// toggle their own chats, and the button and messages follow the state.
// Pictures under screenshots/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/HandOverView.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

struct ReadyEngine : HandOverPort {
  std::vector<Engine::PersonChat> chats;
  std::exception_ptr failure;
  std::vector<std::optional<std::vector<ChatKey>>> limits;
  void personChats(
      const std::string&,
      std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)> done) override {
    done(chats, nullptr);
  }
  void idleLimit(std::function<void(IdleLimit)> done) override { done(IdleLimit::day); }
  void handOver(std::optional<std::string>, std::optional<std::vector<ChatKey>> limitedTo,
                std::function<void(std::string, std::exception_ptr)> done) override {
    limits.push_back(limitedTo);
    // The callback gets either an ID or an error, so a form that copied despite the error would
    // show up as a second clipboard entry.
    done(failure ? "" : "w_secret", failure);
  }
};

struct NoClipboard : Clipboard {
  std::vector<std::string> texts;
  void setText(const std::string& text) override { texts.push_back(text); }
};

Engine::PersonChat chat(std::string jid, std::string name, Reach reach, bool own) {
  Engine::PersonChat c;
  c.key = ChatKey(Account("+1"), std::move(jid));
  c.name = std::move(name);
  c.reach = reach;
  // Without its own rule a chat still has a reach, but rule stays unset.
  if (own) c.rule = reach;
  return c;
}

TEST(HandOverView, TheFormFollowsItsStateAndReportsAFailedID) {
  ReadyEngine engine;
  engine.chats = {chat("ana@s", "Ana Lima", Reach::readable, false),
                  chat("fam@g", "Family", Reach::ask, true),
                  chat("work@g", "Work", Reach::listed, true)};
  NoClipboard clipboard;
  HandOverState state(engine, clipboard);
  HandOverView view(state);
  view.resize(520, 560);
  state.show({}, {"+1"});
  EXPECT_FALSE(view.limitBox()->isChecked());
  EXPECT_EQ(view.summaryText(), QStringLiteral("Every chat your settings allow"));
  EXPECT_TRUE(view.copyButton()->isEnabled());
  testing::saveScreenshots(view, "hand-over-unlimited");

  view.limitBox()->setChecked(true);
  EXPECT_TRUE(state.limited);
  // Ticking the box starts with no chat chosen, and a limit to nothing cannot be copied. The first
  // ticked row enables the button again.
  EXPECT_FALSE(view.copyButton()->isEnabled());
  ASSERT_EQ(view.rows().size(), 3);
  view.rows()[1]->setChecked(true);
  EXPECT_EQ(view.summaryText(), QStringLiteral("1 chat chosen"));
  EXPECT_TRUE(view.copyButton()->isEnabled());
  view.searchField()->field()->setText(QStringLiteral("an"));
  // QLineEdit sends textEdited for typing but not for setText, so the test sends it by hand.
  emit view.searchField()->field()->textEdited(QStringLiteral("an"));
  // "an" matches "Ana Lima" whatever the case, but neither "Family" nor "Work". The ticked Family
  // row is filtered out, yet its choice must still count in the summary.
  ASSERT_EQ(view.rows().size(), 1);
  EXPECT_EQ(view.rows()[0]->text(), QStringLiteral("Ana Lima"));
  EXPECT_EQ(view.summaryText(), QStringLiteral("1 chat chosen"));
  view.searchField()->field()->setText(QString());
  emit view.searchField()->field()->textEdited(QString());

  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"w_secret"}));
  ASSERT_EQ(view.messages().size(), 1);
  EXPECT_TRUE(view.messages()[0].contains(QStringLiteral("unused for 24 hours")));
  // The ID goes to the clipboard and must not be readable in the window.
  EXPECT_FALSE(view.messages()[0].contains(QStringLiteral("w_secret")));
  testing::saveScreenshots(view, "hand-over-copied");

  engine.failure = std::make_exception_ptr(std::runtime_error("disk I/O error"));
  view.copyButton()->click();
  // The error takes the place of the earlier success message instead of joining it.
  EXPECT_EQ(view.messages(),
            QStringList{QStringLiteral("Parlorix could not make the new ID: disk I/O error")});
  EXPECT_EQ(clipboard.texts.size(), 1u);
  testing::saveScreenshots(view, "hand-over-failed");
}

TEST(HandOverView, TheWindowIsKeptAndEachShowStartsAFreshForm) {
  ReadyEngine engine;
  engine.chats = {chat("ana@s", "Ana Lima", Reach::readable, false)};
  NoClipboard clipboard;
  HandOverWindow window(engine, clipboard);
  // Passing a chat opens the form already limited to it, with that chat chosen.
  window.show({ChatKey(Account("+1"), "ana@s")}, {"+1"});
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Generate New Agent ID"));
  EXPECT_EQ(window.size(), QSize(520, 560));
  EXPECT_EQ(window.view()->summaryText(), QStringLiteral("1 chat chosen"));
  window.state().purpose = "Trip";
  window.view()->copyButton()->click();
  EXPECT_EQ(window.view()->messages().size(), 1);
  window.close();
  // The same window object is shown again, so purpose, messages and chosen chats must all be reset
  // by show.
  window.show({}, {"+1"});
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.state().purpose, "");
  EXPECT_TRUE(window.view()->messages().isEmpty());
  EXPECT_EQ(window.view()->summaryText(), QStringLiteral("Every chat your settings allow"));
  // Minimized, the next request brings it back.
  window.showMinimized();
  ASSERT_TRUE(window.isMinimized());
  window.show({}, {"+1"});
  EXPECT_FALSE(window.isMinimized());
}

}  // namespace
}  // namespace parlorix
