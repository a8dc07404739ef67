#include "ParlorixApp/Lifecycle.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "ParlorixApp/SystemLog.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

void logShutdownFailure(std::exception_ptr failure) {
  SystemLog::error("engine", "A shutdown step failed: " + Engine::describe(failure));
}

}  // namespace

Lifecycle::Lifecycle(Strand main, EngineHost& host, std::shared_ptr<Person> person,
                     std::function<void(int)> ended)
    : main_(std::move(main)), host_(host), person_(std::move(person)), ended_(std::move(ended)) {}

std::shared_ptr<Gate> Lifecycle::shutdownOnce() {
  if (!shuttingDown_) {
    shuttingDown_ = std::make_shared<Gate>(main_);
    spawnLogged(main_, shutdown(&host_, person_, shuttingDown_), "engine", "The shutdown failed");
  }
  return shuttingDown_;
}

asio::awaitable<void> Lifecycle::shutdown(EngineHost* host, std::shared_ptr<Person> person,
                                          std::shared_ptr<Gate> done) {
  // What the user interface does first when it exists: no card stays open
  // for a person who is leaving, and the engine stops before the socket.
  // The shutdown never fails: a step that throws is logged and the next one
  // still runs, so the socket goes and every waiter is let through.
  try {
    person->withdraw(std::nullopt);
  } catch (...) {
    logShutdownFailure(std::current_exception());
  }
  try {
    co_await host->engine()->stop();
  } catch (...) {
    logShutdownFailure(std::current_exception());
  }
  try {
    host->server().stop();
  } catch (...) {
    logShutdownFailure(std::current_exception());
  }
  try {
    co_await host->engine()->stop();
  } catch (...) {
    logShutdownFailure(std::current_exception());
  }
  done->open();
}

asio::awaitable<void> Lifecycle::applicationShouldTerminate() {
  auto done = shutdownOnce();
  co_await done->wait();
}

void Lifecycle::terminated() {
  spawnLogged(main_, terminate(), "engine", "The shutdown on a termination signal failed");
}

asio::awaitable<void> Lifecycle::terminate() {
  auto done = shutdownOnce();
  co_await done->wait();
  // A second SIGTERM joins the same shutdown; the process ends once.
  if (terminating_) co_return;
  terminating_ = true;
  ended_(0);
}

std::string Lifecycle::startFailure(std::exception_ptr error) {
  std::string description;
  try {
    std::rethrow_exception(error);
  } catch (const SocketError& failure) {
    description = failure.description();
  } catch (const std::exception& failure) {
    description = Engine::describe(failure);
  } catch (...) {
    description = "an unknown error";
  }
  return "Parlorix could not start: " + description;
}

void Lifecycle::reportStartFailure(std::exception_ptr error) {
  std::string line = startFailure(error);
  SystemLog::error("engine", line);
  line += '\n';
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace parlorix
