/*
 * Holds plain records about users, contacts, chats, calls and privacy settings, with no logic
 * beyond comparison. Most compare member by member through a defaulted operator==. The two that
 * hold a VerifiedName do not, because that type defines no equality. The call records also serve
 * as bases of the call events.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/util/Time.hpp"

namespace velmora::types {

struct IsOnWhatsAppResponse {
  std::string Query;
  // The type is qualified because the member takes the name JID within this struct; PhoneNumber
  // below needs the prefix for the same reason.
  types::JID JID;
  bool IsIn = false;
  types::JID PhoneNumber;
  std::optional<types::VerifiedName> VerifiedName;
};

struct UserInfo {
  std::optional<types::VerifiedName> VerifiedName;
  std::string Status;
  std::string PictureID;
  std::vector<JID> Devices;
  JID LID;  // empty when the server gave none
};

struct ContactInfo {
  bool Found = false;
  std::string FirstName;
  std::string FullName;
  std::string PushName;
  std::string BusinessName;
  std::string RedactedPhone;
  bool operator==(const ContactInfo&) const = default;
};

// Found takes part in the comparison, so default settings that were found differ from settings
// that were not.
struct LocalChatSettings {
  bool Found = false;
  Time MutedUntil;
  bool Pinned = false;
  bool Archived = false;
  bool operator==(const LocalChatSettings&) const = default;
};

struct BasicCallMeta {
  JID From;
  Time Timestamp;
  JID CallCreator;
  JID CallCreatorAlt;
  std::string CallID;
  JID GroupJID;
  bool operator==(const BasicCallMeta&) const = default;
};

// Kept apart from BasicCallMeta so that a call event can have the basic data without the remote
// side's platform and version.
struct CallRemoteMeta {
  std::string RemotePlatform;
  std::string RemoteVersion;
  bool operator==(const CallRemoteMeta&) const = default;
};

using PrivacySetting = std::string;

// events::PrivacySettings keeps one changed flag for each member here, so a new setting needs a
// flag there as well.
struct PrivacySettings {
  PrivacySetting GroupAdd;
  PrivacySetting LastSeen;
  PrivacySetting Status;
  PrivacySetting Profile;
  PrivacySetting ReadReceipts;
  PrivacySetting CallAdd;
  PrivacySetting Online;
  PrivacySetting Messages;
  PrivacySetting Defense;
  PrivacySetting Stickers;
  bool operator==(const PrivacySettings&) const = default;
};

using StatusPrivacyType = std::string;

struct StatusPrivacy {
  StatusPrivacyType Type;
  // Equality depends on the order of the list: the same JIDs in another order compare as
  // different.
  std::vector<JID> List;
  bool IsDefault = false;
  bool operator==(const StatusPrivacy&) const = default;
};

// Typing state in a chat and its medium.
using ChatPresence = std::string;
using ChatPresenceMedia = std::string;

}  // namespace velmora::types
