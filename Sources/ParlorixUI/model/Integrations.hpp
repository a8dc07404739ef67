// Which AI apps carry Parlorix as an MCP server, and the changes the person
// makes to that. The application never edits an app's settings itself: the
// bridge helper's `mcp` command reports, adds and removes the entry, and
// this model runs it and reads its report. An app that rewrites its
// settings when it quits is quit first and opened again afterwards. Lives
// on the interface thread; only the helper process runs elsewhere.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixUI/model/Ports.hpp"
#include "ParlorixUI/model/ProblemText.hpp"

namespace parlorix {

// Runs the helper off the interface thread; `done` runs later on it with
// the exit status and everything the helper wrote (127 and the reason when
// it could not be started).
class HelperRunner {
 public:
  virtual ~HelperRunner() = default;
  virtual void run(const std::string& executable, const std::vector<std::string>& arguments,
                   std::function<void(int status, std::string output)> done) = 0;
};

// What a helper run may cost: its output is kept up to `maxOutput` bytes
// (the rest is read and dropped, so the helper never blocks on a full
// pipe), and a helper still running after `timeout` seconds is killed.
struct HelperLimits {
  std::size_t maxOutput = 1 << 20;
  double timeout = 120;
  // Once it is set, the helper is stopped as at its timeout, within a
  // second; none: only the timeout stops it.
  const std::atomic<bool>* stop = nullptr;
};

struct HelperResult {
  int status = 0;
  std::string output;
};

// Starts the executable with standard output and error on one pipe, reads
// the pipe to its end, then waits for it. Blocks the calling thread.
HelperResult runHelper(const std::string& executable, const std::vector<std::string>& arguments,
                       const HelperLimits& limits = {});

// One running desktop app that must be closed while its settings change.
class RunningApp {
 public:
  virtual ~RunningApp() = default;
  // An ordinary quit request.
  virtual void terminate() = 0;
  virtual bool terminated() const = 0;
  // Opens the app again; failures are ignored.
  virtual void reopen() = 0;
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;
  // The first running app with this identifier, if any.
  virtual std::unique_ptr<RunningApp> find(const std::string& identifier) = 0;
};

class Integrations {
 public:
  struct Client {
    std::string id;
    std::string name;
    // Only for an app that must be closed while its settings change.
    std::optional<std::string> bundleIdentifier;
    std::string statusName;
    friend bool operator==(const Client&, const Client&) = default;
  };
  enum class Registration { added, notAdded, elsewhere, noConfig };

  static const std::vector<Client>& all();
  static constexpr std::string_view missingHelper =
      "The helper program parlorix is missing from Parlorix’s application folder. Install "
      "Parlorix again to bring it back.";
  // Waiting for an app to quit: this many checks, this far apart.
  static constexpr int quitChecks = 100;
  static constexpr double quitCheckInterval = 0.1;

  struct Ports {
    HelperRunner& runner;
    Alerts& alerts;
    Timers& timers;
    // Absent where no app needs closing.
    RunningApps* apps = nullptr;
  };

  Integrations(std::optional<std::string> helperPath, Ports ports);
  ~Integrations();
  Integrations(const Integrations&) = delete;
  Integrations& operator=(const Integrations&) = delete;

  // Asks the helper for its report; `done` runs after the fields changed.
  void refresh(std::function<void()> done = [] {});
  // "install" (add, or repoint) or "uninstall" for the client.
  void apply(
      const std::string& verb, const Client& client, std::function<void()> done = [] {});

  // Reads a status report: per client, the first line that begins with its
  // status name (the longest name that fits), unless what follows the name
  // begins with "(".
  static std::map<std::string, Registration> parse(std::string_view report);
  // The problems a status report names, per client: the words after
  // "problem: " on its line (a file the helper could not read or would not
  // edit, with its place), which the report lists beside the other clients.
  static std::map<std::string, std::string> problems(std::string_view report);

  const std::optional<std::string>& helper() const { return helper_; }
  const std::map<std::string, Registration>& registered() const { return registered_; }
  const std::optional<std::string>& statusFailed() const { return statusFailed_; }
  const std::map<std::string, std::string>& failed() const { return failed_; }
  const std::map<std::string, std::string>& problems() const { return problems_; }
  const std::optional<std::string>& working() const { return working_; }

  // Called after any of the five fields above changed.
  std::function<void()> changed = [] {};

 private:
  struct Change;
  void runChange(std::shared_ptr<Change> change);
  void waitForQuit(std::shared_ptr<Change> change, int checks);
  void finishChange(std::shared_ptr<Change> change, int status, std::string output);
  void setWorking(std::optional<std::string> working);

  std::optional<std::string> helper_;
  Ports ports_;
  std::map<std::string, Registration> registered_;
  std::optional<std::string> statusFailed_;
  std::map<std::string, std::string> failed_;
  std::map<std::string, std::string> problems_;
  std::optional<std::string> working_;
  std::unique_ptr<TimerHandle> quitTimer_;
  std::shared_ptr<Integrations*> alive_;
};

}  // namespace parlorix

namespace parlorix {

// Runs the helpers on threads of its own and hands each result to the
// interface thread. A helper's run is bounded by its limits and waits for
// no other, so two threads serve a status read beside a change.
class ThreadHelperRunner final : public HelperRunner {
 public:
  explicit ThreadHelperRunner(MainQueue main, HelperLimits limits = {});
  // Stops the helpers still running and waits for their threads; their
  // results are not handed over.
  ~ThreadHelperRunner() override;
  void run(const std::string& executable, const std::vector<std::string>& arguments,
           std::function<void(int status, std::string output)> done) override;

 private:
  MainQueue main_;
  HelperLimits limits_;
  std::atomic<bool> stopping_{false};
  boost::asio::thread_pool threads_{2};
};

}  // namespace parlorix
