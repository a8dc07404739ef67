// What a reader beside the strand makes from one of the store's lists kept
// between reads (`Store::chatSet`, `chatNames`, `contactList`), kept in turn
// while the store hands out the same list: the same list gives the same
// value, so it is made again only once the list's rows changed.
//
// Safe from any thread; made outside the lock, so a reader never waits for
// another's making.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace parlorix {

template <class Key, class Source, class Value>
class KeptBeside {
 public:
  // The value kept for `key` when it was made from `source`, else the one
  // `make(*source)` gives, kept in its place.
  template <class Make>
  std::shared_ptr<const Value> get(const Key& key, std::shared_ptr<const Source> source,
                                   Make&& make) {
    {
      std::lock_guard lock(mutex_);
      auto found = kept_.find(key);
      if (found != kept_.end() && found->second.first == source) return found->second.second;
    }
    std::shared_ptr<const Value> value = make(*source);
    std::lock_guard lock(mutex_);
    kept_.insert_or_assign(key, std::make_pair(std::move(source), value));
    return value;
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::pair<std::shared_ptr<const Source>, std::shared_ptr<const Value>>> kept_;
};

}  // namespace parlorix
