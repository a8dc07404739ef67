/*
 * Passes requests from the linking view and the agent ID window to the engine, writes text to the
 * clipboard, and finds, ends and restarts desktop apps through /proc. An engine request gives
 * onEngine a coroutine, which returns the closure that reports success, and a handler that takes
 * the exception on failure. Both go back through main_, the queue of the port's own MainThread, so
 * an answer is dropped once the port is gone. The process part works in steps: find() picks a
 * process and wraps it with its start time, and that object then signals, checks or reopens it.
 */
#include "ParlorixUI/app/QtPersonPorts.hpp"

#include <QClipboard>
#include <QGuiApplication>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ParlorixUI/app/OnEngine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"

// POSIX leaves this declaration to the program. reopen() passes it on, so the reopened app gets
// this process's environment.
extern char** environ;

namespace parlorix {

namespace asio = boost::asio;

// thread_ is declared before main_ in the class, so it already exists when queue() is called here.
// Swapping the two members would call queue() on an object not yet built.
QtPairingPort::QtPairingPort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

// Success and failure both end in the handler at the bottom: deliver(nullptr) runs done with a
// null exception_ptr, a failure runs it with the error.
void QtPairingPort::startPairing(std::optional<std::string> phone,
                                 std::function<void(std::exception_ptr)> done) {
  onEngine(
      engine_, main_,
      [phone](Engine& engine, auto& deliver) -> asio::awaitable<std::function<void()>> {
        // The coroutine reads phone through the lambda object, not through a copy in its own
        // frame, so that object has to live until the coroutine ends.
        co_await engine.startPairing(phone);
        co_return [deliver] { deliver(nullptr); };
      },
      [done](std::exception_ptr error) { done(error); });
}

void QtPairingPort::cancelPairing() {
  onEngine(
      engine_, main_,
      [](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.cancelPairing();
        co_return [] {};
      },
      // The engine reports nothing of a cancel; the snapshot shows the result.
      [](std::exception_ptr) {});
}

// Takes no callback, and an error is dropped, so the caller learns nothing from this call itself.
void QtPairingPort::dismissPairing() {
  onEngine(
      engine_, main_,
      [](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.dismissPairing();
        co_return [] {};
      },
      [](std::exception_ptr) {});
}

QtHandOverPort::QtHandOverPort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

// An empty list means "no chats" only when the exception_ptr is null; a failure also passes an
// empty list, together with its error.
void QtHandOverPort::personChats(
    const std::string& account,
    std::function<void(std::vector<Engine::PersonChat>, std::exception_ptr)> done) {
  onEngine(
      engine_, main_,
      [account, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto chats = co_await engine.personChats(Account(account));
        // mutable allows the list to be moved out instead of copied, so the closure is good for
        // one run.
        co_return [done, chats = std::move(chats)]() mutable { done(std::move(chats), nullptr); };
      },
      [done](std::exception_ptr error) { done({}, error); });
}

// The callback has no room for an error: a failure arrives as IdleLimit::day and looks like a real
// setting of that value.
void QtHandOverPort::idleLimit(std::function<void(IdleLimit)> done) {
  onEngine(
      engine_, main_,
      [done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        // This is a plain call with nothing to await. It sits in a coroutine so that it runs where
        // the engine's other work runs.
        IdleLimit limit = engine.currentIdleLimit();
        co_return [done, limit] { done(limit); };
      },
      [done](std::exception_ptr) { done(IdleLimit::day); });
}

// A missing limitedTo and an empty list reach the engine as different values. On failure done gets
// an empty string with the error, so the error must be checked before the token is used.
void QtHandOverPort::handOver(std::optional<std::string> purpose,
                              std::optional<std::vector<ChatKey>> limitedTo,
                              std::function<void(std::string, std::exception_ptr)> done) {
  onEngine(
      engine_, main_,
      [purpose, limitedTo, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto token = co_await engine.handOver(purpose, limitedTo);
        co_return [done, token = std::move(token)]() mutable { done(std::move(token), nullptr); };
      },
      [done](std::exception_ptr error) { done({}, error); });
}

// Needs a live QGuiApplication and must be called on the interface thread. The text is read as
// UTF-8.
void QtClipboard::setText(const std::string& text) {
  auto* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(text));
}

namespace {

// One process, pinned by its start time so that a reused id is never taken
// for it.
class ProcessApp final : public RunningApp {
 public:
  ProcessApp(pid_t pid, std::string start, std::filesystem::path executable)
      : pid_(pid), start_(std::move(start)), executable_(std::move(executable)) {}

  // Returns the start time as text, or an empty string when the stat file cannot be read. The last
  // parenthesis is searched for because a command name may contain some itself: in "42 (a) b) S 1
  // ..." the fields after the name begin at "S".
  static std::string startTime(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Field 22, counted after the command's closing parenthesis.
    auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Skipping ") " puts field 3 first, so i = 3 reads the state and i = 22 the start time. Each
    // read overwrites the one before, and the last one stays.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
  }

  // Only asks the process to end and returns without waiting; terminated() tells later whether it
  // has. Checking first keeps the signal from a process that has taken over the id.
  void terminate() override {
    if (!terminated()) ::kill(pid_, SIGTERM);
  }
  // With "5000" recorded, both "9100" (the id was reused) and an empty string (the process is
  // gone) count as terminated.
  bool terminated() const override { return startTime(pid_) != start_; }
  void reopen() override {
    // argv needs writable characters, so the path is copied into a local string that lives past
    // the spawn. The app gets its path as the sole argument.
    std::string program = executable_.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The application blocks its termination signals in every thread; the
    // app it reopens must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The empty mask takes effect only with the SETSIGMASK flag. SETSID gives the app a session of
    // its own, apart from this process's terminal and session.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ) == 0) {
      // Reaped by nobody here; the desktop app outlives this call.
    }
    posix_spawnattr_destroy(&attributes);
  }

 private:
  pid_t pid_;
  std::string start_;
  std::filesystem::path executable_;
};

}  // namespace

// An unknown identifier gives an empty list, which find() answers with null before it looks at
// /proc.
std::vector<std::string> ProcessRunningApps::executables(const std::string& identifier) {
  if (identifier == "com.anthropic.claudefordesktop") return {"claude-desktop", "Claude"};
  return {};
}

// Returns the first match in directory order, or null when there is none. The caller owns the
// result.
std::unique_ptr<RunningApp> ProcessRunningApps::find(const std::string& identifier) {
  auto names = executables(identifier);
  if (names.empty()) return nullptr;
  std::error_code error;
  // With the error code, a /proc that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pidText = entry.path().filename().string();
    // Process directories have all-digit names: "4321" goes on, "self" is skipped. This also keeps
    // other text away from stol below.
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat owner {};
    // A process can end during the scan, so a failing stat just means going on to the next entry,
    // as does an entry owned by another user.
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::getuid()) continue;
    std::error_code ignored;
    auto executable = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    if (ignored) continue;
    if (std::find(names.begin(), names.end(), executable.filename().string()) == names.end())
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(pidText));
    return std::make_unique<ProcessApp>(pid, ProcessApp::startTime(pid), executable);
  }
  return nullptr;
}

}  // namespace parlorix
