// A map whose entries are reached only while its lock is held, and whose
// lock may be held across suspensions: a lookup, the server query that fills
// a miss and the write of its answer are one step for the other tasks.
//
// Threading: used on the client's strand. It owns the entries and the lock;
// a Held is the proof of the lock and the only way to the entries.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <utility>

#include "velmora/socket/AsyncLock.hpp"

namespace velmora {

template <class Key, class Value>
class LockedMap {
 public:
  explicit LockedMap(const boost::asio::any_io_executor& executor) : lock_(executor) {}
  LockedMap(const LockedMap&) = delete;
  LockedMap& operator=(const LockedMap&) = delete;

  // The lock, let go when the last Held it moved into is destroyed, and the
  // entries while it is held.
  class Held {
   public:
    Held(Held&& other) noexcept : map_(std::exchange(other.map_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (map_) map_->lock_.unlock();
    }

    // Null when the key has no entry; valid until that entry is erased.
    Value* find(const Key& key) const {
      auto it = map_->entries_.find(key);
      return it == map_->entries_.end() ? nullptr : &it->second;
    }
    void put(const Key& key, Value value) { map_->entries_.insert_or_assign(key, std::move(value)); }
    void erase(const Key& key) { map_->entries_.erase(key); }
    void clear() { map_->entries_.clear(); }
    std::size_t size() const { return map_->entries_.size(); }
    const std::map<Key, Value>& entries() const { return map_->entries_; }

   private:
    friend class LockedMap;
    explicit Held(LockedMap& map) : map_(&map) {}
    LockedMap* map_;
  };

  // Waits until no other Held of this map is alive.
  boost::asio::awaitable<Held> lock() {
    co_await lock_.lock();
    co_return Held(*this);
  }
  // A copy of the entries, taken under the lock.
  boost::asio::awaitable<std::map<Key, Value>> snapshot() {
    auto held = co_await lock();
    co_return held.entries();
  }

 private:
  socket::AsyncLock lock_;
  std::map<Key, Value> entries_;
};

}  // namespace velmora
