// Blocking work (the store, the file system) run beside a strand in as few
// passages through the thread pool as the work allows.
//
// A co_spawn of plain work passes through the pool three times: into the
// spawned coroutine, once more at its end (it posts itself again when the
// work did not switch threads), and back to the caller's executor; each
// passage from a pool thread wakes another thread, which mostly finds
// nothing to do. A live message and every read tool make such a hop, so
// the wakes of one agent's calls slowed every other hop on the pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlorix::beside {

// Runs `work` on `pool` and resumes the awaiting coroutine on its own
// executor with the work's result, or rethrows its exception there.
//
// The work never runs inside the caller's turn (`blocking.never`). It is
// queued as the continuation of the handler that asked for it: asked from a
// thread of the pool (a strand's turn), it runs on that thread once the turn
// has ended, without waking another (a turn runs only the handlers queued on
// the strand when it began). Its outcome is dispatched to the awaiting
// coroutine's executor straight from the thread that ran it. Nothing cancels
// the work: it cannot be stopped halfway.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> run(boost::asio::any_io_executor pool, F work) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto queued = asio::prefer(asio::require(std::move(pool), asio::execution::blocking.never),
                             asio::execution::relationship.continuation);
  auto start = [&queued, &work](auto handler) {
    asio::execution::execute(
        queued, [work = std::move(work), handler = std::move(handler)]() mutable {
          std::exception_ptr failure;
          std::optional<Value> value;
          try {
            if constexpr (std::is_void_v<R>) {
              work();
              value.emplace();
            } else {
              value.emplace(work());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          auto home = asio::get_associated_executor(handler);
          asio::dispatch(
              home, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                std::move(handler)(failure, std::move(value));
              });
        });
  };
  auto value = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                             void(std::exception_ptr, std::optional<Value>)>(
      start, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace parlorix::beside
