#include "vozudede/tests/FakeAccount.hpp"

#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace vozudede::testing {

// The history entry as a received message of that chat: the sender is the
// chat itself outside groups, else the entry's participant.
velmora::types::events::Message FakeAccount::parseWebMessage(
    JID chat, const WAWebProtobufsWeb::WebMessageInfo& entry) {
  if (entry.key().id().empty()) throw velmora::Error("couldn't find sender of message");
  velmora::types::events::Message message;
  message.Info.Chat = chat;
  message.Info.IsFromMe = entry.key().fromme();
  message.Info.IsGroup = chat.Server == velmora::types::GroupServer;
  message.Info.ID = entry.key().id();
  message.Info.PushName = entry.pushname();
  message.Info.Timestamp = velmora::UnixTime(static_cast<std::int64_t>(entry.messagetimestamp()));
  if (message.Info.IsFromMe) {
    message.Info.Sender = id ? id->ToNonAD() : JID();
  } else if (!message.Info.IsGroup) {
    message.Info.Sender = chat;
  } else {
    message.Info.Sender = ParseJID(entry.participant());
  }
  message.RawMessage = std::make_shared<WAWebProtobufsE2E::Message>(entry.message());
  message.Message = message.RawMessage;
  return message;
}

}  // namespace vozudede::testing
