// The ring of messages the client sent last, kept so that a retry receipt
// for one of them can be answered without the store.
//
// Threading: the client's strand. It owns the last RecentMessagesSize
// messages, keyed by chat and id; adding one more forgets the oldest.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "velmora/types/JID.hpp"

namespace WAWebProtobufsE2E {
class Message;
}
namespace WAMsgApplication {
class MessageApplication;
}

namespace velmora {

// A message remembered for retries: exactly one of the two is set.
struct RecentMessage {
  std::shared_ptr<const WAWebProtobufsE2E::Message> wa;
  std::shared_ptr<const WAMsgApplication::MessageApplication> fb;
  bool IsEmpty() const { return !wa && !fb; }
};

struct recentMessageKey {
  types::JID To;
  std::string ID;
  auto operator<=>(const recentMessageKey&) const = default;
};

inline constexpr std::size_t RecentMessagesSize = 256;

class RecentMessages {
 public:
  void add(recentMessageKey key, RecentMessage message) {
    recentMessageKey& slot = order_[next_];
    if (!slot.ID.empty()) messages_.erase(slot);
    messages_[key] = std::move(message);
    slot = std::move(key);
    next_ = (next_ + 1) % RecentMessagesSize;
  }
  // Empty when the message is not among the last ones sent.
  RecentMessage get(const types::JID& to, const std::string& id) const {
    auto it = messages_.find(recentMessageKey{to, id});
    return it == messages_.end() ? RecentMessage{} : it->second;
  }

 private:
  std::map<recentMessageKey, RecentMessage> messages_;
  // The keys in the order they came; next_ is the oldest once it is full.
  std::array<recentMessageKey, RecentMessagesSize> order_;
  std::size_t next_ = 0;
};

}  // namespace velmora
