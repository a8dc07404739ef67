/*
 * Sets up and removes the store and temporary folder a test runs on, and drives the io_context
 * from the test's own thread. Handlers run only inside `runUntil` or `drain`, so queued work
 * stands still between calls.
 */
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

#include <cstdlib>
#include <stdexcept>

namespace parlorix::testing {

EngineHarness::EngineHarness() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "parlorix-engine-XXXXXX").string();
  // `mkdtemp` replaces the X's in the string itself, so `root` is read from it only afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root = pattern;
  std::filesystem::create_directories(downloads());
  store = std::make_shared<Store>(Store::inMemory, clock.function());
}

EngineHarness::~EngineHarness() {
  // The engine's pending work refers to the fakes; drop it before them.
  engine.reset();
  io.stop();
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void EngineHarness::adopt(std::shared_ptr<Engine> made) {
  made->context().now = clock.function();
  snapshots.clear();
  made->setObserver([this](const Engine::Snapshot& snapshot) { snapshots.push_back(snapshot); });
  // The observer's first call is the harness's own, not a publish under test.
  snapshots.clear();
  engine = std::move(made);
}

void EngineHarness::run(boost::asio::awaitable<void> operation) {
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  runUntil([&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

void EngineHarness::runUntil(const std::function<bool()>& condition) {
  // A context that ran out of work stays stopped, and without the restart `run_one` would return 0
  // at once.
  io.restart();
  while (!condition()) {
    // `run_one` blocks while work is pending, timers included; 0 means nothing is left that could
    // make the condition true.
    if (io.run_one() == 0) {
      if (condition()) return;
      throw std::runtime_error("the io_context ran out of work before the condition held");
    }
  }
}

void EngineHarness::drain() {
  io.restart();
  while (io.poll() > 0) {
  }
}

}  // namespace parlorix::testing
