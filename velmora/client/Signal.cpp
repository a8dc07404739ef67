#include "velmora/client/Signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora {

namespace asio = boost::asio;

void Signal::set() {
  std::vector<std::weak_ptr<asio::steady_timer>> waiters;
  {
    std::lock_guard guard(lock_);
    set_ = true;
    waiters.swap(waiters_);
  }
  for (auto& weak : waiters) {
    asio::post(executor_, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  }
}

void Signal::clear() {
  std::lock_guard guard(lock_);
  set_ = false;
}

bool Signal::isSet() const {
  std::lock_guard guard(lock_);
  return set_;
}

asio::awaitable<Signal::WaitEnd> Signal::wait(std::chrono::steady_clock::duration realTimeout,
                                              Context ctx) {
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  if (realTimeout < std::chrono::steady_clock::duration::zero())
    timer->expires_at(asio::steady_timer::time_point::max());
  else
    timer->expires_after(realTimeout);
  {
    std::lock_guard guard(lock_);
    if (set_) co_return WaitEnd::Set;
    waiters_.push_back(timer);
  }
  if (ctx.cancelled()) co_return WaitEnd::Cancelled;
  std::weak_ptr<asio::steady_timer> weak = timer;
  auto registration = ctx.onCancel([weak, executor = executor_] {
    asio::post(executor, [weak] {
      if (auto live = weak.lock()) live->cancel();
    });
  });
  auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  if (isSet()) co_return WaitEnd::Set;
  if (ctx.cancelled()) co_return WaitEnd::Cancelled;
  if (!ec) co_return WaitEnd::TimedOut;
  // Cancelled by a set that was cleared again before we looked.
  co_return WaitEnd::Set;
}

asio::awaitable<bool> sleepFor(std::chrono::steady_clock::duration realDelay, const Context& ctx) {
  if (ctx.cancelled()) co_return false;
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, realDelay);
  std::weak_ptr<asio::steady_timer> weak = timer;
  auto registration = ctx.onCancel([weak, executor] {
    asio::post(executor, [weak] {
      if (auto live = weak.lock()) live->cancel();
    });
  });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ctx.cancelled();
}

}  // namespace velmora
