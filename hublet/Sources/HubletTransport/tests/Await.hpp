// Runs an io_context until a coroutine finishes and returns its result, on
// the calling thread; a coroutine that makes no progress for five seconds
// fails the test.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace hublet::testing {

template <class T>
T await(boost::asio::io_context& context, boost::asio::awaitable<T> work) {
  auto future = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
  context.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (context.run_one_for(std::chrono::seconds(5)) == 0 &&
        future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::runtime_error("the coroutine stalled");
    }
  }
  return future.get();
}

}  // namespace hublet::testing
