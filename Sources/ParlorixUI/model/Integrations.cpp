/*
 * Starts a helper executable, collects what it prints, and turns that text into the state kept per
 * client. A refresh runs `mcp status` and parses the report. A change goes from apply, through a
 * question and a wait if the client's app is running, to the helper and then to finishChange,
 * which refreshes so that the registrations come from the helper's own report. The steps of one
 * change share a Change object, and the model's callbacks hold a weak pointer to alive_, so a
 * result that arrives after the model is gone is dropped. ThreadHelperRunner does the blocking
 * work on its pool and passes results to the main queue.
 */
#include "ParlorixUI/model/Integrations.hpp"

#include <QString>

#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>

extern char** environ;

namespace parlorix {

namespace {

constexpr std::string_view spaceNotNewline = " \t\v\f\r";
constexpr std::string_view anySpace = " \t\v\f\r\n";

// The result is a view into `text`, so it must not outlive it. Empty or all-space input gives an
// empty view.
std::string_view trim(std::string_view text, std::string_view spaces) {
  auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string decoded(const std::string& bytes) {
  // Invalid sequences become the replacement character.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// Closes its descriptor on every way out of a function; -1 means there is nothing to close. It
// must not be copied, since both copies would close the same number.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The status follows the shell's habit: 127 when nothing was started, the exit status of a helper
// that ended by itself, 128 plus the signal number for one that was killed (SIGTERM, 15, gives
// 143).
HelperResult runHelper(const std::string& executable, const std::vector<std::string>& arguments,
                       const HelperLimits& limits) {
  int fds[2];
  // Close-on-exec keeps both ends out of children started meanwhile by other threads; a stray copy
  // of the write end would delay the end of file here. The dup2 copies on 1 and 2 lose the flag,
  // so the helper keeps those.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {127, std::strerror(errno)};
  Descriptor reading{fds[0]}, writing{fds[1]};

  // `words` owns the characters that argv points to, so it must not change or go away before the
  // spawn.
  std::vector<std::string> words{executable};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writing.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, writing.fd, 2);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and takes the path as it is,
  // without searching PATH.
  int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return {127, "Parlorix could not start " + executable + ": " + std::strerror(spawned)};
  ::close(writing.fd);
  // The read below only reaches end of file once the parent's write end is closed too. With -1 the
  // destructor does not close the number again, when another thread may already have been given
  // it.
  writing.fd = -1;

  // Read first, so that a helper with much to say never blocks on a full
  // pipe; keep only what may be shown.
  std::string output;
  bool timedOut = false;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(limits.timeout));
  char buffer[65536];
  for (;;) {
    // Computed anew each round, so interrupted calls and slow output do not extend the deadline.
    // Less than a millisecond left truncates to 0 and counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || (limits.stop && limits.stop->load())) {
      timedOut = true;
      break;
    }
    pollfd watched{reading.fd, POLLIN, 0};
    // Waits a second at most, so that the stop flag is looked at regularly: with 120 s left it
    // waits 1000 ms, with 300 ms left just those 300.
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    ssize_t n = ::read(reading.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With a limit of 1048576 and 1000000 bytes kept, room is 48576, so a full read of 65536 is
    // cut to that; after that room is 0 and reads are dropped. The inner min keeps the unsigned
    // subtraction from wrapping.
    std::size_t room = limits.maxOutput - std::min(limits.maxOutput, output.size());
    output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  // The child has not been waited for yet, so the pid still belongs to it even if it has just
  // exited.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Decoded only when complete, so that a character split between two reads stays whole.
  std::string text = decoded(output);
  if (timedOut) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limits.timeout);
    // Piece by piece: g++ 12 warns falsely (-Wrestrict) on literal + string.
    if (!text.empty()) text += '\n';
    text += "The helper did not finish within ";
    text += seconds;
    text += " seconds and was stopped.";
  }
  // Tested even after a timeout, because the helper may have exited by itself just before the
  // kill; its own status then counts.
  if (WIFEXITED(status)) return {WEXITSTATUS(status), text};
  return {timedOut ? 137 : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0), text};
}

// Built once and never changed, so pointers to its elements stay valid. Only an entry with a
// bundle identifier can lead to the quit question in apply.
const std::vector<Integrations::Client>& Integrations::all() {
  static const std::vector<Client> clients = {
      {"claude-code", "Claude Code", std::nullopt, "Claude Code"},
      {"claude-desktop", "Claude Desktop", "com.anthropic.claudefordesktop", "Claude Desktop"},
      {"codex", "Codex", std::nullopt, "Codex"},
      {"cursor", "Cursor", std::nullopt, "Cursor"},
  };
  return clients;
}

// What one change carries from step to step. `reopen` is set only if an app was asked to quit.
struct Integrations::Change {
  std::string verb;
  Client client;
  std::function<void()> done;
  std::unique_ptr<RunningApp> reopen;
};

Integrations::Integrations(std::optional<std::string> helperPath, Ports ports)
    : helper_(std::move(helperPath)),
      ports_(ports),
      alive_(std::make_shared<Integrations*>(this)) {}

// Callbacks test both the lock and the pointer inside, so one that holds the cell while the model
// goes away finds null.
Integrations::~Integrations() {
  *alive_ = nullptr;
}

namespace {

// Calls `line` with each client's first line of a status report and what
// follows its status name there, unless that begins with "(" (the line of
// another client whose name begins with this one's). The longest status name is tried first, so
// that a name that begins another never takes its lines; the table's order
// breaks ties.
void eachClientLine(
    std::string_view report,
    const std::function<void(const Integrations::Client&, std::string_view)>& line) {
  std::vector<const Integrations::Client*> byLength;
  for (const auto& client : Integrations::all())
    byLength.push_back(&client);
  // For the present table the order is Claude Desktop (14), Claude Code (11), Cursor (6), Codex
  // (5).
  std::stable_sort(byLength.begin(), byLength.end(),
                   [](const Integrations::Client* a, const Integrations::Client* b) {
                     return QString::fromStdString(a->statusName).size() >
                            QString::fromStdString(b->statusName).size();
                   });

  std::set<std::string> seen;
  while (!report.empty()) {
    auto end = report.find('\n');
    std::string_view text = trim(report.substr(0, end), spaceNotNewline);
    report = end == std::string_view::npos ? std::string_view{} : report.substr(end + 1);
    for (const Integrations::Client* client : byLength) {
      if (!startsWith(text, client->statusName)) continue;
      std::string_view rest = trim(text.substr(client->statusName.size()), spaceNotNewline);
      // A line that continues with "(" does not enter `seen`, so a later line can still count for
      // this client.
      if (!startsWith(rest, "(") && seen.insert(client->id).second) line(*client, rest);
      // The longest matching name claims the line even if it was not passed on; shorter names must
      // not get a try at it.
      break;
    }
  }
}

}  // namespace

std::map<std::string, Integrations::Registration> Integrations::parse(std::string_view report) {
  std::map<std::string, Registration> found;
  eachClientLine(report, [&](const Client& client, std::string_view rest) {
    // The longer phrase has to be tested first, as "registered" also begins "registered, but". Any
    // other wording, a "problem: " line included, counts as notAdded; a client without a line is
    // not in the map at all.
    found[client.id] = startsWith(rest, "registered, but") ? Registration::elsewhere
                       : startsWith(rest, "registered")    ? Registration::added
                       : startsWith(rest, "no config")     ? Registration::noConfig
                                                           : Registration::notAdded;
  });
  return found;
}

std::map<std::string, std::string> Integrations::problems(std::string_view report) {
  constexpr std::string_view marker = "problem: ";
  std::map<std::string, std::string> found;
  eachClientLine(report, [&](const Client& client, std::string_view rest) {
    if (startsWith(rest, marker)) found[client.id] = std::string(rest.substr(marker.size()));
  });
  return found;
}

// Without a helper, `done` runs before this returns, and `changed` is called only the first time
// the message is set.
void Integrations::refresh(std::function<void()> done) {
  if (!helper_) {
    if (statusFailed_ != missingHelper) {
      statusFailed_ = std::string(missingHelper);
      changed();
    }
    done();
    return;
  }
  std::weak_ptr<Integrations*> alive = alive_;
  ports_.runner.run(*helper_, {"mcp", "status"},
                    [alive, done = std::move(done)](int status, std::string output) {
                      auto self = alive.lock();
                      if (!self || !*self) return;
                      Integrations& model = **self;
                      std::string text(trim(output, anySpace));
                      auto registered = parse(text);
                      auto problems = Integrations::problems(text);
                      std::optional<std::string> failed;
                      // A failed run still has its report parsed, so clients it did list keep
                      // their entries beside the error.
                      if (status != 0) failed = text;
                      // Compared before the moves below empty the new values. An identical report
                      // calls no `changed`, but `done` runs either way.
                      bool different = registered != model.registered_ ||
                                       failed != model.statusFailed_ || problems != model.problems_;
                      model.registered_ = std::move(registered);
                      model.problems_ = std::move(problems);
                      model.statusFailed_ = std::move(failed);
                      if (different) model.changed();
                      done();
                    });
}

void Integrations::setWorking(std::optional<std::string> working) {
  if (working == working_) return;
  working_ = std::move(working);
  changed();
}

// working_ names the client from here until the change ends, be it declined, given up or finished.
void Integrations::apply(const std::string& verb, const Client& client,
                         std::function<void()> done) {
  if (!helper_) {
    done();
    return;
  }
  setWorking(client.id);
  // Copies the client, since the caller's reference need not last through the later steps. `done`
  // is moved in, so from here on it is reached through `change`.
  auto change = std::make_shared<Change>(Change{verb, client, std::move(done), nullptr});
  std::unique_ptr<RunningApp> app;
  if (client.bundleIdentifier && ports_.apps) app = ports_.apps->find(*client.bundleIdentifier);
  if (!app) {
    runChange(change);
    return;
  }
  Confirmation question{
      "Quit " + client.name + " to " + (verb == "install" ? "add" : "remove") + " Parlorix?",
      client.name +
          " rewrites its settings when it quits, so it has to be closed while Parlorix changes "
          "them. It reopens afterwards.",
      "Quit and Continue", false, "Cancel"};
  if (!ports_.alerts.ask(question)) {
    setWorking(std::nullopt);
    change->done();
    return;
  }
  app->terminate();
  // Has to be set before the wait, which asks this object whether the app has quit.
  change->reopen = std::move(app);
  waitForQuit(change, quitChecks);
}

// Calls itself through the timer with one check fewer each time: 100 checks 0.1 s apart give the
// app about 10 seconds. The app is asked before the count is tested, so a quit seen at the last
// check still counts.
void Integrations::waitForQuit(std::shared_ptr<Change> change, int checks) {
  if (change->reopen->terminated()) {
    runChange(change);
    return;
  }
  if (checks == 0) {
    auto& name = change->client.name;
    failed_[change->client.id] =
        name + " did not quit, so Parlorix changed nothing. Quit it yourself and try again.";
    // Reset directly rather than through setWorking, so that one `changed` covers both fields.
    working_.reset();
    changed();
    change->done();
    return;
  }
  std::weak_ptr<Integrations*> alive = alive_;
  quitTimer_ = ports_.timers.once(quitCheckInterval, [alive, change, checks] {
    if (auto self = alive.lock(); self && *self) (*self)->waitForQuit(change, checks - 1);
  });
}

void Integrations::runChange(std::shared_ptr<Change> change) {
  std::weak_ptr<Integrations*> alive = alive_;
  // helper_ has a value here because apply returns early without one.
  ports_.runner.run(*helper_, {"mcp", change->verb, change->client.id},
                    [alive, change](int status, std::string output) {
                      if (auto self = alive.lock(); self && *self)
                        (*self)->finishChange(change, status, std::move(output));
                    });
}

// The app is opened again whether or not the change succeeded. working_ is cleared only after the
// refresh, so the client stays marked as busy until its new registration is in.
void Integrations::finishChange(std::shared_ptr<Change> change, int status, std::string output) {
  if (change->reopen) change->reopen->reopen();
  std::weak_ptr<Integrations*> alive = alive_;
  refresh([alive, change, status, output = std::move(output)] {
    auto self = alive.lock();
    if (!self || !*self) return;
    Integrations& model = **self;
    const auto& client = change->client;
    // Success also removes the message of an earlier failed try.
    if (status == 0) {
      model.failed_.erase(client.id);
    } else {
      std::string text(trim(output, anySpace));
      model.failed_[client.id] =
          text.empty() ? "Parlorix could not change " + client.name + "’s settings." : text;
    }
    model.working_.reset();
    model.changed();
    change->done();
  });
}

}  // namespace parlorix

namespace parlorix {

ThreadHelperRunner::ThreadHelperRunner(MainQueue main, HelperLimits limits)
    : main_(std::move(main)), limits_(limits) {
  // Replaces any stop flag the caller put in the limits.
  limits_.stop = &stopping_;
}

// The flag must be set before the join, which would otherwise wait for running helpers up to their
// timeout.
ThreadHelperRunner::~ThreadHelperRunner() {
  stopping_ = true;
  threads_.join();
}

void ThreadHelperRunner::run(const std::string& executable,
                             const std::vector<std::string>& arguments,
                             std::function<void(int status, std::string output)> done) {
  // Copies its arguments because the task outlives this call. `this` stays valid as the destructor
  // joins the pool.
  boost::asio::post(threads_, [this, executable, arguments, done = std::move(done)]() mutable {
    auto result = runHelper(executable, arguments, limits_);
    if (stopping_) return;
    main_([done = std::move(done), result = std::move(result)]() mutable {
      done(result.status, std::move(result.output));
    });
  });
}

}  // namespace parlorix
