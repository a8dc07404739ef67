// The AI apps' registrations: reading the helper's report, running the
// helper within its limits, and adding or removing the entry with the app
// that must be closed for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "ApprovalClock.hpp"
#include "Fakes.hpp"
#include "HelperFakes.hpp"
#include "ParlorixUI/model/Integrations.hpp"

namespace parlorix {
namespace {

namespace fs = std::filesystem;
using Registration = Integrations::Registration;
using Map = std::map<std::string, Registration>;

// Covers the integrations from the report's text up to a whole change. Parsing works on plain
// strings, running works on real shell scripts that live in the temporary folder as long as their
// Script object, and changes use a runner the test answers by hand. A change looks for the running
// app, asks and quits it if needed, waits, runs the helper, reopens the app and then reads the
// status again. App and helper write to one shared log, so the order across both can be compared.
struct Script {
  fs::path path;
  explicit Script(const std::string& body) {
    std::string pattern = (fs::temp_directory_path() / "helper-XXXXXX").string();
    // mkstemp creates the file and writes the final name into pattern in place, so path can be
    // taken from it only afterwards.
    int fd = ::mkstemp(pattern.data());
    ::close(fd);
    path = pattern;
    // The stream is a temporary that closes at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // mkstemp gives the owner read and write permission only, so the script could not be started
    // without this.
    fs::permissions(path, fs::perms::owner_all);
  }
  ~Script() { fs::remove(path); }
};

// Clients are found by name and then by the status words after it, whatever the padding or tabs. A
// "(this project)" line is skipped wherever it stands, and a client's first remaining line counts.
// "registered, but points at a different binary" begins like plain "registered" and still has to
// give elsewhere.
TEST(IntegrationsParse, ReadsEachClientsFirstLine) {
  struct Case {
    const char* name;
    std::string report;
    Map expected;
  };
  const Case cases[] = {
      {"the project line is ignored whichever comes first",
       "Claude Code (this project) registered\nClaude Code not registered\n",
       {{"claude-code", Registration::notAdded}}},
      {"project after the user's",
       "  Claude Code registered  \n  Claude Code (this project)   not registered\n",
       {{"claude-code", Registration::added}}},
      {"the longer name takes the line",
       "Claude Desktop registered\nClaude Code no config file at /x\n",
       {{"claude-desktop", Registration::added}, {"claude-code", Registration::noConfig}}},
      {"the first line wins",
       "Cursor registered\nCursor not registered\n",
       {{"cursor", Registration::added}}},
      {"status words",
       "Parlorix MCP server: /p\n\n  Claude Desktop  registered, but points at a different "
       "binary:\n                                /old\n  Codex   not registered\n\n\n"
       "  Cursor\tno config file at /home/c/.cursor/mcp.json\t\n",
       {{"claude-desktop", Registration::elsewhere},
        {"codex", Registration::notAdded},
        {"cursor", Registration::noConfig}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Integrations::parse(c.report), c.expected);
  }
}

TEST(Integrations, AReportedProblemIsTheClientsOwnAndTheOthersStillRead) {
  // The helper lists a file it cannot read on that app's line and goes on
  // with the others, exiting 0.
  const std::string report =
      "Parlorix MCP server: /p\n\n"
      "  Claude Code (this project)   problem: /w/.mcp.json: line 2, column 1: not JSON\n"
      "  Claude Code                  registered\n"
      "  Cursor                       problem: /h/.cursor/mcp.json: line 1, column 10: "
      "expected ',' or '}'\n"
      "  Codex                        not registered\n";
  // Claude Code's problem is on its project line, so it is skipped here just as parse skips it.
  // Cursor's text is kept without the "problem:" mark.
  EXPECT_EQ(Integrations::problems(report),
            (std::map<std::string, std::string>{
                {"cursor", "/h/.cursor/mcp.json: line 1, column 10: expected ',' or '}'"}}));
  // A client with a problem reads as notAdded here, so only problems() tells the two apart.
  EXPECT_EQ(Integrations::parse(report), (Map{{"claude-code", Registration::added},
                                              {"cursor", Registration::notAdded},
                                              {"codex", Registration::notAdded}}));
}

TEST(HelperRun, GivesTheStatusAndBothStreamsInOrder) {
  Script script("echo one\necho two >&2\nprintf 'bad \\377 byte'\nexit 3\n");
  auto result = runHelper(script.path.string(), {});
  EXPECT_EQ(result.status, 3);
  // The byte written as \377 is not valid UTF-8 and comes out as the replacement character, the
  // three bytes EF BF BD. The line from the error stream keeps its place between the two from
  // standard output.
  EXPECT_EQ(result.output, "one\ntwo\nbad \xEF\xBF\xBD byte");

  auto missing = runHelper("/nonexistent/parlorix", {"mcp", "status"});
  // A helper that cannot be started is reported like a shell reports an unknown command, with
  // status 127, and the output names the path.
  EXPECT_EQ(missing.status, 127);
  EXPECT_NE(missing.output.find("/nonexistent/parlorix"), std::string::npos);
}

TEST(HelperRun, AHostileHelperIsCutShortInSizeAndTime) {
  Script flood("head -c 5000000 /dev/zero | tr '\\0' x\necho done >&2\n");
  // The limits are bytes of output, then seconds. Of 5,000,000 bytes the first 4096 are kept and
  // "done" is dropped, but the script still runs to its end and exits 0.
  auto result = runHelper(flood.path.string(), {}, HelperLimits{4096, 30});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(4096, 'x'));

  // exec turns the shell into sleep itself, so stopping the process leaves no child behind that
  // holds the output open.
  Script stuck("exec sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  auto stopped = runHelper(stuck.path.string(), {}, HelperLimits{4096, 0.2});
  // Five seconds leave room for a slow machine and are still far below the 30 the script would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(stopped.status, 0);
  EXPECT_EQ(stopped.output, "The helper did not finish within 0.2 seconds and was stopped.");
}

// Runs the helper on the test's thread and answers through the main queue.
struct InlineRunner : HelperRunner {
  testing::FakeMain& main;
  explicit InlineRunner(testing::FakeMain& main) : main(main) {}
  void run(const std::string& executable, const std::vector<std::string>& arguments,
           std::function<void(int, std::string)> done) override {
    auto result = runHelper(executable, arguments);
    // The result is copied into a queued step, so done runs during main.drain() and not inside
    // run. Checks on the model have to come after the drain.
    main.port()([done, result] { done(result.status, result.output); });
  }
};

TEST(Integrations, RefreshReadsTheRealHelpersReport) {
  testing::FakeMain main;
  InlineRunner runner(main);
  testing::FakeAlerts alerts;
  testing::ManualTime time;
  // Any arguments other than "mcp status" exit with 9, so a wrong command line shows up as a
  // failed report.
  Script script(
      "[ \"$1 $2\" = 'mcp status' ] || exit 9\n"
      "echo '  Claude Code (this project) registered'\n"
      "echo '  Claude Code registered'\n"
      "echo '  Cursor no config file at /x'\n");
  Integrations model(script.path.string(), {runner, alerts, time});
  int changes = 0;
  model.changed = [&] { ++changes; };
  model.refresh();
  main.drain();
  EXPECT_EQ(model.registered(),
            (Map{{"claude-code", Registration::added}, {"cursor", Registration::noConfig}}));
  EXPECT_FALSE(model.statusFailed());
  EXPECT_EQ(changes, 1);
  model.refresh();
  main.drain();
  // The second report equals the first, so changed must not be called again.
  EXPECT_EQ(changes, 1);

  Script silent("exit 2\n");
  Integrations failing(silent.path.string(), {runner, alerts, time});
  failing.refresh();
  main.drain();
  // A helper that prints nothing and exits 2 still counts as a failed read.
  EXPECT_EQ(failing.statusFailed(), "");

  Integrations missing("/nonexistent/parlorix", {runner, alerts, time});
  missing.refresh();
  main.drain();
  ASSERT_TRUE(missing.statusFailed());
  EXPECT_NE(missing.statusFailed()->find("/nonexistent/parlorix"), std::string::npos);

  Integrations none(std::nullopt, {runner, alerts, time});
  // Without a helper the failure is set inside refresh itself, so no drain is needed before the
  // check.
  none.refresh();
  EXPECT_EQ(none.statusFailed(), std::string(Integrations::missingHelper));
  none.apply("install", Integrations::all()[3]);
  // An apply without a helper must not leave the model working, since no answer would ever end it.
  EXPECT_FALSE(none.working());
}

TEST(Integrations, TheThreadRunnerAnswersOnTheInterfaceThread) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::function<void()>> posted;
  // This function is called on the runner's thread, so the list is shared between two threads and
  // needs the mutex.
  ThreadHelperRunner runner([&](std::function<void()> run) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(run));
    arrived.notify_all();
  });
  std::optional<int> status;
  runner.run("/nonexistent/parlorix", {}, [&](int s, std::string) { status = s; });
  std::unique_lock lock(mutex);
  // The condition is tested before waiting too, so a step posted before the test got here is not
  // missed.
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !posted.empty(); }));
  // Posting alone must not call done. It runs when the test takes the step and calls it, which
  // stands for the interface thread.
  EXPECT_FALSE(status);
  posted.front()();
  EXPECT_EQ(status, 127);
}

// The runner's threads are its own: once it is gone, the helpers that still
// ran have ended (a long one stopped) and their results go nowhere, even
// when a short one would have finished just after.
TEST(Integrations, TheThreadRunnerStopsWhatStillRunsWhenItGoes) {
  struct Posted {
    std::mutex mutex;
    std::vector<std::function<void()>> steps;
  };
  // The posting function holds its own share of this, so the list and its mutex stay valid for as
  // long as the function exists.
  auto posted = std::make_shared<Posted>();
  auto runner = std::make_unique<ThreadHelperRunner>([posted](std::function<void()> run) {
    std::lock_guard lock(posted->mutex);
    posted->steps.push_back(std::move(run));
  });
  runner->run("/bin/sh", {"-c", "sleep 60"}, [](int, std::string) {});
  runner->run("/bin/sh", {"-c", "sleep 0.1"}, [](int, std::string) {});
  const auto start = std::chrono::steady_clock::now();
  // Destroying the runner has to stop the sleep of 60 seconds instead of waiting for it, which the
  // limit of 10 seconds below would reveal.
  runner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The pause is longer than the 0.1 second helper would have needed, so a result posted late
  // would be in the list by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard lock(posted->mutex);
  EXPECT_TRUE(posted->steps.empty());
}

// Stands in for an open app. Each terminated() call uses up one count: with quitAfter at 3 it says
// no three times and yes on the fourth call, and at 0 it says yes at once. The count is a
// reference to the one in FakeApps, so a test sets it before apply.
struct FakeApp : RunningApp {
  std::vector<std::string>& log;
  int& quitAfter;
  FakeApp(std::vector<std::string>& log, int& quitAfter) : log(log), quitAfter(quitAfter) {}
  void terminate() override { log.push_back("quit app"); }
  bool terminated() const override { return quitAfter-- <= 0; }
  void reopen() override { log.push_back("reopen app"); }
};

struct FakeApps : RunningApps {
  std::vector<std::string>& log;
  bool running = false;
  int quitAfter = 0;
  explicit FakeApps(std::vector<std::string>& log) : log(log) {}
  std::unique_ptr<RunningApp> find(const std::string& identifier) override {
    log.push_back("find " + identifier);
    // A null result tells the model that the app is not running, so there is nothing to ask, quit
    // or reopen.
    if (!running) return nullptr;
    return std::make_unique<FakeApp>(log, quitAfter);
  }
};

// Holds a model with its scripted surroundings. Members are built in the order they are declared,
// so log has to come before apps, and all that the model is given has to come before model.
struct IntegrationsChange : ::testing::Test {
  std::vector<std::string> log;
  testing::ScriptedRunner runner;
  testing::FakeAlerts alerts;
  testing::ManualTime time;
  FakeApps apps{log};
  Integrations model{"/opt/parlorix", {runner, alerts, time, &apps}};
  int finished = 0;
  // The clients are picked by their position in all(), so a new order there would make these names
  // point at other apps.
  const Integrations::Client& desktop = Integrations::all()[1];
  const Integrations::Client& cursor = Integrations::all()[3];

  IntegrationsChange() { runner.log = &log; }
  void apply(const std::string& verb, const Integrations::Client& client) {
    model.apply(verb, client, [this] { ++finished; });
  }
};

TEST_F(IntegrationsChange, AnAppThatIsNotRunningIsNeitherAskedNorReopened) {
  apply("install", desktop);
  EXPECT_EQ(model.working(), "claude-desktop");
  // This answers the install. The model stays busy until the status run after it is answered too,
  // and only then calls finished.
  runner.answer(0, "Registered");
  EXPECT_EQ(model.working(), "claude-desktop");
  runner.answer(0, "Claude Desktop registered\n");
  EXPECT_FALSE(model.working());
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(alerts.asked.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"find com.anthropic.claudefordesktop",
                                           "mcp install claude-desktop", "mcp status"}));
  EXPECT_EQ(model.registered(), (Map{{"claude-desktop", Registration::added}}));
}

TEST_F(IntegrationsChange, ARunningAppIsQuitAfterAskingAndReopenedAfterwards) {
  apps.running = true;
  // The person declines first: nothing is quit or run, but finished is still called so the caller
  // is not left waiting.
  alerts.answer = false;
  apply("uninstall", desktop);
  ASSERT_EQ(alerts.asked.size(), 1u);
  EXPECT_EQ(alerts.asked[0],
            (Confirmation{"Quit Claude Desktop to remove Parlorix?",
                          "Claude Desktop rewrites its settings when it quits, so it has to be "
                          "closed while Parlorix changes them. It reopens afterwards.",
                          "Quit and Continue", false, "Cancel"}));
  EXPECT_FALSE(model.working());
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(finished, 1);

  alerts.answer = true;
  // Three looks at the app say it is still open and the fourth says it has quit. The first advance
  // ends before that, the second after it.
  apps.quitAfter = 3;
  apply("install", desktop);
  EXPECT_TRUE(runner.calls.empty());
  time.advance(0.25);
  EXPECT_TRUE(runner.calls.empty());
  time.advance(0.35);
  EXPECT_EQ(runner.calls, (std::vector<std::string>{"mcp install claude-desktop"}));
  // The install fails, and the app is reopened all the same, before the status is read.
  runner.answer(1, "");
  runner.answer(0, "");
  // The first find belongs to the declined attempt, which left no other trace in the log.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "find com.anthropic.claudefordesktop", "find com.anthropic.claudefordesktop",
                     "quit app", "mcp install claude-desktop", "reopen app", "mcp status"}));
  EXPECT_EQ(model.failed().at("claude-desktop"),
            "Parlorix could not change Claude Desktop’s settings.");
}

TEST_F(IntegrationsChange, AnAppThatWillNotQuitIsLeftAlone) {
  apps.running = true;
  alerts.answer = true;
  // Far more looks than the model takes before giving up, so for this test the app never quits.
  apps.quitAfter = 1000;
  apply("install", desktop);
  time.advance(9.95);
  // The model is still waiting here and gives up during the next advance.
  EXPECT_EQ(finished, 0);
  time.advance(10.5);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(model.failed().at("claude-desktop"),
            "Claude Desktop did not quit, so Parlorix changed nothing. Quit it yourself and try "
            "again.");
  EXPECT_FALSE(model.working());
  // The app was never closed, so reopening it would be wrong.
  EXPECT_EQ(std::count(log.begin(), log.end(), "reopen app"), 0);
}

TEST_F(IntegrationsChange, ASuccessClearsOnlyThatClientsFailure) {
  apply("install", cursor);
  // Each change takes two answers, its own and then the status, even when the change failed.
  runner.answer(127, "Parlorix could not start /opt/parlorix: No such file or directory");
  runner.answer(0, "");
  apply("install", desktop);
  runner.answer(1, "  desktop.json is not a JSON object\n");
  runner.answer(0, "");
  // Neither a good status report nor another client's change removes Cursor's failure.
  EXPECT_EQ(model.failed().at("cursor"),
            "Parlorix could not start /opt/parlorix: No such file or directory");
  apply("install", cursor);
  runner.answer(0, "Registered");
  runner.answer(0, "Cursor registered");
  // Cursor's own success removed its entry. Claude Desktop's stays, with the spaces and line break
  // around the helper's text trimmed.
  EXPECT_EQ(model.failed(), (std::map<std::string, std::string>{
                                {"claude-desktop", "desktop.json is not a JSON object"}}));
  EXPECT_EQ(model.registered(), (Map{{"cursor", Registration::added}}));
}

}  // namespace
}  // namespace parlorix
