/*
 * Builds a one-time signal for coroutines out of a cancelled timer wait.
 */
#include "ParlorixApp/Gate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parlorix {

namespace asio = boost::asio;

Gate::Gate(const asio::strand<asio::any_io_executor>& strand)
    : timer_(strand, asio::steady_timer::time_point::max()) {}

void Gate::open() {
  open_ = true;
  timer_.cancel();
}

asio::awaitable<void> Gate::wait() {
  // cancel() ends only waits already pending, so one begun after open() would never return.
  if (open_) co_return;
  co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace parlorix
