// The media connection the chat server last gave: the hosts and the token
// every upload and download uses, until its TTL runs out.
//
// Threading: the client's strand. It owns the connection and the lock that
// a refresh holds across its query, so that tasks that come meanwhile wait
// for that answer instead of asking again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "velmora/client/Media.hpp"
#include "velmora/client/Timing.hpp"
#include "velmora/socket/AsyncLock.hpp"

namespace velmora {

class MediaConnCache {
 public:
  using Query = std::function<boost::asio::awaitable<std::shared_ptr<const MediaConn>>()>;

  MediaConnCache(const boost::asio::any_io_executor& executor, std::shared_ptr<Timing> timing)
      : lock_(executor), timing_(std::move(timing)) {}

  // The cached connection, or the query's answer when there is none, it
  // expired or force is set. A failed query leaves none cached.
  boost::asio::awaitable<std::shared_ptr<const MediaConn>> refresh(bool force, Query query) {
    co_await lock_.lock();
    socket::AsyncLock::Guard guard(lock_);
    const bool expired =
        conn_ && timing_->wallNow() > conn_->FetchedAt + std::chrono::seconds(conn_->TTL);
    if (!conn_ || force || expired) {
      conn_.reset();
      conn_ = co_await query();
    }
    co_return conn_;
  }
  // Null when none is cached.
  const std::shared_ptr<const MediaConn>& current() const { return conn_; }
  // A connection known without a query (tests point the client at their
  // media hosts with it).
  void set(std::shared_ptr<const MediaConn> conn) { conn_ = std::move(conn); }

 private:
  socket::AsyncLock lock_;
  std::shared_ptr<Timing> timing_;
  std::shared_ptr<const MediaConn> conn_;
};

}  // namespace velmora
