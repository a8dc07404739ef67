/*
 * Turns WhatsApp messages, history payloads and group descriptions into the application's records.
 * For a message, convertMessage settles the addresses through pnFor and builds a head, which
 * fillContent completes from the body or drops when the kind is not reported. Empty texts, zero
 * counts and oversized numbers are filtered on the way by small helpers that the chat and group
 * records use too. Nothing is remembered between calls.
 */
#include "vozudede/Convert.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "vozudede/Bridge.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace vozudede {

namespace E2E = WAWebProtobufsE2E;
namespace types = velmora::types;

namespace {

// Zero is also what an unset protobuf type reads as, so fillContent has to ask has_type() as well
// as compare.
constexpr int protocolRevoke = 0;
constexpr int protocolEdit = 14;

// A message holding only the given submessage, as the download reference.
template <class Sub>
Bytes mediaReference(const Sub& sub, Sub* (E2E::Message::*field)()) {
  // The bytes parse back as a whole E2E::Message with one submessage set, so they carry their own
  // media kind.
  E2E::Message holder;
  *(holder.*field)() = sub;
  std::string bytes;
  // A submessage that cannot be serialized gives empty bytes instead of an exception, so the rest
  // of the record survives.
  if (!holder.SerializeToString(&bytes)) return {};
  return Bytes(bytes.begin(), bytes.end());
}

// What a media record says of its file, zero and empty meaning absent.
struct MediaFields {
  // Filled by position in fillContent: swapping seconds, width and height there would still
  // compile.
  std::string mimeType;
  std::string fileName;
  std::uint64_t fileSize = 0;
  std::uint32_t seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Only fileSize can be dropped for being too large; the 32-bit fields are dropped for zero alone.
Wire::Message::Media mediaRecord(const MediaFields& fields, Bytes raw) {
  return {.mimeType = unlessEmpty(fields.mimeType),
          .fileName = unlessEmpty(fields.fileName),
          .fileSize = unlessZero(fields.fileSize),
          .seconds = unlessZero(fields.seconds),
          .width = unlessZero(fields.width),
          .height = unlessZero(fields.height),
          .raw = std::move(raw)};
}

// An unset context reads as protobuf's default instance, so no quote means an empty id, never a
// null access.
std::string quotedOf(const E2E::ContextInfo& context) {
  return context.stanzaid();
}

// std::to_chars writes a point in every locale: 52.5 becomes 52.500000.
std::string fixed6(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> unlessEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> unlessEmpty(std::string&& text) {
  if (text.empty()) return std::nullopt;
  return std::move(text);
}

namespace {

// The largest integer every JSON number holds exactly.
constexpr std::int64_t largestExact = std::int64_t{1} << 53;

}  // namespace

// The range is checked while the value is still unsigned, so a huge one cannot turn negative in
// the cast. 9007199254740992 (2^53) is kept; one more is left out.
std::optional<std::int64_t> unlessZero(std::uint64_t value) {
  if (value == 0 || value > static_cast<std::uint64_t>(largestExact)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Zero stays zero here, unlike in unlessZero.
std::int64_t exactSeconds(std::int64_t seconds) {
  return std::clamp(seconds, -largestExact, largestExact);
}

std::string describePlace(const std::string& name, const std::string& detail, double latitude,
                          double longitude) {
  std::string text;
  // The separator goes in only before a second or later part. Name "Cafe", no detail and 1.5, 2
  // give "Cafe — 1.500000,2.000000".
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += " \u2014 ";
    text += part;
  };
  if (!name.empty()) add(name);
  if (!detail.empty()) add(detail);
  add(fixed6(latitude) + "," + fixed6(longitude));
  return text;
}

// fillContent reads the new wording of an edit through this. Kinds without a caption or text, such
// as audio, give an empty string, as does null.
std::string plainText(const E2E::Message* content) {
  if (!content) return {};
  if (!content->conversation().empty()) return content->conversation();
  if (content->has_extendedtextmessage()) return content->extendedtextmessage().text();
  if (content->has_imagemessage()) return content->imagemessage().caption();
  if (content->has_videomessage()) return content->videomessage().caption();
  if (content->has_documentmessage()) return content->documentmessage().caption();
  return {};
}

// The first matching branch decides the kind, so content with several submessages is reported
// once, under the earliest. Each branch fills only the locals that apply to it; the head is
// touched at the end.
std::optional<Wire::Message> fillContent(Wire::Message head, const E2E::Message* content) {
  if (!content) return std::nullopt;
  std::string kind, text, quotedID, targetID;
  std::optional<Wire::Message::Media> media;
  const E2E::Message& m = *content;
  if (m.has_protocolmessage()) {
    const auto& protocol = m.protocolmessage();
    if (protocol.has_type() && protocol.type() == protocolEdit) {
      kind = "edit";
      // An edit that lacks its edited message is still reported, with its target but no text.
      text = plainText(protocol.has_editedmessage() ? &protocol.editedmessage() : nullptr);
    } else if (!protocol.has_type() || protocol.type() == protocolRevoke) {
      kind = "revoke";
    } else {
      // Other protocol messages are not reported at all.
      return std::nullopt;
    }
    targetID = protocol.key().id();
  } else if (m.has_reactionmessage()) {
    kind = "reaction";
    // WhatsApp takes a reaction back by sending an empty one, so a record with a target and no
    // text is a removal.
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
    // A GIF travels as a video with a playback flag, so its media reference is still a video
    // message.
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
    // The title stands in for a missing file name; with both empty the name is left out.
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
    // The newline is written even if the name or card is empty, so a single contact's text is
    // never left out.
    text = m.contactmessage().displayname() + "\n" + m.contactmessage().vcard();
  } else if (m.has_contactsarraymessage()) {
    kind = "contact";
    // Several contacts give only their names, without cards: "Ann, Bo".
    for (int i = 0; i < m.contactsarraymessage().contacts_size(); ++i) {
      if (i > 0) text += ", ";
      text += m.contactsarraymessage().contacts(i).displayname();
    }
  } else if (m.has_pollcreationmessage() || m.has_pollcreationmessagev2() ||
             m.has_pollcreationmessagev3()) {
    // The three fields share one type, so the reference binds to whichever is set without copying
    // the poll.
    const auto& poll = m.has_pollcreationmessage()     ? m.pollcreationmessage()
                       : m.has_pollcreationmessagev2() ? m.pollcreationmessagev2()
                                                       : m.pollcreationmessagev3();
    kind = "poll";
    text = poll.name();
    // A poll "Lunch?" with options Pizza and Soup becomes three lines, the last two starting with
    // a bullet.
    for (const auto& option : poll.options())
      text += "\n\u2022 " + option.optionname();
    quotedID = quotedOf(poll.contextinfo());
  } else {
    return std::nullopt;
  }

  // These five fields replace whatever the head held, and strings no branch filled become absent.
  head.kind = std::move(kind);
  head.text = unlessEmpty(std::move(text));
  head.quotedId = unlessEmpty(std::move(quotedID));
  head.targetId = unlessEmpty(std::move(targetID));
  head.media = std::move(media);
  return head;
}

std::optional<Wire::Message> convertMessage(const Context& ctx, Account& account,
                                            const types::events::Message& event) {
  const auto& info = event.Info;
  // Only the status feed is dropped here; other broadcast chats go on.
  if (info.Chat.Server == types::BroadcastServer && info.Chat.User == "status") return std::nullopt;
  if (info.Chat.Server == types::NewsletterServer) return std::nullopt;
  // In a one-to-one chat the chat address is the other person: the recipient of our own message,
  // the sender of an incoming one. The alternate must belong to that same person.
  const JID& alternate = info.IsFromMe ? info.RecipientAlt : info.SenderAlt;
  // A group's address stands for no single person, so it is not looked up as a phone.
  JID chat = info.IsGroup ? info.Chat : pnFor(ctx, account, info.Chat, alternate);
  JID sender = pnFor(ctx, account, info.Sender, info.SenderAlt);
  Wire::Message head;
  head.id = info.ID;
  head.chat = chat.String();
  head.sender = sender.String();
  // The addresses WhatsApp delivered under, only where they differ. An
  // address equal to the known one writes the same text, so most messages
  // write no second text for either.
  auto delivered = [](const JID& raw, const JID& known,
                      const std::string& knownText) -> std::optional<std::string> {
    // Comparing the JIDs first avoids writing a second text for most messages; the text comparison
    // then catches unequal JIDs that read alike.
    if (raw == known) return std::nullopt;
    std::string text = raw.String();
    if (text.empty() || text == knownText) return std::nullopt;
    return text;
  };
  // ToNonAD comes first so that a mere device number does not count as a difference. A chat
  // delivered as 123@lid and resolved to a phone JID keeps "123@lid" here.
  head.rawChat = delivered(info.Chat.ToNonAD(), chat, head.chat);
  head.rawSender = delivered(info.Sender.ToNonAD(), sender, head.sender);
  head.pushName = unlessEmpty(info.PushName);
  head.fromMe = info.IsFromMe;
  head.isGroup = info.IsGroup;
  head.timestamp = exactSeconds(velmora::Unix(info.Timestamp));
  // A null message ends as nothing in fillContent.
  return fillContent(std::move(head), event.Message.get());
}

namespace {

// A malformed address costs only its own pair, not the whole payload.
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
    // Insertion comes after the other checks, so a rejected pair does not claim the LID and a
    // later good one can still be taken.
    if (!taken.insert(lid->ADString()).second) return;
    JID pnJID;
    // Agent and device are not copied, so the mapping names the person rather than one device.
    pnJID.User = phone.User;
    pnJID.Integrator = phone.Integrator;
    pnJID.Server = std::string(types::DefaultUserServer);
    result.push_back({lid->ToNonAD(), pnJID});
  };
  // The explicit table goes first and therefore wins over pairs found on conversations.
  for (const auto& mapping : payload.phonenumbertolidmappings())
    offer(mapping.lidjid(), mapping.pnjid());
  // Without a LID field the conversation's own id is tried; offer refuses it unless it is on the
  // LID server.
  for (const auto& conversation : payload.conversations())
    offer(conversation.lidjid().empty() ? conversation.id() : conversation.lidjid(),
          conversation.pnjid());
  return result;
}

std::string syncTypeName(int value) {
  // The position is the type's number, so the order must not change: 2 gives "FULL", 7 gives "7".
  static const char* const names[] = {
      "INITIAL_BOOTSTRAP", "INITIAL_STATUS_V3", "FULL",     "RECENT",
      "PUSH_NAME",         "NON_BLOCKING_DATA", "ON_DEMAND"};
  if (value >= 0 && value < 7) return names[value];
  return std::to_string(value);
}

Wire::Chat chatInfo(const std::string& jid, const std::string& name, bool isGroup,
                    std::uint32_t unreadCount, bool archived) {
  // A chat that is not archived leaves the field out rather than writing false.
  return {.jid = jid,
          .name = unlessEmpty(name),
          .isGroup = isGroup,
          .unreadCount = unlessZero(unreadCount),
          .archived = archived ? std::optional(true) : std::nullopt};
}

Wire::Group describeGroup(const types::GroupInfo& group, bool participants) {
  Wire::Group entry;
  entry.jid = group.JID.String();
  entry.name = group.Name;
  entry.topic = unlessEmpty(group.Topic);
  // Both an unset time and Unix second 0 mean no known creation time.
  if (!velmora::IsZero(group.GroupCreated) && velmora::Unix(group.GroupCreated) != 0)
    entry.created = exactSeconds(velmora::Unix(group.GroupCreated));
  // The owner's phone address is preferred over the general one.
  if (!group.OwnerPN.IsEmpty())
    entry.owner = group.OwnerPN.String();
  else if (!group.OwnerJID.IsEmpty())
    entry.owner = group.OwnerJID.String();
  entry.isAnnounce = group.IsAnnounce;
  entry.isLocked = group.IsLocked;
  // The count is written even when the member list is not asked for.
  entry.participantCount = static_cast<std::int64_t>(group.Participants.size());
  if (participants && !group.Participants.empty()) {
    auto& members = entry.participants.emplace();
    for (const auto& member : group.Participants) {
      Wire::Group::Participant& one = members.emplace_back();
      // The phone address is preferred here too, while the LID keeps its own field.
      one.jid = member.PhoneNumber.IsEmpty() ? member.JID.String() : member.PhoneNumber.String();
      if (!member.PhoneNumber.IsEmpty()) one.phone = "+" + member.PhoneNumber.User;
      if (!member.LID.IsEmpty()) one.lid = member.LID.String();
      one.isAdmin = member.IsAdmin;
      one.isSuperAdmin = member.IsSuperAdmin;
      one.displayName = unlessEmpty(member.DisplayName);
    }
  }
  return entry;
}

}  // namespace vozudede
