#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <memory>

#include "velmora/util/Context.hpp"

namespace velmora {

// Makes a context's cancellation reach an Asio operation: when ctx is
// cancelled, `type` is emitted on signal from executor (the strand the
// operation runs on), since a cancellation signal must not be emitted from
// another thread. Bind the operation to signal->slot(). The signal is held
// weakly, so a late cancellation after the operation is gone does nothing.
template <class Executor>
CancelRegistration bindCancellation(
    const Context& ctx, const std::shared_ptr<boost::asio::cancellation_signal>& signal,
    const Executor& executor,
    boost::asio::cancellation_type type = boost::asio::cancellation_type::terminal) {
  std::weak_ptr<boost::asio::cancellation_signal> weak = signal;
  return ctx.onCancel([weak, executor, type] {
    boost::asio::post(executor, [weak, type] {
      if (auto live = weak.lock()) live->emit(type);
    });
  });
}

}  // namespace velmora
