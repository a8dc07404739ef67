// The engine's own share of a tool call: `Engine::call` looped on the
// engine's strand, as the application runs it (its snapshots paced and
// taken by an observer that copies them, as the interface's does, and
// other agents' sessions open beside), for `parlorix_status` and for a
// session's create and close together. The floor is the same loop calling a
// coroutine that answers at once: the spawn and the turn of the io_context
// that every measured call also pays, so the ratio's excess over 1 is the
// engine's work. Prints the microseconds of the strand thread's CPU per
// call and the ratio. Then the same rows as the application meets them
// with many agents: the engine's strand on a thread of its own and one call
// of each open session in flight at all times, from three calling threads;
// there the figure is the CPU time of the strand's thread per call, which
// caps the application's rate whatever the cores (its floor the same
// passage with a coroutine that answers at once). With --profile loops one
// one-thread row for that long, for `perf record`.
//
//   calls_bench [--seconds S] [--sessions N] [--profile status|session SECONDS]
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  Envelope nothing() {
    auto answer = [](asio::awaitable<std::optional<Envelope>> answer) -> asio::awaitable<Envelope> {
      co_return *co_await std::move(answer);
    };
    return bench::runOnThisThread(io_, answer(answerAtOnce()));
  }

  // With many agents: `agents` loops, each calling `once` with its own
  // index back to back from three calling threads, while the engine's strand
  // runs on a thread of its own. Microseconds of the strand thread's CPU per
  // call, the median of five windows.
  using Once = std::function<asio::awaitable<void>(Engine&, std::size_t)>;
  double strandPerCall(std::size_t agents, double seconds, const Once& once) {
    auto guard = asio::make_work_guard(io_);
    // Run out of work by the last call from this thread, it stopped.
    io_.restart();
    std::thread strand([this] { io_.run(); });
    clockid_t clock{};
    pthread_getcpuclockid(strand.native_handle(), &clock);
    std::vector<double> windows;
    {
      asio::thread_pool callers(3);
      for (int w = 0; w < 5; ++w) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::atomic<std::size_t> running{agents};
        std::promise<void> ended;
        const double cpu = microseconds(clock);
        for (std::size_t i = 0; i < agents; ++i) {
          auto loop = [](Engine& engine, std::size_t i, const Once& once, std::atomic<bool>& stop,
                         std::atomic<long>& calls) -> asio::awaitable<void> {
            while (!stop.load()) {
              co_await once(engine, i);
              calls += 1;
            }
          };
          asio::co_spawn(asio::make_strand(callers), loop(*engine_, i, once, stop, calls),
                         [&](std::exception_ptr failure) {
                           if (failure) std::rethrow_exception(failure);
                           if (--running == 0) ended.set_value();
                         });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 5));
        stop = true;
        ended.get_future().wait();
        windows.push_back((microseconds(clock) - cpu) / static_cast<double>(calls.load()));
      }
    }
    guard.reset();
    strand.join();
    io_.restart();
    std::sort(windows.begin(), windows.end());
    return windows[2];
  }
  static asio::awaitable<void> answerOnStrand(Engine& engine, std::size_t) {
    auto answer = answerAtOnce();
    (void)co_await asio::co_spawn(engine.executor(), std::move(answer), asio::use_awaitable);
  }

 private:
  static double microseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
  }
  // co_spawn needs a result type that can be made empty.
  static asio::awaitable<std::optional<Envelope>> answerAtOnce() {
    co_return Envelope("Nothing", JSON());
  }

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
    std::vector<std::string> beside;
    for (int i = 0; i < sessions; ++i)
      beside.push_back(token(calls.call("parlorix_session_create", {{"purpose", "Sit beside"}})));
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

      // Each open session an agent with one call always in flight.
      const Calls::Once statusOf = [&](Engine& engine, std::size_t i) -> asio::awaitable<void> {
        JSON arguments(JSONObject{{"session", beside[i]}});
        expectOk(co_await engine.call("parlorix_status", std::move(arguments), "Bench"));
      };
      const Calls::Once pairOf = [](Engine& engine, std::size_t) -> asio::awaitable<void> {
        JSON purpose(JSONObject{{"purpose", "Come and go"}});
        const std::string made =
            token(co_await engine.call("parlorix_session_create", std::move(purpose), "Bench"));
        JSON session(JSONObject{{"session", made}});
        expectOk(co_await engine.call("parlorix_session_close", std::move(session), "Bench"));
      };
      const std::size_t agents = beside.size();
      const double floorMany = calls.strandPerCall(agents, seconds, &Calls::answerOnStrand);
      const double statusMany = calls.strandPerCall(agents, seconds, statusOf);
      const double pairMany = calls.strandPerCall(agents, seconds, pairOf) / 2;
      const double floorManyAfter = calls.strandPerCall(agents, seconds, &Calls::answerOnStrand);
      const double floorManyMean = (floorMany + floorManyAfter) / 2;
      std::printf(
          "%zu agents, one call each in flight from 3 threads; CPU of the strand's thread "
          "per call\n",
          agents);
      std::printf("%-34s %9.2f µs\n", "floor (a spawn onto the strand)", floorManyMean);
      std::printf("%-34s %9.2f µs  %6.2f× the floor %s\n", "parlorix_status", statusMany,
                  statusMany / floorManyMean, floorVerdict(statusMany / floorManyMean));
      std::printf("%-34s %9.2f µs  %6.2f× the floor %s\n", "session create or close", pairMany,
                  pairMany / floorManyMean, floorVerdict(pairMany / floorManyMean));
    }
  }
  fs::remove_all(root);
  return 0;
}
