// One engine over an in-memory store, a fake WhatsApp service and a fake
// person, with its folders in a fresh temporary folder and an io_context that
// the test thread runs. Snapshots the engine publishes are collected.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/FakePerson.hpp"
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"
#include "ParlorixEngine/tests/support/TestClock.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix::testing {

class EngineHarness {
 public:
  EngineHarness();
  ~EngineHarness();

  boost::asio::io_context io;
  TestClock clock;
  std::shared_ptr<Store> store;
  std::shared_ptr<FakeWhatsAppEngine> whatsApp = std::make_shared<FakeWhatsAppEngine>();
  std::shared_ptr<FakePerson> person = std::make_shared<FakePerson>();
  // <root>/data/session.db, <root>/data/Downloads.
  std::filesystem::path root;
  std::filesystem::path sessionDatabase() const { return root / "data" / "session.db"; }
  std::filesystem::path downloads() const { return root / "data" / "Downloads"; }

  // Builds the engine (again) over the harness's parts, with the test clock
  // as its `now`, and collects its snapshots. The type may be a subclass
  // that takes the same arguments.
  template <class E = Engine>
  std::shared_ptr<E> makeEngine() {
    auto made = std::make_shared<E>(io.get_executor(), store, whatsApp, person,
                                    sessionDatabase().string(), downloads(),
                                    std::vector<std::filesystem::path>{}, std::string("Linux"));
    adopt(made);
    return made;
  }
  std::shared_ptr<Engine> engine;
  std::vector<Engine::Snapshot> snapshots;

  // Runs the io_context until the operation finishes; gives its result or
  // throws its exception.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
    runUntil([&] { return done; });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
  void run(boost::asio::awaitable<void> operation);

  // Runs handlers until the condition holds (checked after each one).
  void runUntil(const std::function<bool()>& condition);
  // Runs every handler that is ready, and those they make ready, without
  // waiting for timers.
  void drain();

 private:
  void adopt(std::shared_ptr<Engine> made);
};

}  // namespace parlorix::testing
