// The application's entry: its options, the engine host, the shared
// shutdown on SIGTERM, SIGINT and SIGHUP, all on one io_context run by one
// thread, the engine's blocking store work on a small pool of threads beside
// it, the bridge connections that open beside another on io_contexts of
// one thread each, and the desktop interface on the main thread when a
// display is there.
// Without one the application runs headless: no windows, and approvals are
// declined.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "ParlorixApp/CommandLine.hpp"
#include "ParlorixApp/EngineHost.hpp"
#include "ParlorixApp/HeadlessPerson.hpp"
#include "ParlorixApp/InstanceDoor.hpp"
#include "ParlorixApp/InterfaceEntry.hpp"
#include "ParlorixApp/Lifecycle.hpp"
#include "ParlorixApp/SystemLog.hpp"
#include "ParlorixApp/TerminationSignal.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixTransport/EnginePaths.hpp"

namespace asio = boost::asio;
using namespace parlorix;

namespace {

// A context whose waiting work can be destroyed while every context still
// stands: the connections' work holds the engine's objects, made on the
// io_context, and the engine's work holds the connections' strands, so
// whichever context went first, the other's work left over at the end would
// outlive what it refers to.
template <class Context>
struct Closable : Context {
  using asio::execution_context::shutdown;
  using Context::Context;
};

// A handler that throws must not end the process: the failure is logged and
// the thread goes on serving.
void runLogged(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      SystemLog::error("engine", "A task failed: " + Engine::describe(std::current_exception()));
    }
  }
}

// The threads of the bridge connections that open beside another one: an
// io_context of one thread each, so that a connection's readiness, reading,
// parsing, answers and writing all run on the one thread whose reactor
// holds its socket, and only the engine's part of a call leaves it.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      auto context = std::make_unique<Closable<asio::io_context>>(1);
      work_.push_back(asio::make_work_guard(*context));
      contexts_.push_back(std::move(context));
    }
    for (auto& context : contexts_)
      threads_.emplace_back([&io = *context] { runLogged(io); });
  }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() { stop(); }

  std::vector<asio::any_io_executor> executors() const {
    std::vector<asio::any_io_executor> executors;
    for (const auto& context : contexts_)
      executors.emplace_back(context->get_executor());
    return executors;
  }
  // Connections still waiting to read hold the contexts' work: they end
  // with it.
  void stop() {
    work_.clear();
    for (auto& context : contexts_)
      context->stop();
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
  }
  // What the contexts still hold goes, once every thread has ended.
  void shutdown() {
    for (auto& context : contexts_)
      context->shutdown();
  }

 private:
  std::vector<std::unique_ptr<Closable<asio::io_context>>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = CommandLine::handle(argc, argv, std::cout, std::cerr)) return *status;
  if (!LogSink::journalPresent())
    LogSink::useFolder(EnginePaths(DevelopmentEnvironment::current()).logs);

  // Before the first thread exists, so that every thread inherits the mask.
  TerminationSignal::block();

  // A second start brings the running copy's window forward instead, and
  // hands it the launcher's token, so that the window may take the focus.
  if (InstanceDoor::ask(InstanceDoor::path(EnginePaths(DevelopmentEnvironment::current())),
                        InstanceDoor::activationFrom(DevelopmentEnvironment::process())) ==
      InstanceDoor::Answer::shown)
    return 0;

  // The store's blocking work (the read tools' queries, a live message's
  // write) runs on these threads, so that it holds up neither the sockets
  // nor the strands. Declared first, so that it outlives everything that
  // may hand it work.
  asio::thread_pool blocking(4);
  // The bridge connections that open beside another one: each is read,
  // parsed, answered and written on one of these threads, and only the
  // engine's part of its calls runs on the engine's strand, so that many
  // agents are not held to the one io thread. Half the cores, from two to
  // four threads: four carry what the engine's strand can, and every
  // thread more only adds wakes. One pool of threads sharing a reactor
  // handed each readiness from the thread that waited for it to another
  // one, and freed on one thread what another had allocated.
  ConnectionThreads connections(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
  // The strands' work is short, and all of it runs on one thread (all but
  // that of the connections on the pool above): with the hint of one
  // thread, the thread that takes a socket's readiness runs its handlers
  // and the strands' turns they lead to itself, and then waits for the
  // sockets again. A pool of threads woke another thread to wait for
  // them at every readiness and ran a call's hops across several threads:
  // a tool call took about 60 % more CPU time and 40 % longer.
  // No handler waits for other work of the io_context, so nothing can wait
  // behind it.
  Closable<asio::io_context> io(1);
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { runLogged(io); });
  auto finish = [&](int status) {
    work.reset();
    io.stop();
    runner.join();
    connections.stop();
    blocking.join();
    // What either context still holds goes while both stand.
    connections.shutdown();
    io.shutdown();
    return status;
  };

  // Every strand of the application is made on this one's inner executor.
  // Marked as continuing the work at hand, a strand's next turn waits in the
  // thread's own queue until its handler ends.
  auto main = asio::make_strand(asio::any_io_executor(
      asio::require(io.get_executor(), asio::execution::relationship.continuation)));
  auto person = std::make_shared<InterfacePerson>(std::make_shared<HeadlessPerson>());
  std::unique_ptr<EngineHost> host;
  try {
    host = std::make_unique<EngineHost>(main, EnginePaths(DevelopmentEnvironment::current()),
                                        person, blocking.get_executor(), connections.executors());
  } catch (...) {
    Lifecycle::reportStartFailure(std::current_exception());
    return finish(1);
  }

  std::promise<int> exitStatus;
  Lifecycle lifecycle(main, *host, person, [&exitStatus](int status) {
    exitStatus.set_value(status);
    InterfaceEntry::end(status);
  });
  std::unique_ptr<TerminationSignal> terminate;
  try {
    terminate = std::make_unique<TerminationSignal>(main, [&lifecycle] { lifecycle.terminated(); });
  } catch (...) {
    Lifecycle::reportStartFailure(std::current_exception());
    // The server's state belongs to the main strand, which is running.
    std::promise<void> stopped;
    asio::post(main, [&] {
      host->server().stop();
      stopped.set_value();
    });
    stopped.get_future().get();
    return finish(1);
  }
  bool windows = InterfaceEntry::wanted();
  auto door = InstanceDoor::open(main, InstanceDoor::path(host->paths()),
                                 [windows](std::optional<InstanceDoor::Activation> activation) {
                                   if (windows) InterfaceEntry::showMain(std::move(activation));
                                   return windows;
                                 });
  if (windows) return finish(InterfaceEntry::run(argc, argv, *host, lifecycle, main, *person));
  return finish(exitStatus.get_future().get());
}
