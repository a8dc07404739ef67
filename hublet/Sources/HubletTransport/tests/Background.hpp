// An io_context run by a thread of its own, for code that waits on a strand.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace hublet::testing {

struct Background {
  Background() : thread([this] { context.run(); }) {}
  ~Background() {
    guard.reset();
    thread.join();
  }
  template <class T>
  T await(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(context, std::move(work), boost::asio::use_future).get();
  }

  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
      context.get_executor()};
  std::thread thread;
};

}  // namespace hublet::testing
