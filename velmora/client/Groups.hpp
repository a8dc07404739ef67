// Groups: the cached facts about a group that sending needs, and the plain
// readers of the server's group and participant nodes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/store/Records.hpp"
#include "velmora/types/Group.hpp"

namespace WAWebProtobufsE2E {
class Message;
}

namespace velmora {

// Where a group's invite codes are turned into links.
inline constexpr std::string_view InviteLinkPrefix = "https://chat.whatsapp.com/";

struct groupMetaCache {
  types::AddressingMode AddressingMode;
  bool CommunityAnnouncementGroup = false;
  bool ReadOnly = false;
  std::vector<types::JID> Members;
  std::vector<types::JID> Admins;

  // Whether the sender may send the message into the group; true on an
  // absent record.
  static bool CanSend(const groupMetaCache* cache, const types::JID& sender,
                      const WAWebProtobufsE2E::Message& message);
};

types::GroupParticipant parseParticipant(binary::AttrUtility& attrs, const binary::Node& node);
// Throws the node's attribute errors.
types::GroupLinkTarget parseGroupLinkTargetNode(const binary::Node& node);
std::pair<std::vector<types::JID>, std::vector<store::LIDMapping>> parseParticipantList(
    const binary::Node& node);

}  // namespace velmora
