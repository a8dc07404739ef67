#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/util/Time.hpp"

namespace velmora::types {

using GroupMemberAddMode = std::string;
using GroupLinkChangeType = std::string;
using GroupUnlinkReason = std::string;

struct GroupName {
  std::string Name;
  Time NameSetAt;
  JID NameSetBy;
  JID NameSetByPN;
  bool operator==(const GroupName&) const = default;
};

struct GroupTopic {
  std::string Topic;
  std::string TopicID;
  Time TopicSetAt;
  JID TopicSetBy;
  JID TopicSetByPN;
  bool TopicDeleted = false;
  bool operator==(const GroupTopic&) const = default;
};

struct GroupLocked {
  bool IsLocked = false;
  bool operator==(const GroupLocked&) const = default;
};

struct GroupAnnounce {
  bool IsAnnounce = false;
  std::string AnnounceVersionID;
  bool operator==(const GroupAnnounce&) const = default;
};

struct GroupEphemeral {
  bool IsEphemeral = false;
  std::uint32_t DisappearingTimer = 0;  // seconds
  bool operator==(const GroupEphemeral&) const = default;
};

struct GroupIncognito {
  bool IsIncognito = false;
  bool operator==(const GroupIncognito&) const = default;
};

struct GroupParent {
  bool IsParent = false;
  std::string DefaultMembershipApprovalMode;
  bool operator==(const GroupParent&) const = default;
};

struct GroupLinkedParent {
  JID LinkedParentJID;
  bool operator==(const GroupLinkedParent&) const = default;
};

struct GroupIsDefaultSub {
  bool IsDefaultSubGroup = false;
  bool operator==(const GroupIsDefaultSub&) const = default;
};

struct GroupMembershipApprovalMode {
  bool IsJoinApprovalRequired = false;
  bool operator==(const GroupMembershipApprovalMode&) const = default;
};

struct GroupParticipantAddRequest {
  std::string Code;
  Time Expiration;
  bool operator==(const GroupParticipantAddRequest&) const = default;
};

struct GroupParticipant {
  types::JID JID;
  types::JID PhoneNumber;
  types::JID LID;
  bool IsAdmin = false;
  bool IsSuperAdmin = false;
  std::string DisplayName;
  std::int64_t Error = 0;
  std::optional<GroupParticipantAddRequest> AddRequest;
  bool operator==(const GroupParticipant&) const = default;
};

// A group's metadata; the embedded parts' fields are its own.
struct GroupInfo : GroupName,
                   GroupTopic,
                   GroupLocked,
                   GroupAnnounce,
                   GroupEphemeral,
                   GroupIncognito,
                   GroupParent,
                   GroupLinkedParent,
                   GroupIsDefaultSub,
                   GroupMembershipApprovalMode {
  types::JID JID;
  types::JID OwnerJID;
  types::JID OwnerPN;
  types::AddressingMode AddressingMode;
  Time GroupCreated;
  std::string CreatorCountryCode;
  std::string ParticipantVersionID;
  std::vector<GroupParticipant> Participants;
  std::int64_t ParticipantCount = 0;
  types::GroupMemberAddMode MemberAddMode;
  bool Suspended = false;
  bool operator==(const GroupInfo&) const = default;
};

struct GroupDelete {
  bool Deleted = false;
  std::string DeleteReason;
  bool operator==(const GroupDelete&) const = default;
};

struct GroupLinkTarget : GroupName, GroupIsDefaultSub {
  types::JID JID;
  bool operator==(const GroupLinkTarget&) const = default;
};

struct GroupLinkChange {
  GroupLinkChangeType Type;
  GroupUnlinkReason UnlinkReason;
  GroupLinkTarget Group;
  bool operator==(const GroupLinkChange&) const = default;
};

}  // namespace velmora::types
