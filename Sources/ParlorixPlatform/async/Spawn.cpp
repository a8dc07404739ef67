/*
 * Turns whatever escapes unawaited work into one log line, and lets a cancelled coroutine end
 * without its spawn throwing again.
 */
#include "ParlorixPlatform/async/Spawn.hpp"

#include <boost/asio/this_coro.hpp>

#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix {

std::string failureText(std::exception_ptr failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

void logFailure(std::string_view category, std::string_view what,
                std::exception_ptr failure) noexcept {
  if (!failure) return;
  try {
    std::string line(what);
    line += ": ";
    line += failureText(failure);
    LogSink::write(LogSink::Level::error, category, line);
  } catch (...) {
    // Out of memory while logging: the line is lost, nothing else.
  }
}

namespace spawning {

boost::asio::awaitable<void> endQuietly(boost::asio::awaitable<void> work) {
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    // Kept for later because co_await is not allowed inside a catch handler.
    failure = std::current_exception();
  }
  // Has to precede the rethrow: a cancelled coroutine would otherwise throw at the next co_await,
  // including the one in the spawn's own ending.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace spawning

}  // namespace parlorix
