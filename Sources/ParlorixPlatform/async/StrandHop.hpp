// Running a coroutine on another strand and carrying the caller's
// cancellation over to it safely.
//
// A plain co_spawn onto another strand forwards the awaiting coroutine's
// cancellation by dispatching a raw pointer into the caller's slot handler;
// when the operation ends before that dispatch runs, the pointer dangles. And
// a spawned coroutine that was cancelled can throw from the spawn's own
// ending, onto the worker thread. Here each hop owns its signal: it is
// emitted only on the strand that runs the operation, it lives until the
// operation has finished, and the spawn's ending never throws.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace parlorix {

// The cancellation of one operation that runs on `executor`. cancel() may be
// called from any thread: it posts the emission to the operation's executor,
// and does nothing once the operation has finished.
class HopCancellation : public std::enable_shared_from_this<HopCancellation> {
 public:
  explicit HopCancellation(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}

  // Defined out of line: headers that the interface includes must not spell
  // the signal's member, which Qt's keyword macros would rewrite.
  void cancel(boost::asio::cancellation_type type = boost::asio::cancellation_type::terminal);

  // For the hop itself, on the operation's executor: the slot the operation
  // is bound to, and the mark that it has finished.
  boost::asio::cancellation_slot slot() { return signal_.slot(); }
  void finish() { finished_ = true; }

 private:
  boost::asio::any_io_executor executor_;
  // Touched on executor_ only.
  boost::asio::cancellation_signal signal_;
  bool finished_ = false;
};

namespace hopping {

template <class T>
struct HopOutcome {
  std::exception_ptr failure;
  std::optional<T> value;
};
template <>
struct HopOutcome<void> {
  std::exception_ptr failure;
};

// Runs the operation and keeps its outcome. It ends without throwing whatever
// became of its cancellation, so the spawn around it cannot throw either.
template <class T>
boost::asio::awaitable<void> keepOutcome(boost::asio::awaitable<T> operation,
                                         std::shared_ptr<HopOutcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
    } else {
      outcome->value.emplace(co_await std::move(operation));
    }
  } catch (...) {
    outcome->failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}

}  // namespace hopping

// Runs the operation on `executor` and resumes the caller on its own executor
// with the operation's result or exception. A cancellation of the caller
// reaches the operation, and so does `cancellation` when it is given (it
// must name the same executor). A caller already cancelled before the hop
// passes that on too.
template <class T>
boost::asio::awaitable<T> hop(boost::asio::any_io_executor executor,
                              boost::asio::awaitable<T> operation,
                              std::shared_ptr<HopCancellation> cancellation = nullptr) {
  namespace asio = boost::asio;
  if (!cancellation) cancellation = std::make_shared<HopCancellation>(executor);
  auto outcome = std::make_shared<hopping::HopOutcome<T>>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const bool alreadyCancelled = state.cancelled() != asio::cancellation_type::none;

  auto initiate = [&](auto handler) {
    // Once the operation is spawned it may finish and resume the caller on
    // another thread before this returns, and the caller's frame holds what
    // this lambda refers to: past the spawn only these copies are used.
    auto ownCancellation = cancellation;
    const bool cancelNow = alreadyCancelled;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto home = asio::get_associated_executor(handler);
    // The caller's slot is emitted and cleared on the caller's executor; the
    // handler in it only posts, and holds what it posts to.
    if (slot.is_connected())
      slot.assign([cancellation](asio::cancellation_type type) { cancellation->cancel(type); });
    asio::co_spawn(
        executor, hopping::keepOutcome<T>(std::move(operation), outcome),
        asio::bind_cancellation_slot(
            cancellation->slot(),
            // Runs on `executor`, where the signal belongs. The caller's
            // strand goes on with the same work, so it is deferred: this
            // thread takes it up when its turn ends instead of waking
            // another one.
            [cancellation, slot, home, handler = std::move(handler)](std::exception_ptr) mutable {
              cancellation->finish();
              asio::defer(home, [slot, handler = std::move(handler)]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)();
              });
            }));
    if (cancelNow) ownCancellation->cancel();
  };
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate,
                                                                       asio::use_awaitable);
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace parlorix
