// The engine's own share of a tool call: `Engine::call` looped on the
// engine's strand, as the application runs it (its snapshots paced and
// taken by an observer that copies them, as the interface's does, and
// other agents' sessions open beside), for `parlorix_status` and for a
// session's create and close together. The floor is the same loop calling a
// coroutine that answers at once: the spawn and the turn of the io_context
// that every measured call also pays, so the ratio's excess over 1 is the
// engine's work. Prints the microseconds of the strand thread's CPU per
// call and the ratio, and with
// --profile loops one row for that long, for `perf record`.
//
//   calls_bench [--seconds S] [--sessions N] [--profile status|session SECONDS]
#include <boost/asio/io_context.hpp>

#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "HubletJSON/JSON.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "ParlorixStore/Store.hpp"
#include "RatioReporter.hpp"
#include "RunOnThisThread.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using hublet::JSON;
using hublet::JSONObject;
using parlorix::Engine;
using parlorix::Envelope;
using Clock = std::chrono::steady_clock;

class Calls {
 public:
  explicit Calls(const fs::path& root) {
    engine_ = std::make_shared<Engine>(
        io_.get_executor(), std::make_shared<parlorix::Store>((root / "parlorix.db").string()),
        std::make_shared<parlorix::testing::FakeWhatsAppEngine>(),
        std::make_shared<parlorix::testing::FakePerson>(), (root / "session.db").string(),
        root / "Downloads", std::vector<fs::path>{}, std::string("Linux"), nullptr, std::nullopt,
        nullptr, std::nullopt);
    engine_->paceCallSnapshots(std::chrono::milliseconds(20));
    // The interface's observer copies each snapshot into its mailbox under
    // a lock.
    engine_->setObserver([this](const Engine::Snapshot& snapshot) {
      std::lock_guard guard(lock_);
      mailbox_ = snapshot;
    });
  }
  ~Calls() { engine_->setObserver(nullptr); }
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  Envelope call(const std::string& name, JSONObject arguments) {
    return bench::runOnThisThread(io_, engine_->call(name, JSON(std::move(arguments)), "Bench"));
  }
  // The floor: the same spawn and turn, with nothing in it.
  Envelope nothing() { return bench::runOnThisThread(io_, answerAtOnce()); }

 private:
  static asio::awaitable<Envelope> answerAtOnce() { co_return Envelope("Nothing", JSON()); }

  asio::io_context io_;
  std::shared_ptr<Engine> engine_;
  std::mutex lock_;
  std::optional<Engine::Snapshot> mailbox_;
};

std::string token(const Envelope& created) {
  if (!created.ok) throw std::runtime_error(created.summary);
  return *(*created.data)["session"]->stringValue();
}

void expectOk(const Envelope& result) {
  if (!result.ok) throw std::runtime_error(result.summary);
}

// The CPU time of this thread, which runs the strand: the store's
// bookkeeping runs on a thread of its own, and the machine's other work
// moves wall time far more than it moves this.
double threadMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Microseconds of this thread's CPU per round of `once` over `seconds`, the
// median of five windows.
double perRound(double seconds, const std::function<void()>& once) {
  std::vector<double> windows;
  for (int w = 0; w < 5; ++w) {
    const auto start = Clock::now();
    const double cpu = threadMicroseconds();
    long rounds = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds / 5) {
      once();
      ++rounds;
    }
    windows.push_back((threadMicroseconds() - cpu) / static_cast<double>(rounds));
  }
  std::sort(windows.begin(), windows.end());
  return windows[2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int sessions = 50;
  std::string profiled;
  double profileSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--sessions") && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--profile") && i + 2 < argc &&
               (!std::strcmp(argv[i + 1], "status") || !std::strcmp(argv[i + 1], "session"))) {
      profiled = argv[++i];
      profileSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--sessions N] [--profile status|session SECONDS]\n",
                   argv[0]);
      return 2;
    }
  }
  const auto root =
      fs::temp_directory_path() / ("parlorix-calls-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  {
    Calls calls(root);
    for (int i = 0; i < sessions; ++i)
      token(calls.call("parlorix_session_create", {{"purpose", "Sit beside"}}));
    const auto mine = token(calls.call("parlorix_session_create", {{"purpose", "Measure calls"}}));
    auto status = [&] { expectOk(calls.call("parlorix_status", {{"session", mine}})); };
    auto pair = [&] {
      const auto made = token(calls.call("parlorix_session_create", {{"purpose", "Come and go"}}));
      expectOk(calls.call("parlorix_session_close", {{"session", made}}));
    };
    auto floor = [&] { calls.nothing(); };
    if (profileSeconds > 0) {
      perRound(profileSeconds, profiled == "status" ? std::function<void()>(status) : pair);
    } else {
      for (int i = 0; i < 1000; ++i)
        status(), pair(), floor();  // warm up
      const double floorCall = perRound(seconds, floor);
      const double statusCall = perRound(seconds, status);
      const double pairCalls = perRound(seconds, pair);
      const double floorAfter = perRound(seconds, floor);
      const double floorMean = (floorCall + floorAfter) / 2;
      std::printf("%d sessions open beside; CPU of the strand's thread per call\n", sessions);
      std::printf("%-34s %9.2f µs\n", "floor (spawn and turn)", floorMean);
      std::printf("%-34s %9.2f µs  %6.2f× the floor %s\n", "parlorix_status", statusCall,
                  statusCall / floorMean, floorVerdict(statusCall / floorMean));
      std::printf("%-34s %9.2f µs  %6.2f× two floors %s\n", "session create + close", pairCalls,
                  pairCalls / (2 * floorMean), floorVerdict(pairCalls / (2 * floorMean)));
    }
  }
  fs::remove_all(root);
  return 0;
}
