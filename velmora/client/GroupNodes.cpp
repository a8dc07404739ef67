#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/Groups.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using util::format;

namespace {

std::string bytesText(const Node& node) {
  if (const auto* bytes = node.contentBytes()) return std::string(bytes->begin(), bytes->end());
  return {};
}

// An attribute holding a JID, as it is.
std::optional<JID> jidValue(const Node& node, std::string_view key) {
  auto it = node.Attrs.find(key);
  if (it == node.Attrs.end() || !it->second.jid()) return std::nullopt;
  return *it->second.jid();
}

std::optional<JID> nonEmpty(std::optional<JID> jid) {
  if (jid && jid->IsEmpty()) return std::nullopt;
  return jid;
}

}  // namespace

types::GroupParticipant parseParticipant(binary::AttrUtility& attrs, const Node& node) {
  types::GroupParticipant p;
  const std::string type = attrs.OptionalString("type");
  p.IsAdmin = type == "admin" || type == "superadmin";
  p.IsSuperAdmin = type == "superadmin";
  p.JID = attrs.JID("jid");
  p.DisplayName = attrs.OptionalString("display_name");
  if (p.JID.Server == types::LIDServer) {
    p.LID = p.JID;
    p.PhoneNumber = attrs.OptionalJIDOrEmpty("phone_number");
  } else if (p.JID.Server == types::DefaultUserServer) {
    p.PhoneNumber = p.JID;
    p.LID = attrs.OptionalJIDOrEmpty("lid");
  }
  if (const auto error = attrs.OptionalInt("error"); error != 0) {
    p.Error = error;
    auto [request, found] = node.GetOptionalChildByTag("add_request");
    if (found) {
      auto requestAttrs = request.AttrGetter();
      p.AddRequest = types::GroupParticipantAddRequest{requestAttrs.String("code"),
                                                       requestAttrs.UnixTime("expiration")};
    }
  }
  return p;
}

types::GroupLinkTarget parseGroupLinkTargetNode(const Node& node) {
  auto attrs = node.AttrGetter();
  types::GroupLinkTarget target;
  target.JID = attrs.OptionalJIDOrEmpty("jid");
  if (target.JID.IsEmpty()) target.JID = types::NewJID(attrs.String("id"), types::GroupServer);
  target.Name = attrs.OptionalString("subject");
  target.NameSetAt = attrs.OptionalUnixTime("s_t");
  target.IsDefaultSubGroup = node.GetOptionalChildByTag("default_sub_group").second;
  if (auto failure = attrs.Error()) std::rethrow_exception(failure);
  return target;
}

std::pair<std::vector<JID>, std::vector<store::LIDMapping>> parseParticipantList(const Node& node) {
  std::vector<JID> jids;
  std::vector<store::LIDMapping> pairs;
  for (const Node& child : node.GetChildren()) {
    const auto jid = jidValue(child, "jid");
    if (child.Tag != "participant" || !jid) continue;
    jids.push_back(*jid);
    if (jid->Server == types::LIDServer) {
      if (auto pn = nonEmpty(jidValue(child, "phone_number"))) pairs.push_back({*jid, *pn});
    } else if (jid->Server == types::DefaultUserServer) {
      if (auto lid = nonEmpty(jidValue(child, "lid"))) pairs.push_back({*lid, *jid});
    }
  }
  return {std::move(jids), std::move(pairs)};
}

std::pair<std::shared_ptr<types::GroupInfo>, std::exception_ptr> GroupDirectory::parseGroupNode(
    const Node& node) {
  auto group = std::make_shared<types::GroupInfo>();
  auto attrs = node.AttrGetter();
  group->JID = types::NewJID(attrs.String("id"), types::GroupServer);
  group->OwnerJID = attrs.OptionalJIDOrEmpty("creator");
  group->OwnerPN = attrs.OptionalJIDOrEmpty("creator_pn");
  group->Name = attrs.OptionalString("subject");
  group->NameSetAt = attrs.OptionalUnixTime("s_t");
  group->NameSetBy = attrs.OptionalJIDOrEmpty("s_o");
  group->NameSetByPN = attrs.OptionalJIDOrEmpty("s_o_pn");
  group->GroupCreated = attrs.OptionalUnixTime("creation");
  group->CreatorCountryCode = attrs.OptionalString("creator_country_code");
  group->AnnounceVersionID = attrs.OptionalString("a_v_id");
  group->ParticipantVersionID = attrs.OptionalString("p_v_id");
  group->ParticipantCount = attrs.OptionalInt("size");
  group->AddressingMode = attrs.OptionalString("addressing_mode");

  for (const Node& child : node.GetChildren()) {
    auto childAttrs = child.AttrGetter();
    if (child.Tag == "participant") {
      group->Participants.push_back(parseParticipant(childAttrs, child));
    } else if (child.Tag == "description") {
      auto [body, found] = child.GetOptionalChildByTag("body");
      if (found) {
        group->Topic = bytesText(body);
        group->TopicID = childAttrs.String("id");
        group->TopicSetBy = childAttrs.OptionalJIDOrEmpty("participant");
        group->TopicSetByPN = childAttrs.OptionalJIDOrEmpty("participant_pn");
        group->TopicSetAt = childAttrs.UnixTime("t");
      }
    } else if (child.Tag == "announcement") {
      group->IsAnnounce = true;
    } else if (child.Tag == "locked") {
      group->IsLocked = true;
    } else if (child.Tag == "ephemeral") {
      group->IsEphemeral = true;
      group->DisappearingTimer = static_cast<std::uint32_t>(childAttrs.Uint64("expiration"));
    } else if (child.Tag == "member_add_mode") {
      group->MemberAddMode = bytesText(child);
    } else if (child.Tag == "linked_parent") {
      group->LinkedParentJID = childAttrs.JID("jid");
    } else if (child.Tag == "default_sub_group") {
      group->IsDefaultSubGroup = true;
    } else if (child.Tag == "parent") {
      group->IsParent = true;
      group->DefaultMembershipApprovalMode =
          childAttrs.OptionalString("default_membership_approval_mode");
    } else if (child.Tag == "incognito") {
      group->IsIncognito = true;
    } else if (child.Tag == "membership_approval_mode") {
      group->IsJoinApprovalRequired = true;
    } else if (child.Tag == "suspended") {
      group->Suspended = true;
    } else {
      client_.Log->Debugf("Unknown element in group node %s: %s", group->JID, child.String());
    }
    if (!childAttrs.OK())
      client_.Log->Warnf("Possibly failed to parse %s element in group node: %v", child.Tag,
                         childAttrs.Error());
  }
  return {group, attrs.Error()};
}

asio::awaitable<GroupDirectory::GroupNotification> GroupDirectory::parseGroupCreate(Node node,
                                                                                    Node create) {
  auto [groupNode, found] = create.GetOptionalChildByTag("group");
  if (!found) throw Error("group create notification didn't contain group info");
  auto attrs = node.AttrGetter();
  auto createAttrs = create.AttrGetter();
  events::JoinedGroup joined;
  joined.Reason = createAttrs.OptionalString("reason");
  joined.CreateKey = createAttrs.OptionalString("key");
  joined.Type = createAttrs.OptionalString("type");
  joined.Sender = attrs.OptionalJID("participant");
  joined.SenderPN = attrs.OptionalJID("participant_pn");
  joined.Notify = attrs.OptionalString("notify");
  auto [group, failure] = parseGroupNode(groupNode);
  if (failure) throw Error::wrap("failed to parse group info in create notification", failure);
  if (group->AddressingMode.empty())
    group->AddressingMode = attrs.OptionalString("addressing_mode");
  static_cast<types::GroupInfo&>(joined) = *group;
  auto [pairs, phones] = co_await cacheGroupInfo(group, nullptr);
  co_return GroupNotification{std::move(joined), std::move(pairs), std::move(phones)};
}

std::pair<events::GroupInfo, std::vector<store::LIDMapping>> GroupDirectory::parseGroupChange(
    const Node& node) {
  events::GroupInfo change;
  auto attrs = node.AttrGetter();
  change.JID = attrs.JID("from");
  change.Notify = attrs.OptionalString("notify");
  change.Sender = attrs.OptionalJID("participant");
  change.SenderPN = attrs.OptionalJID("participant_pn");
  change.Timestamp = attrs.UnixTime("t");
  if (auto failure = attrs.Error())
    throw Error::wrap("group change doesn't contain required attributes", failure);

  // Every membership child's pairs are kept: a notification may add some
  // members and promote others, and each names LIDs worth remembering.
  std::vector<store::LIDMapping> pairs;
  auto members = [&](const Node& child, std::vector<JID>& into) {
    auto [jids, childPairs] = parseParticipantList(child);
    into = std::move(jids);
    pairs.insert(pairs.end(), childPairs.begin(), childPairs.end());
  };
  for (const Node& child : node.GetChildren()) {
    auto c = child.AttrGetter();
    const std::string& tag = child.Tag;
    if (tag == "add" || tag == "remove" || tag == "promote" || tag == "demote") {
      change.PrevParticipantVersionID = c.OptionalString("prev_v_id");
      change.ParticipantVersionID = c.OptionalString("v_id");
    }
    if (tag == "add") {
      change.JoinReason = c.OptionalString("reason");
      members(child, change.Join);
    } else if (tag == "remove") {
      members(child, change.Leave);
    } else if (tag == "promote") {
      members(child, change.Promote);
    } else if (tag == "demote") {
      members(child, change.Demote);
    } else if (tag == "locked" || tag == "unlocked") {
      change.Locked = types::GroupLocked{tag == "locked"};
    } else if (tag == "delete") {
      change.Delete = types::GroupDelete{true, c.String("reason")};
    } else if (tag == "subject") {
      types::GroupName name;
      name.Name = c.String("subject");
      name.NameSetAt = c.UnixTime("s_t");
      name.NameSetBy = c.OptionalJIDOrEmpty("s_o");
      name.NameSetByPN = c.OptionalJIDOrEmpty("s_o_pn");
      change.Name = name;
    } else if (tag == "description") {
      types::GroupTopic topic;
      if (child.GetOptionalChildByTag("delete").second) {
        topic.TopicDeleted = true;
      } else {
        auto [body, found] = child.GetOptionalChildByTag("body");
        const auto* bytes = found ? body.contentBytes() : nullptr;
        if (!bytes)
          throw Error(format("group change description has unexpected body: %s",
                             found ? body.String() : Node().String()));
        topic.Topic.assign(bytes->begin(), bytes->end());
      }
      topic.TopicID = c.String("id");
      topic.TopicSetAt = change.Timestamp;
      if (change.Sender) topic.TopicSetBy = *change.Sender;
      change.Topic = topic;
    } else if (tag == "announcement" || tag == "not_announcement") {
      change.Announce = types::GroupAnnounce{tag == "announcement", c.String("v_id")};
    } else if (tag == "invite") {
      change.NewInviteLink = std::string(InviteLinkPrefix) + c.String("code");
    } else if (tag == "ephemeral") {
      change.Ephemeral =
          types::GroupEphemeral{true, static_cast<std::uint32_t>(c.Uint64("expiration"))};
    } else if (tag == "not_ephemeral") {
      change.Ephemeral = types::GroupEphemeral{false, 0};
    } else if (tag == "link" || tag == "unlink") {
      const bool link = tag == "link";
      auto [groupNode, found] = child.GetOptionalChildByTag("group");
      if (!found) throw ElementMissingError("group", link ? "group link" : "group unlink");
      types::GroupLinkChange linkChange;
      linkChange.Type = c.String(link ? "link_type" : "unlink_type");
      if (!link) linkChange.UnlinkReason = c.String("unlink_reason");
      try {
        linkChange.Group = parseGroupLinkTargetNode(groupNode);
      } catch (...) {
        throw Error::wrap(link ? "failed to parse group link node in group change"
                               : "failed to parse group unlink node in group change");
      }
      (link ? change.Link : change.Unlink) = linkChange;
    } else if (tag == "membership_approval_mode") {
      change.MembershipApprovalMode = types::GroupMembershipApprovalMode{true};
    } else if (tag == "suspended") {
      change.Suspended = true;
    } else if (tag == "unsuspended") {
      change.Unsuspended = true;
    } else {
      change.UnknownChanges.push_back(child);
    }
    if (auto failure = c.Error())
      throw Error::wrap(format("group change %s element doesn't contain required attributes", tag),
                        failure);
  }
  return {std::move(change), std::move(pairs)};
}

asio::awaitable<GroupDirectory::GroupNotification> GroupDirectory::parseGroupNotification(
    Node node) {
  const auto children = node.GetChildren();
  if (children.size() == 1 && children[0].Tag == "create")
    co_return co_await parseGroupCreate(node, children[0]);
  auto [change, pairs] = parseGroupChange(node);
  co_await updateGroupParticipantCache(change);
  co_return GroupNotification{std::move(change), std::move(pairs), {}};
}

}  // namespace velmora
