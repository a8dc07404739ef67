#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::socket {

// A mutex that may be held across suspensions: a one-slot channel whose slot
// is the lock.
class AsyncLock {
 public:
  explicit AsyncLock(const boost::asio::any_io_executor& executor) : slot_(executor, 1) {}

  boost::asio::awaitable<void> lock() {
    co_await slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
  }
  void unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }

  // Unlocks when it goes out of scope.
  class Guard {
   public:
    explicit Guard(AsyncLock& lock) : lock_(lock) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { lock_.unlock(); }

   private:
    AsyncLock& lock_;
  };

 private:
  boost::asio::experimental::channel<void(boost::system::error_code)> slot_;
};

}  // namespace velmora::socket
