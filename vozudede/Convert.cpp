#include "vozudede/Convert.hpp"

#include <charconv>
#include <set>

#include "velmora/util/Base64.hpp"
#include "vozudede/Bridge.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace vozudede {

namespace E2E = WAWebProtobufsE2E;
namespace types = velmora::types;
using hublet::JSON;
using hublet::JSONObject;

namespace {

constexpr int protocolRevoke = 0;
constexpr int protocolEdit = 14;

void setText(JSONObject& object, const char* key, const std::string& value) {
  if (!value.empty()) object.set(key, value);
}
void setNumber(JSONObject& object, const char* key, std::uint64_t value) {
  if (value != 0) object.set(key, static_cast<double>(value));
}

// A message holding only the given submessage, as the download reference.
template <class Sub>
JSON mediaReference(const Sub& sub, Sub* (E2E::Message::*field)()) {
  E2E::Message holder;
  *(holder.*field)() = sub;
  std::string bytes;
  if (!holder.SerializeToString(&bytes) || bytes.empty()) return JSON(nullptr);
  return JSON(velmora::util::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// What a media record says of its file, zero and empty meaning absent.
struct MediaFields {
  std::string mimeType;
  std::string fileName;
  std::uint64_t fileSize = 0;
  std::uint32_t seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

JSONObject mediaRecord(const MediaFields& fields, JSON raw) {
  JSONObject media;
  setText(media, "mimeType", fields.mimeType);
  setText(media, "fileName", fields.fileName);
  setNumber(media, "fileSize", fields.fileSize);
  setNumber(media, "seconds", fields.seconds);
  setNumber(media, "width", fields.width);
  setNumber(media, "height", fields.height);
  media.set("raw", std::move(raw));
  return media;
}

std::string quotedOf(const E2E::ContextInfo& context) {
  return context.stanzaid();
}

std::string fixed6(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string describePlace(const std::string& name, const std::string& detail, double latitude,
                          double longitude) {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += " \u2014 ";
    text += part;
  };
  if (!name.empty()) add(name);
  if (!detail.empty()) add(detail);
  add(fixed6(latitude) + "," + fixed6(longitude));
  return text;
}

std::string plainText(const E2E::Message* content) {
  if (!content) return {};
  if (!content->conversation().empty()) return content->conversation();
  if (content->has_extendedtextmessage()) return content->extendedtextmessage().text();
  if (content->has_imagemessage()) return content->imagemessage().caption();
  if (content->has_videomessage()) return content->videomessage().caption();
  if (content->has_documentmessage()) return content->documentmessage().caption();
  return {};
}

std::optional<JSONObject> fillContent(const MessageHead& head, const E2E::Message* content) {
  if (!content) return std::nullopt;
  std::string kind, text, quotedID, targetID;
  std::optional<JSONObject> media;
  const E2E::Message& m = *content;
  if (m.has_protocolmessage()) {
    const auto& protocol = m.protocolmessage();
    if (protocol.has_type() && protocol.type() == protocolEdit) {
      kind = "edit";
      text = plainText(protocol.has_editedmessage() ? &protocol.editedmessage() : nullptr);
    } else if (!protocol.has_type() || protocol.type() == protocolRevoke) {
      kind = "revoke";
    } else {
      return std::nullopt;
    }
    targetID = protocol.key().id();
  } else if (m.has_reactionmessage()) {
    kind = "reaction";
    text = m.reactionmessage().text();
    targetID = m.reactionmessage().key().id();
  } else if (!m.conversation().empty()) {
    kind = "text";
    text = m.conversation();
  } else if (m.has_extendedtextmessage()) {
    const auto& sub = m.extendedtextmessage();
    kind = "text";
    text = sub.text();
    quotedID = quotedOf(sub.contextinfo());
  } else if (m.has_imagemessage()) {
    const auto& sub = m.imagemessage();
    kind = "image";
    text = sub.caption();
    quotedID = quotedOf(sub.contextinfo());
    media = mediaRecord({sub.mimetype(), "", sub.filelength(), 0, sub.width(), sub.height()},
                        mediaReference(sub, &E2E::Message::mutable_imagemessage));
  } else if (m.has_videomessage()) {
    const auto& sub = m.videomessage();
    kind = sub.gifplayback() ? "gif" : "video";
    text = sub.caption();
    quotedID = quotedOf(sub.contextinfo());
    media = mediaRecord(
        {sub.mimetype(), "", sub.filelength(), sub.seconds(), sub.width(), sub.height()},
        mediaReference(sub, &E2E::Message::mutable_videomessage));
  } else if (m.has_audiomessage()) {
    const auto& sub = m.audiomessage();
    kind = sub.ptt() ? "voice" : "audio";
    quotedID = quotedOf(sub.contextinfo());
    media = mediaRecord({sub.mimetype(), "", sub.filelength(), sub.seconds(), 0, 0},
                        mediaReference(sub, &E2E::Message::mutable_audiomessage));
  } else if (m.has_documentmessage()) {
    const auto& sub = m.documentmessage();
    kind = "document";
    text = sub.caption();
    quotedID = quotedOf(sub.contextinfo());
    media = mediaRecord({sub.mimetype(), sub.filename().empty() ? sub.title() : sub.filename(),
                         sub.filelength(), 0, 0, 0},
                        mediaReference(sub, &E2E::Message::mutable_documentmessage));
  } else if (m.has_stickermessage()) {
    const auto& sub = m.stickermessage();
    kind = "sticker";
    quotedID = quotedOf(sub.contextinfo());
    media = mediaRecord({sub.mimetype(), "", sub.filelength(), 0, sub.width(), sub.height()},
                        mediaReference(sub, &E2E::Message::mutable_stickermessage));
  } else if (m.has_locationmessage()) {
    const auto& sub = m.locationmessage();
    kind = "location";
    text = describePlace(sub.name(), sub.address(), sub.degreeslatitude(), sub.degreeslongitude());
  } else if (m.has_livelocationmessage()) {
    const auto& sub = m.livelocationmessage();
    kind = "location";
    text = describePlace("Live location", sub.caption(), sub.degreeslatitude(),
                         sub.degreeslongitude());
  } else if (m.has_contactmessage()) {
    kind = "contact";
    text = m.contactmessage().displayname() + "\n" + m.contactmessage().vcard();
  } else if (m.has_contactsarraymessage()) {
    kind = "contact";
    for (int i = 0; i < m.contactsarraymessage().contacts_size(); ++i) {
      if (i > 0) text += ", ";
      text += m.contactsarraymessage().contacts(i).displayname();
    }
  } else if (m.has_pollcreationmessage() || m.has_pollcreationmessagev2() ||
             m.has_pollcreationmessagev3()) {
    const auto& poll = m.has_pollcreationmessage()     ? m.pollcreationmessage()
                       : m.has_pollcreationmessagev2() ? m.pollcreationmessagev2()
                                                       : m.pollcreationmessagev3();
    kind = "poll";
    text = poll.name();
    for (const auto& option : poll.options())
      text += "\n\u2022 " + option.optionname();
    quotedID = quotedOf(poll.contextinfo());
  } else {
    return std::nullopt;
  }

  JSONObject record;
  record.set("id", head.id);
  record.set("chat", head.chat);
  record.set("sender", head.sender);
  if (!head.rawChat.empty() && head.rawChat != head.chat) record.set("rawChat", head.rawChat);
  if (!head.rawSender.empty() && head.rawSender != head.sender)
    record.set("rawSender", head.rawSender);
  setText(record, "pushName", head.pushName);
  record.set("fromMe", head.fromMe);
  record.set("isGroup", head.isGroup);
  record.set("timestamp", static_cast<double>(head.timestamp));
  record.set("kind", kind);
  setText(record, "text", text);
  setText(record, "quotedId", quotedID);
  setText(record, "targetId", targetID);
  if (media) record.set("media", std::move(*media));
  return record;
}

std::optional<JSONObject> convertMessage(const Context& ctx, Account& account,
                                         const types::events::Message& event) {
  const auto& info = event.Info;
  if (info.Chat.Server == types::BroadcastServer && info.Chat.User == "status") return std::nullopt;
  if (info.Chat.Server == types::NewsletterServer) return std::nullopt;
  const JID& alternate = info.IsFromMe ? info.RecipientAlt : info.SenderAlt;
  JID chat = info.IsGroup ? info.Chat : pnFor(ctx, account, info.Chat, alternate);
  JID sender = pnFor(ctx, account, info.Sender, info.SenderAlt);
  MessageHead head;
  head.id = info.ID;
  head.chat = chat.String();
  head.sender = sender.String();
  head.rawChat = info.Chat.ToNonAD().String();
  head.rawSender = info.Sender.ToNonAD().String();
  head.pushName = info.PushName;
  head.fromMe = info.IsFromMe;
  head.isGroup = info.IsGroup;
  head.timestamp = velmora::Unix(info.Timestamp);
  return fillContent(head, event.Message.get());
}

namespace {

std::optional<JID> parsed(const std::string& text) {
  try {
    return types::ParseJID(text);
  } catch (...) {
    return std::nullopt;
  }
}

JID onUserServer(JID jid) {
  if (jid.Server == types::LegacyUserServer) jid.Server = std::string(types::DefaultUserServer);
  return jid;
}

}  // namespace

std::vector<velmora::store::LIDMapping> historyMappings(
    const WAWebProtobufsHistorySync::HistorySync& payload) {
  std::vector<velmora::store::LIDMapping> result;
  std::set<std::string> taken;
  auto offer = [&](const std::string& lidText, const std::string& pnText) {
    auto lid = parsed(lidText);
    auto pn = parsed(pnText);
    if (!lid || !pn || lid->Server != types::LIDServer) return;
    JID phone = onUserServer(*pn);
    if (phone.Server != types::DefaultUserServer) return;
    if (!taken.insert(lid->ADString()).second) return;
    JID pnJID;
    pnJID.User = phone.User;
    pnJID.Integrator = phone.Integrator;
    pnJID.Server = std::string(types::DefaultUserServer);
    result.push_back({lid->ToNonAD(), pnJID});
  };
  for (const auto& mapping : payload.phonenumbertolidmappings())
    offer(mapping.lidjid(), mapping.pnjid());
  for (const auto& conversation : payload.conversations())
    offer(conversation.lidjid().empty() ? conversation.id() : conversation.lidjid(),
          conversation.pnjid());
  return result;
}

std::string syncTypeName(int value) {
  static const char* const names[] = {
      "INITIAL_BOOTSTRAP", "INITIAL_STATUS_V3", "FULL",     "RECENT",
      "PUSH_NAME",         "NON_BLOCKING_DATA", "ON_DEMAND"};
  if (value >= 0 && value < 7) return names[value];
  return std::to_string(value);
}

JSONObject chatInfo(const std::string& jid, const std::string& name, bool isGroup,
                    std::uint32_t unreadCount, bool archived) {
  JSONObject chat;
  chat.set("jid", jid);
  setText(chat, "name", name);
  chat.set("isGroup", isGroup);
  setNumber(chat, "unreadCount", unreadCount);
  if (archived) chat.set("archived", true);
  return chat;
}

JSONObject describeGroup(const types::GroupInfo& group, bool participants) {
  JSONObject entry;
  entry.set("jid", group.JID.String());
  entry.set("name", group.Name);
  setText(entry, "topic", group.Topic);
  if (!velmora::IsZero(group.GroupCreated) && velmora::Unix(group.GroupCreated) != 0)
    entry.set("created", static_cast<double>(velmora::Unix(group.GroupCreated)));
  if (!group.OwnerPN.IsEmpty())
    entry.set("owner", group.OwnerPN.String());
  else if (!group.OwnerJID.IsEmpty())
    entry.set("owner", group.OwnerJID.String());
  entry.set("isAnnounce", group.IsAnnounce);
  entry.set("isLocked", group.IsLocked);
  entry.set("participantCount", static_cast<double>(group.Participants.size()));
  if (participants && !group.Participants.empty()) {
    JSON::Array members;
    for (const auto& member : group.Participants) {
      JSONObject one;
      one.set("jid",
              member.PhoneNumber.IsEmpty() ? member.JID.String() : member.PhoneNumber.String());
      if (!member.PhoneNumber.IsEmpty()) one.set("phone", "+" + member.PhoneNumber.User);
      if (!member.LID.IsEmpty()) one.set("lid", member.LID.String());
      one.set("isAdmin", member.IsAdmin);
      one.set("isSuperAdmin", member.IsSuperAdmin);
      setText(one, "displayName", member.DisplayName);
      members.push_back(JSON(std::move(one)));
    }
    entry.set("participants", JSON(std::move(members)));
  }
  return entry;
}

}  // namespace vozudede
