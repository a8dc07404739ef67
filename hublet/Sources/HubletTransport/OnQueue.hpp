// Runs blocking or queue-bound work on another executor and resumes the
// awaiting coroutine on its own executor with the result or the exception.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace hublet {

// Posts the work to the given executor, captures what it returns or throws, and posts the outcome
// back to the awaiting coroutine's executor, where co_await yields or rethrows it. The handler
// moves along with each post, so the coroutine resumes only after the work has ended.
template <class Executor, class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> onQueue(Executor executor, Work work) {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Work&>;
  using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  auto initiation = [executor](auto handler, Work work) mutable {
    auto home = asio::get_associated_executor(handler);
    // Keeps the home executor's context from running out of work and returning while the work is
    // still elsewhere.
    auto busy = asio::make_work_guard(home);
    asio::post(executor, [handler = std::move(handler), work = std::move(work), home,
                          busy = std::move(busy)]() mutable {
      std::exception_ptr failure;
      std::optional<Value> value;
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
          value.emplace();
        } else {
          value.emplace(work());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      asio::post(home, [handler = std::move(handler), failure, value = std::move(value),
                        busy = std::move(busy)]() mutable {
        std::move(handler)(failure, std::move(value));
      });
    });
  };
  std::optional<Value> result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                    void(std::exception_ptr, std::optional<Value>)>(
          std::move(initiation), asio::use_awaitable, std::move(work));
  // A failure has already been rethrown by co_await, so result holds a value here.
  if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
}

}  // namespace hublet
