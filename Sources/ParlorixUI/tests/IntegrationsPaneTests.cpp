// The Integrations page: rows before and after a report, the busy row, a
// missing helper and shortened failures. Pictures under screenshots/.
#include <gtest/gtest.h>

#include <QApplication>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "HelperFakes.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/IntegrationsPane.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

// Checks the page against a scripted helper: showing the pane asks for one status report, the test
// answers it with text, and the rows are read back by client ID. Runs wait until answered, which
// lets a test look at the page in the middle of a change. A change is followed by a status run of
// its own, so answers have to be given in that order. Model and pane are locals of each test and
// end before the fixture's runner, alerts and time, which the model is given.
struct PaneTest : ::testing::Test {
  testing::ScriptedRunner runner;
  testing::FakeAlerts alerts;
  testing::ManualTime time;
};

TEST_F(PaneTest, RowsFollowTheReportAndABusyChangeDisablesThemAll) {
  Integrations model("/opt/Parlorix/Contents/Helpers/parlorix", {runner, alerts, time});
  IntegrationsPane pane(model);
  pane.resize(640, 10);
  pane.show();
  ASSERT_EQ(runner.calls, (std::vector<std::string>{"mcp status"}));
  for (const auto& client : Integrations::all()) {
    EXPECT_EQ(pane.statusText(client.id), QStringLiteral("Not added"));
    EXPECT_EQ(pane.button(client.id)->text(), QStringLiteral("Add"));
  }
  EXPECT_EQ(pane.dividers(), 3);
  EXPECT_TRUE(pane.showsTerminal());

  // Codex is left out of this report, and the path under Claude Code belongs to the line above it
  // rather than to a client of its own.
  runner.answer(0,
                "Parlorix MCP server: /opt/Parlorix/Contents/Helpers/parlorix\n\n"
                "  Claude Desktop               registered\n"
                "  Claude Code                  registered, but points at a different binary:\n"
                "                                /old/parlorix\n"
                "  Cursor                       not registered\n");
  EXPECT_EQ(pane.statusText("claude-desktop"),
            QStringLiteral("Added · uses this copy of Parlorix"));
  EXPECT_EQ(pane.button("claude-desktop")->text(), QStringLiteral("Remove"));
  EXPECT_EQ(pane.button("claude-code")->text(), QStringLiteral("Repoint"));
  EXPECT_EQ(pane.statusText("claude-code"),
            QStringLiteral("Added, but points at another copy of Parlorix"));
  testing::saveScreenshots(pane, "integrations-pane");

  pane.button("cursor")->click();
  EXPECT_EQ(runner.calls.back(), "mcp install cursor");
  // The run has not been answered yet, so the page stays busy for the checks that follow.
  EXPECT_TRUE(pane.busy("cursor"));
  EXPECT_FALSE(pane.busy("codex"));
  // One change blocks the buttons of all rows, though only Cursor's row counts as busy.
  // isEnabledTo looks at the parents up to the pane, so a button disabled through its row is
  // caught too.
  for (const auto& client : Integrations::all())
    EXPECT_FALSE(pane.button(client.id)->isEnabledTo(&pane)) << client.id;
  testing::saveScreenshots(pane, "integrations-pane-busy");

  // The text is one character over what a row shows whole: 201 become 199 and an ellipsis, 200 in
  // all, with the full text in the tooltip.
  std::string failure(201, 'x');
  runner.answer(1, failure);
  // This answers the status run that follows the failed install. It fails as well, so both
  // messages are on the page together, and at exactly 200 characters this one is not cut.
  runner.answer(1, std::string(200, 'y'));
  EXPECT_TRUE(pane.button("cursor")->isEnabledTo(&pane));
  auto labels = pane.findChildren<TextLabel*>();
  bool cut = false, whole = false;
  for (auto* label : labels) {
    if (label->text() == QString::fromStdString(std::string(199, 'x') + "…")) {
      cut = true;
      EXPECT_EQ(label->toolTip(), QString::fromStdString(failure));
    }
    // Only the end is compared because the page puts its own words before a failed report's text.
    if (label->text().endsWith(QString::fromStdString(std::string(200, 'y')))) whole = true;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(whole);
  testing::saveScreenshots(pane, "integrations-pane-failed");
}

TEST_F(PaneTest, AFileTheHelperCannotReadIsToldOnItsRow) {
  Integrations model("/opt/Parlorix/Contents/Helpers/parlorix", {runner, alerts, time});
  IntegrationsPane pane(model);
  pane.resize(640, 10);
  pane.show();
  const std::string problem = "/h/.cursor/mcp.json: line 1, column 10: expected ',' or '}'";
  // The helper exits 0 although one file is unreadable, so the other rows must still take their
  // status from the report.
  runner.answer(0,
                "Parlorix MCP server: /opt/Parlorix/Contents/Helpers/parlorix\n\n"
                "  Claude Desktop               registered\n"
                "  Cursor                       problem: " +
                    problem + "\n");
  EXPECT_EQ(pane.statusText("claude-desktop"),
            QStringLiteral("Added · uses this copy of Parlorix"));
  bool shown = false;
  // The label holds the bare problem, without the word "problem:" that marks it in the report.
  for (auto* label : pane.findChildren<TextLabel*>())
    if (label->text() == QString::fromStdString(problem)) shown = true;
  EXPECT_TRUE(shown);
  testing::saveScreenshots(pane, "integrations-pane-problem");
}

TEST_F(PaneTest, WithoutAHelperEveryRowIsDisabledAndTheTerminalHidden) {
  Integrations model(std::nullopt, {runner, alerts, time});
  IntegrationsPane pane(model);
  pane.resize(640, 10);
  pane.show();
  // With no helper path there is nothing to run, so the page must reach its disabled state without
  // an answer from the runner.
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_FALSE(pane.showsTerminal());
  for (const auto& client : Integrations::all())
    EXPECT_FALSE(pane.button(client.id)->isEnabledTo(&pane));
  bool told = false;
  for (auto* label : pane.findChildren<TextLabel*>())
    told |= label->text() ==
            QStringLiteral(
                "Parlorix could not read the AI apps’ settings: The helper program parlorix "
                "is missing from Parlorix’s application folder. Install Parlorix again to "
                "bring it back.");
  EXPECT_TRUE(told);
  testing::saveScreenshots(pane, "integrations-pane-no-helper");
}

}  // namespace
}  // namespace parlorix
