// The engine's small values around session handles: the identity of a chat,
// how handle tokens are made, checked and digested, the record kept for each
// handle, and how long a handle may stay idle.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ParlorixCore/Account.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// One chat: which linked account ("+" and digits) and which WhatsApp chat.
// No normalisation is applied to either part. Keys order by account, then JID,
// byte by byte, so maps and sets of chats need no comparator of their own; the
// constructor is explicit so that two loose strings never become a chat
// unannounced.
struct ChatKey {
  Account account;
  std::string jid;

  ChatKey() = default;
  explicit ChatKey(Account account, std::string jid)
      : account(std::move(account)), jid(std::move(jid)) {}

  friend bool operator==(const ChatKey&, const ChatKey&) = default;
  friend std::strong_ordering operator<=>(const ChatKey&, const ChatKey&) = default;
};
BOOST_DESCRIBE_STRUCT(ChatKey, (), (account, jid))

// Session tokens: "w_" and 22 characters of `alphabet`, about 131 bits of
// randomness. A token is handed out once and never stored; only its digest is.
class HandleToken {
 public:
  HandleToken() = delete;

  static constexpr std::size_t length = 24;

  // Digits, then upper-case, then lower-case letters.
  static std::string_view alphabet();

  // A new token from the system's secure random source. Throws
  // std::system_error when that source fails.
  static std::string make();

  // "w_", exactly 24 characters, and every character after the first two in
  // `alphabet`.
  static bool isWellFormed(std::string_view text);

  // The SHA-256 of the token's UTF-8 bytes as 64 lower-case hex digits: the
  // only form under which a token is kept.
  static std::string digest(std::string_view token);
};

// How long a handle may stay idle before it ends; the cases in the order of
// the settings picker. Coded as its raw value, which is the case's name.
enum class IdleLimit { hour, day, week, month, never };
BOOST_DESCRIBE_ENUM(IdleLimit, hour, day, week, month, never)

std::string_view title(IdleLimit limit);
// The limit in seconds; none for `never`.
std::optional<double> seconds(IdleLimit limit);
// Whether a handle last used at `lastUsed` has idled past the limit by `now`:
// strictly longer than the limit's seconds. Idle for exactly the limit is
// still accepted; `never` never ends a handle.
bool idledPast(IdleLimit limit, Date lastUsed, Date now);

// Everything the engine keeps about one session handle. Its JSON form is the
// text of the store's handle table.
struct HandleRecord {
  // "h" and a decimal number: the public name of the handle, never the token.
  std::string id;
  std::optional<std::string> purpose;
  std::optional<std::string> name;
  // The AI app the session was created from, when known.
  std::optional<std::string> client;
  Date createdAt;
  // The last accepted use.
  Date lastUsed;
  bool madeByPerson = false;
  // When present, the only chats the session may ever reach; an empty list
  // reaches none, which is not the same as no limit.
  std::optional<std::vector<ChatKey>> limitedTo;
  // Chats the person has let this session read.
  std::vector<ChatKey> allowedChats;
  // The session's own rules; each takes the place of the person's default for
  // its action.
  std::map<Action, ActionRule> rules;

  // For decoding only.
  HandleRecord() = default;
  // A new record: no name, last used at creation.
  HandleRecord(std::string id, std::optional<std::string> purpose,
               std::optional<std::string> client, Date createdAt, bool madeByPerson,
               std::optional<std::vector<ChatKey>> limitedTo, std::vector<ChatKey> allowedChats,
               std::map<Action, ActionRule> rules);

  // The first non-empty of name, purpose and client, else "Agent chat " and
  // the id. Text made of spaces counts as present.
  std::string label() const;

  friend bool operator==(const HandleRecord&, const HandleRecord&) = default;
};
BOOST_DESCRIBE_STRUCT(HandleRecord, (),
                      (id, purpose, name, client, createdAt, lastUsed, madeByPerson, limitedTo,
                       allowedChats, rules))

}  // namespace parlorix

template <>
struct std::hash<parlorix::ChatKey> {
  std::size_t operator()(const parlorix::ChatKey& key) const noexcept;
};
