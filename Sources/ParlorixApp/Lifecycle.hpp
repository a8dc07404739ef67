// The application's one shutdown, shared by both ways out: a quit from the
// user interface and SIGTERM. However often and however it is asked for, the
// shutdown runs once, and every request waits for that one run: approval
// cards withdrawn and the engine stopped, then the socket server stopped
// (every request in flight cancelled, the socket file removed), then the
// engine's stop awaited.
//
// Lives on the main strand; terminated() may be called from any thread. The
// host and the person must outlive it and every shutdown it starts.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ParlorixApp/EngineHost.hpp"
#include "ParlorixApp/Gate.hpp"
#include "ParlorixEngine/Approval.hpp"

namespace parlorix {

class Lifecycle final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // `ended` ends the process with the status it is given; it is called once,
  // on the main strand, after the shutdown that SIGTERM asked for.
  Lifecycle(Strand main, EngineHost& host, std::shared_ptr<Person> person,
            std::function<void(int)> ended);
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // A quit: completes once the shared shutdown has ended, after which the
  // application may terminate. Await it on the main strand.
  boost::asio::awaitable<void> applicationShouldTerminate();

  // SIGTERM: the shared shutdown, then `ended(0)`. Returns at once.
  void terminated();

  // The text that reports a failed start: "Parlorix could not start: " and
  // the error's description.
  static std::string startFailure(std::exception_ptr error);
  // Logs the start failure and writes it, with a line feed, to standard
  // error (a failed write is ignored).
  static void reportStartFailure(std::exception_ptr error);

 private:
  // The shared shutdown, started on first use. On the main strand.
  std::shared_ptr<Gate> shutdownOnce();
  static boost::asio::awaitable<void> shutdown(EngineHost* host, std::shared_ptr<Person> person,
                                               std::shared_ptr<Gate> done);
  boost::asio::awaitable<void> terminate();

  Strand main_;
  EngineHost& host_;
  std::shared_ptr<Person> person_;
  std::function<void(int)> ended_;
  std::shared_ptr<Gate> shuttingDown_;
  bool terminating_ = false;
};

}  // namespace parlorix
