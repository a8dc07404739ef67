// Readers of user sync answers: the "list" node a user sync query returns
// in, the records the client keeps out. The answer comes from the server and
// is read as it comes: a child that is not a usable user, or names a user
// that was not asked, is passed over, and of a user's children of one tag
// only the first counts. Pure; any thread. Work is linear in the node, and
// records are built only for the users asked (each device list bounded by
// MaxDevicesPerUser), so a hostile answer cannot make the client hold or
// cache more than the query could legitimately bring back.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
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

// The answer to a phone lookup of the `asked` numbers (as given, with or
// without "+"). A usable user has tag "user" and a JID in "jid" or
// "pn_jid", and is for an asked number: its contact's echo or the user of
// a phone JID among the two is one, a leading "+" aside. Throws velmora::Error when the
// answer holds more usable users than numbers were asked.
PhoneLookupAnswer parsePhoneLookupAnswer(const binary::Node& list,
                                         const std::vector<std::string>& asked);

// The answer to a user info query of the `asked` JIDs. A usable user has
// tag "user" and one of them (without its device) in "jid"; a user named
// again is passed over.
UserInfoAnswers parseUserInfoAnswer(const binary::Node& list, const std::vector<types::JID>& asked);

// One asked user's device list, and its hash: the server's "dhash" for a
// Messenger list, empty otherwise.
struct UserDevices {
  types::JID user;
  std::vector<types::JID> devices;
  std::string hash;
};

// The answer to a device query of the `asked` JIDs: a user sync "list", or
// with `messenger` the "users" of a Messenger device query. A usable user
// has tag "user" and one of them (without its device) in "jid"; a user
// named again is passed over. Throws velmora::Error for a device list past
// MaxDevicesPerUser.
std::vector<UserDevices> parseDevicesAnswer(const binary::Node& list,
                                            const std::vector<types::JID>& asked, bool messenger);

}  // namespace velmora
