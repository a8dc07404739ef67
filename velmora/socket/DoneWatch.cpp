/*
 * Turns a context's cancellation or deadline into one callback. The timer and the cancel hook both
 * hold the State weakly and end in State::fire, where the first to arrive wins.
 */
#include "velmora/socket/DoneWatch.hpp"

#include <boost/asio/post.hpp>

namespace velmora::socket {

struct DoneWatch::State {
  explicit State(const boost::asio::any_io_executor& executor) : timer(executor) {}
  boost::asio::steady_timer timer;
  std::function<void(std::exception_ptr)> onDone;
  bool fired = false;

  void fire(std::exception_ptr error) {
    if (fired) return;
    // The flag is set and the callback moved out before the call, so a callback that destroys the
    // watch or leads back here finds nothing left to run.
    fired = true;
    auto callback = std::move(onDone);
    onDone = nullptr;
    if (callback) callback(std::move(error));
  }
};

DoneWatch::DoneWatch(const Context& ctx, const boost::asio::any_io_executor& executor,
                     std::function<void(std::exception_ptr)> onDone)
    : state_(std::make_shared<State>(executor)) {
  state_->onDone = std::move(onDone);
  std::weak_ptr<State> weak = state_;
  if (auto deadline = ctx.deadline()) {
    state_->timer.expires_at(*deadline);
    state_->timer.async_wait([weak](boost::system::error_code ec) {
      // A cancelled timer completes with an error, which is not a deadline reached.
      if (ec) return;
      if (auto state = weak.lock()) state->fire(std::make_exception_ptr(ErrDeadlineExceeded));
    });
  }
  registration_ = ctx.onCancel([weak, executor, ctx] {
    boost::asio::post(executor, [weak, ctx] {
      if (auto state = weak.lock()) state->fire(ctx.err());
    });
  });
}

DoneWatch::~DoneWatch() {
  registration_.reset();
  state_->onDone = nullptr;
  state_->fired = true;
  state_->timer.cancel();
}

}  // namespace velmora::socket
