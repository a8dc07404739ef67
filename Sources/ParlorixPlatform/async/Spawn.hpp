// Starting a coroutine that nobody awaits. Its failure has no caller to go
// to, so it is written to the log instead of being dropped, and one failing
// task never takes its neighbours or the thread that ran it down.
//
// Any thread. The work runs on the executor it is given.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace parlorix {

// The text a log line gives for a failure: what() of an exception, "unknown
// error" for anything else thrown.
std::string failureText(std::exception_ptr failure);

// Writes "<what>: <the failure's text>" as an error line of `category`;
// nothing when there is no failure. Never throws.
void logFailure(std::string_view category, std::string_view what,
                std::exception_ptr failure) noexcept;

namespace spawning {

// Runs the work and hands on its failure as the spawn's outcome, so that the
// spawn's own ending cannot throw onto the worker thread after the work was
// cancelled.
boost::asio::awaitable<void> endQuietly(boost::asio::awaitable<void> work);

template <class Make>
boost::asio::awaitable<void> madeQuietly(Make make) {
  // `make` lives in this frame for as long as the coroutine it made runs:
  // that coroutine may refer to what the callable holds.
  co_await endQuietly(make());
}

}  // namespace spawning

// Starts `work` on `executor`: an awaitable<void>, or a callable that gives
// one (its captures live as long as the work). A failure that escapes the
// work is logged through logFailure with `category` and `what` ("the
// outbox", "a peer's connection"). `cancellation`, when connected, cancels
// the work; the cancellation that ends it is logged like any failure unless
// the work catches it.
template <class Work>
void spawnLogged(const boost::asio::any_io_executor& executor, Work work, std::string category,
                 std::string what, boost::asio::cancellation_slot cancellation = {}) {
  namespace asio = boost::asio;
  auto logged = [category = std::move(category), what = std::move(what)](
                    std::exception_ptr failure) { logFailure(category, what, failure); };
  if constexpr (std::is_same_v<std::decay_t<Work>, asio::awaitable<void>>) {
    asio::co_spawn(executor, spawning::endQuietly(std::move(work)),
                   asio::bind_cancellation_slot(cancellation, std::move(logged)));
  } else {
    asio::co_spawn(executor, spawning::madeQuietly(std::move(work)),
                   asio::bind_cancellation_slot(cancellation, std::move(logged)));
  }
}

}  // namespace parlorix
