// A suspended operation's completion handler together with the executor it
// must resume on, so that whichever thread decides the outcome can hand it
// over without running the waiting code itself.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <type_traits>
#include <utility>

namespace parlorix {

template <class... Args>
class Resumption {
 public:
  Resumption() = default;

  template <class Handler>
  requires(!std::is_same_v<std::decay_t<Handler>, Resumption>) explicit Resumption(Handler handler)
      : executor_(boost::asio::get_associated_executor(handler, boost::asio::system_executor())),
        handler_(std::move(handler)) {}

  Resumption(Resumption&&) noexcept = default;
  // By swapping: Boost 1.81's any_completion_handler move assignment wraps
  // the source in a new handler instead of taking it over.
  Resumption& operator=(Resumption&& other) noexcept {
    Resumption taken(std::move(other));
    std::swap(executor_, taken.executor_);
    handler_.swap(taken.handler_);
    return *this;
  }

  explicit operator bool() const { return static_cast<bool>(handler_); }

  // Posts the handler with the values to its executor; never runs it inline.
  void resume(Args... args) && {
    boost::asio::post(executor_,
                      [handler = std::move(handler_), ... args = std::move(args)]() mutable {
                        std::move(handler)(std::move(args)...);
                      });
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::any_completion_handler<void(Args...)> handler_;
};

}  // namespace parlorix
