// A first-in, first-out queue between producers on any thread and one
// coroutine that awaits its items. Unbounded, or keeping only the newest
// unread item. Ends once finished and drained.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace hublet {

template <class T>
class EventQueue {
 public:
  enum class Buffering { unbounded, newest };

  explicit EventQueue(Buffering buffering = Buffering::unbounded) : buffering_(buffering) {}

  // Ignored once finished.
  void push(T item) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    if (waiter_) {
      auto waiter = std::move(*waiter_);
      waiter_.reset();
      lock.unlock();
      deliver(std::move(waiter), std::move(item));
      return;
    }
    if (buffering_ == Buffering::newest) items_.clear();
    items_.push_back(std::move(item));
  }

  void finish() {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (waiter_) {
      auto waiter = std::move(*waiter_);
      waiter_.reset();
      lock.unlock();
      deliver(std::move(waiter), std::nullopt);
    }
  }

  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // The next item, or nothing once finished and drained. One waiter at a time.
  boost::asio::awaitable<std::optional<T>> next() {
    auto initiation = [this](auto handler) {
      std::unique_lock lock(mutex_);
      if (!items_.empty() || finished_) {
        std::optional<T> item;
        if (!items_.empty()) {
          item.emplace(std::move(items_.front()));
          items_.pop_front();
        }
        lock.unlock();
        Waiter waiter(std::move(handler));
        deliver(std::move(waiter), std::move(item));
        return;
      }
      waiter_.emplace(std::move(handler));
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(std::optional<T>)>(
        std::move(initiation), boost::asio::use_awaitable);
  }

 private:
  struct Waiter {
    template <class Handler>
    explicit Waiter(Handler handler)
        : executor(boost::asio::get_associated_executor(handler)),
          busy(boost::asio::make_work_guard(executor)),
          handler(std::move(handler)) {}
    boost::asio::any_io_executor executor;
    boost::asio::executor_work_guard<boost::asio::any_io_executor> busy;
    boost::asio::any_completion_handler<void(std::optional<T>)> handler;
  };

  // Never runs the waiting coroutine inline: producers may hold their own
  // locks or run on other threads.
  static void deliver(Waiter waiter, std::optional<T> item) {
    auto executor = waiter.executor;
    boost::asio::post(executor, [waiter = std::move(waiter), item = std::move(item)]() mutable {
      std::move(waiter.handler)(std::move(item));
    });
  }

  Buffering buffering_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::optional<Waiter> waiter_;
  bool finished_ = false;
};

}  // namespace hublet
