// Something that happens once and that any number of coroutines wait for:
// the end of the engine's start task, the end of the shared shutdown.
//
// A gate belongs to one strand: open(), isOpen() and wait() are called there
// only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace parlorix {

class Gate {
 public:
  explicit Gate(const boost::asio::strand<boost::asio::any_io_executor>& strand);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Lets every waiter through, now and later. Opening twice is harmless.
  void open();
  bool isOpen() const { return open_; }

  // Returns once the gate is open, at once when it is; also when the waiting
  // coroutine is cancelled, so callers that can be cancelled check isOpen()
  // afterwards.
  boost::asio::awaitable<void> wait();

 private:
  bool open_ = false;
  // Never expires: open() cancels its waits.
  boost::asio::steady_timer timer_;
};

}  // namespace parlorix
