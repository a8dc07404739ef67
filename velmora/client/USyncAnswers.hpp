// Readers of user sync answers: the "list" node a user sync query returns
// in, the records the client keeps out. The answer comes from the server and
// is read as it comes: a child that is not a usable user is passed over, and
// of a user's children of one tag only the first counts. Pure; any thread. Work is
// linear in the node, and an answer naming more users than were asked is
// refused before any record is built, so a hostile answer cannot make the
// client hold more than the query could legitimately bring back.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/store/Records.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/User.hpp"

namespace velmora {

// A verified name that was there but could not be read: the answer is still
// used, without it, and the caller says so in its log.
struct UnreadableName {
  types::JID user;
  std::exception_ptr error;
};

// What a phone lookup learned: one response per usable user, in answer order,
// and the LID / phone pairs among them.
struct PhoneLookupAnswer {
  std::vector<types::IsOnWhatsAppResponse> responses;
  std::vector<store::LIDMapping> pairs;
  std::vector<UnreadableName> unreadableNames;
};

// One user of a user info answer. `verified` is the parsed verified name,
// which only updates the stored business name (`info.VerifiedName` stays
// empty, as callers expect).
struct UserInfoAnswer {
  types::JID user;
  types::UserInfo info;
  std::optional<types::VerifiedName> verified;
};

struct UserInfoAnswers {
  std::vector<UserInfoAnswer> users;
  std::vector<store::LIDMapping> pairs;
  std::vector<UnreadableName> unreadableNames;
};

// An attribute value that is a JID, taken as it is: a text that looks like
// one is not parsed.
std::optional<types::JID> jidAttr(const binary::Node& node, std::string_view key);

// The answer to a phone lookup of `asked` numbers. A usable user has tag
// "user" and a JID in "jid" or "pn_jid". Throws velmora::Error when the
// answer holds more usable users than were asked.
PhoneLookupAnswer parsePhoneLookupAnswer(const binary::Node& list, std::size_t asked);

// The answer to a user info query of `asked` JIDs. A usable user has tag
// "user" and a JID in "jid"; a user named again is passed over. Throws
// velmora::Error when the answer holds more distinct users than were asked.
UserInfoAnswers parseUserInfoAnswer(const binary::Node& list, std::size_t asked);

}  // namespace velmora
