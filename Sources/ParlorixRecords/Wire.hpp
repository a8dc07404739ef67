// The records that cross between the application and the WhatsApp service
// as JSON: the one set the service's client reads them into and the engine
// works with.
//
// Every record is a plain value coded by RecordCoding: one JSON object, the
// key of a field is its name. Required fields must be present and not null
// and are always written; optional fields (std::optional) read as none when
// absent or null and are left out when none; unknown keys are ignored. Int
// fields are strict 64-bit integers, `Bytes` travel as padded standard
// Base64, and times are Unix seconds (std::int64_t). One bad field fails the
// whole record, and a bad element the whole list. The service leaves an
// optional key out when its value is empty text, zero or false, so such
// values arrive as none.
//
// Build records with designated initialisers:
//   Wire::ReplyReference{.id = "3EB0", .sender = "", .text = "See you"}
// and code them with encodeJSON / decodeJSON<Wire::Message> (RecordCoding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix::Wire {

// One linked WhatsApp account (the reply of "accounts").
struct Account {
  // The user part of the account's JID (the phone number's digits); every
  // other service method names the account by it.
  std::string account;
  std::optional<std::string> jid = std::nullopt;
  std::optional<std::string> lid = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  std::optional<std::string> businessName = std::nullopt;
  std::optional<std::string> platform = std::nullopt;
  bool connected = false;
  bool loggedIn = false;

  friend bool operator==(const Account&, const Account&) = default;
};
BOOST_DESCRIBE_STRUCT(Account, (),
                      (account, jid, lid, pushName, businessName, platform, connected, loggedIn))

// One WhatsApp message, as the "messages" event and a send result carry it.
struct Message {
  // The attachment of a message.
  struct Media {
    std::optional<std::string> mimeType = std::nullopt;
    std::optional<std::string> fileName = std::nullopt;
    std::optional<std::int64_t> fileSize = std::nullopt;
    std::optional<std::int64_t> seconds = std::nullopt;
    std::optional<std::int64_t> width = std::nullopt;
    std::optional<std::int64_t> height = std::nullopt;
    // The service's opaque reference to the media, handed back unchanged to
    // "download".
    Bytes raw;

    friend bool operator==(const Media&, const Media&) = default;
  };

  std::string id;
  std::string chat;
  std::string sender;
  // The chat's and sender's addresses as WhatsApp delivered them, present only
  // when they differ from chat and sender (typically LID addresses).
  std::optional<std::string> rawChat = std::nullopt;
  std::optional<std::string> rawSender = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  bool fromMe = false;
  bool isGroup = false;
  // Unix seconds.
  std::int64_t timestamp = 0;
  // "text", "image", "video", "gif", "audio", "voice", "document", "sticker",
  // "location", "contact", "poll", "reaction", "edit" or "revoke".
  std::string kind;
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> quotedId = std::nullopt;
  // The message a reaction, edit or deletion applies to.
  std::optional<std::string> targetId = std::nullopt;
  std::optional<Media> media = std::nullopt;

  // The addresses WhatsApp itself knows the chat and sender by, which is what
  // replies and receipts must name. A present but empty raw address wins.
  const std::string& wireChat() const { return rawChat ? *rawChat : chat; }
  const std::string& wireSender() const { return rawSender ? *rawSender : sender; }

  friend bool operator==(const Message&, const Message&) = default;
};
BOOST_DESCRIBE_STRUCT(Message::Media, (),
                      (mimeType, fileName, fileSize, seconds, width, height, raw))
BOOST_DESCRIBE_STRUCT(Message, (),
                      (id, chat, sender, rawChat, rawSender, pushName, fromMe, isGroup, timestamp,
                       kind, text, quotedId, targetId, media))

// One chat (the "chats" event).
struct Chat {
  std::string jid;
  std::optional<std::string> name = std::nullopt;
  bool isGroup = false;
  // None means nothing was reported, not zero or false.
  std::optional<std::int64_t> unreadCount = std::nullopt;
  std::optional<bool> archived = std::nullopt;

  friend bool operator==(const Chat&, const Chat&) = default;
};
BOOST_DESCRIBE_STRUCT(Chat, (), (jid, name, isGroup, unreadCount, archived))

// One address-book entry (the reply of "contacts").
struct Contact {
  std::string jid;
  // "+" and digits, when the JID maps to a phone number.
  std::optional<std::string> phone = std::nullopt;
  std::optional<std::string> firstName = std::nullopt;
  std::optional<std::string> fullName = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  std::optional<std::string> businessName = std::nullopt;

  friend bool operator==(const Contact&, const Contact&) = default;
};
BOOST_DESCRIBE_STRUCT(Contact, (), (jid, phone, firstName, fullName, pushName, businessName))

// One group (the reply of "groups", and of "group_info" with participants).
struct Group {
  struct Participant {
    std::string jid;
    std::optional<std::string> phone = std::nullopt;
    std::optional<std::string> lid = std::nullopt;
    bool isAdmin = false;
    bool isSuperAdmin = false;
    std::optional<std::string> displayName = std::nullopt;

    friend bool operator==(const Participant&, const Participant&) = default;
  };

  std::string jid;
  // The subject; may be empty.
  std::string name;
  std::optional<std::string> topic = std::nullopt;
  // Unix seconds.
  std::optional<std::int64_t> created = std::nullopt;
  std::optional<std::string> owner = std::nullopt;
  bool isAnnounce = false;
  bool isLocked = false;
  std::int64_t participantCount = 0;
  std::optional<std::vector<Participant>> participants = std::nullopt;

  friend bool operator==(const Group&, const Group&) = default;
};
BOOST_DESCRIBE_STRUCT(Group::Participant, (), (jid, phone, lid, isAdmin, isSuperAdmin, displayName))
BOOST_DESCRIBE_STRUCT(Group, (),
                      (jid, name, topic, created, owner, isAnnounce, isLocked, participantCount,
                       participants))

// The reply of "send_text", "send_media" and "react".
struct SendResult {
  std::string account;
  std::string chat;
  std::string id;
  // Unix seconds.
  std::int64_t timestamp = 0;
  std::optional<Message> message = std::nullopt;

  friend bool operator==(const SendResult&, const SendResult&) = default;
};
BOOST_DESCRIBE_STRUCT(SendResult, (), (account, chat, id, timestamp, message))

// Why a start or a call failed.
struct Failure {
  // Lower snake case ("unknown_account", "not_connected", ...). The service
  // always gives both; a reader has stand-ins for either.
  std::optional<std::string> code = std::nullopt;
  // A sentence for people.
  std::optional<std::string> message = std::nullopt;

  friend bool operator==(const Failure&, const Failure&) = default;
};
BOOST_DESCRIBE_STRUCT(Failure, (), (code, message))

// The reply to a start or a call: its result, or why it failed.
struct Reply {
  // Any JSON value; the call's record.
  std::optional<hublet::JSON> result = std::nullopt;
  std::optional<Failure> error = std::nullopt;
};
BOOST_DESCRIBE_STRUCT(Reply, (), (result, error))

// The reply of "pair_start": the linking session its events name.
struct PairingStarted {
  std::string session;

  friend bool operator==(const PairingStarted&, const PairingStarted&) = default;
};
BOOST_DESCRIBE_STRUCT(PairingStarted, (), (session))

// The reply of "logout".
struct LogoutResult {
  // The service names the account; the application knows it already.
  std::optional<std::string> account = std::nullopt;
  // False when WhatsApp could not be told and only the local session went.
  bool unlinkedOnPhone = false;

  friend bool operator==(const LogoutResult&, const LogoutResult&) = default;
};
BOOST_DESCRIBE_STRUCT(LogoutResult, (), (account, unlinkedOnPhone))

// The reply of "download".
struct DownloadResult {
  // The file written; the application chose it.
  std::optional<std::string> path = std::nullopt;
  std::int64_t size = 0;

  friend bool operator==(const DownloadResult&, const DownloadResult&) = default;
};
BOOST_DESCRIBE_STRUCT(DownloadResult, (), (path, size))

// The message an outgoing one replies to; also kept inside stored scheduled
// sends, so its JSON form is stored data.
struct ReplyReference {
  // The service makes the message a reply only when this is not empty.
  std::string id;
  std::string sender;
  std::string text;

  // Names the sender by the address WhatsApp delivered the message under, not
  // by its normalised phone-number form.
  static ReplyReference quoting(const Message& message) {
    return {message.id, message.wireSender(), message.text.value_or("")};
  }

  friend bool operator==(const ReplyReference&, const ReplyReference&) = default;
};
BOOST_DESCRIBE_STRUCT(ReplyReference, (), (id, sender, text))

// The answer for one phone number (the reply of "resolve").
struct Lookup {
  std::string query;
  std::string jid;
  bool isOnWhatsApp = false;

  friend bool operator==(const Lookup&, const Lookup&) = default;
};
BOOST_DESCRIBE_STRUCT(Lookup, (), (query, jid, isOnWhatsApp))

// One known LID and its phone-number JID (the reply of "phones_for_lids").
struct LIDMapping {
  std::string lid;
  // A JID, not a "+" number.
  std::string phone;

  friend bool operator==(const LIDMapping&, const LIDMapping&) = default;
};
BOOST_DESCRIBE_STRUCT(LIDMapping, (), (lid, phone))

}  // namespace parlorix::Wire
