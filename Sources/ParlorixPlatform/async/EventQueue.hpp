// A queue with one consumer: producers on any thread put values in without
// ever blocking; the consumer awaits them in arrival order until the queue is
// finished and empty. Unbounded, dropping nothing, or keeping only the newest
// unread value. A waiting consumer resumes on its own executor, never inside
// a producer's call: producers may hold their own locks.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ParlorixPlatform/async/Resumption.hpp"

namespace parlorix {

template <class T>
class EventQueue {
 public:
  using Handler = Resumption<std::optional<T>>;
  enum class Buffering { unbounded, newest };

  explicit EventQueue(Buffering buffering = Buffering::unbounded) : buffering_(buffering) {}

  // The producer end. The queue finishes when the last one is dropped, so a
  // consumer never waits for values no one can put in any more.
  class Producer {
   public:
    explicit Producer(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    ~Producer() { queue_->finish(); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    void push(T value) const { queue_->push(std::move(value)); }
    void finish() const { queue_->finish(); }

   private:
    std::shared_ptr<EventQueue> queue_;
  };

  // Any thread. A value put in after finish() is dropped.
  void push(T value) {
    Handler waiter;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      if (!waiter_) {
        if (buffering_ == Buffering::newest) items_.clear();
        items_.push_back(std::move(value));
        return;
      }
      waiter = std::move(waiter_);
    }
    std::move(waiter).resume(std::optional<T>(std::move(value)));
  }

  // Any thread. The consumer gets what is queued, then none.
  void finish() {
    Handler waiter;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      if (!waiter_) return;
      waiter = std::move(waiter_);
    }
    std::move(waiter).resume(std::optional<T>());
  }

  bool isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // The next value, or none once the queue is finished and empty. One
  // consumer at a time; it resumes on its own executor.
  template <class Token>
  auto next(Token&& token) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) {
          std::optional<T> ready;
          {
            std::lock_guard lock(mutex_);
            if (items_.empty() && !finished_) {
              waiter_ = Handler(std::move(handler));
              return;
            }
            if (!items_.empty()) {
              ready = std::move(items_.front());
              items_.pop_front();
            }
          }
          Handler(std::move(handler)).resume(std::move(ready));
        },
        token);
  }

  boost::asio::awaitable<std::optional<T>> next() {
    co_return co_await next(boost::asio::use_awaitable);
  }

 private:
  Buffering buffering_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool finished_ = false;
  Handler waiter_;
};

}  // namespace parlorix
