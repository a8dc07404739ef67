#include "velmora/client/Client.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace velmora {

using util::errorf;
namespace events = types::events;

events::Message Client::ParseWebMessage(JID chat, const WAWebProtobufsWeb::WebMessageInfo& web) {
  const auto& key = web.key();
  if (chat.IsEmpty()) {
    try {
      chat = types::ParseJID(key.remotejid());
    } catch (...) {
      throw errorf("no chat JID provided and failed to parse remote JID: %w",
                   std::current_exception());
    }
  }
  events::Message message;
  auto& info = message.Info;
  info.Chat = chat;
  info.IsFromMe = key.fromme();
  info.IsGroup = chat.Server == types::GroupServer;
  info.ID = key.id();
  info.PushName = web.pushname();
  info.Timestamp = UnixTime(static_cast<std::int64_t>(web.messagetimestamp()));

  auto parseSender = [&](const std::string& text) {
    try {
      return types::ParseJID(text);
    } catch (...) {
      throw errorf("failed to parse sender of message %s: %v", info.ID, std::current_exception());
    }
  };
  if (info.IsFromMe) {
    if (!web.originalselfauthoruserjidstring().empty()) {
      info.Sender = parseSender(web.originalselfauthoruserjidstring());
    } else {
      JID own = chat.Server == types::LIDServer ? getOwnLID() : getOwnID();
      own = own.ToNonAD();
      if (own.IsEmpty()) throw ErrNotLoggedIn;
      info.Sender = own;
    }
  } else if (chat.Server == types::DefaultUserServer || chat.Server == types::LIDServer ||
             chat.Server == types::NewsletterServer) {
    info.Sender = chat;
  } else if (!web.participant().empty()) {
    info.Sender = parseSender(web.participant());
  } else if (!key.participant().empty()) {
    info.Sender = parseSender(key.participant());
  } else {
    throw Error(util::format("couldn't find sender of message %s", info.ID));
  }

  if (web.has_commentmetadata() && web.commentmetadata().has_commentparentkey()) {
    const auto& parent = web.commentmetadata().commentparentkey();
    info.MsgMetaInfo.ThreadMessageID = parent.id();
    try {
      info.MsgMetaInfo.ThreadMessageSenderJID = types::ParseJID(parent.participant());
    } catch (...) {
      // What the parser made of it stands; a broken thread sender is not an
      // error of the message.
    }
  }

  message.RawMessage = std::make_shared<WAWebProtobufsE2E::Message>(web.message());
  message.SourceWebMsg = std::make_shared<WAWebProtobufsWeb::WebMessageInfo>(web);
  message.UnwrapRaw();
  if (message.Message && message.Message->has_protocolmessage() &&
      message.Message->protocolmessage().type() ==
          WAWebProtobufsE2E::ProtocolMessage_Type_MESSAGE_EDIT) {
    const auto& protocol = message.Message->protocolmessage();
    info.ID = protocol.key().id();
    message.Message = protocol.has_editedmessage()
                          ? std::make_shared<WAWebProtobufsE2E::Message>(protocol.editedmessage())
                          : nullptr;
  }
  return message;
}

}  // namespace velmora
