// SIGTERM, SIGINT and SIGHUP as an event instead of a death: the signals are
// blocked in every thread and read through a signalfd, so the orderly
// shutdown always runs before the process ends. A process the application
// starts must set its own signal mask: it inherits this one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>

namespace parlorix {

class TerminationSignal final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Blocks the signals in the calling thread and so in every thread it starts
  // afterwards. Call it in main before any thread starts: a thread that does
  // not block it could be picked to receive it and die of it. Throws
  // std::system_error.
  static void block();

  // Calls the handler on the strand for every one of them received from now on,
  // including one already pending. Throws std::system_error when the signal
  // cannot be read.
  TerminationSignal(Strand strand, std::function<void()> handler);
  // Stops reading.
  ~TerminationSignal();
  TerminationSignal(const TerminationSignal&) = delete;
  TerminationSignal& operator=(const TerminationSignal&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlorix
