#include "velmora/client/Groups.hpp"

#include <algorithm>

#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using binary::AttrMap;
using binary::NodeList;

namespace {

// Exactly equal: user, agent, device, integrator and server.
bool sameJID(const JID& a, const JID& b) {
  return a == b;
}

void appendUnique(std::vector<JID>& list, const JID& jid) {
  if (std::none_of(list.begin(), list.end(), [&](const JID& j) { return sameJID(j, jid); }))
    list.push_back(jid);
}

void removeFirst(std::vector<JID>& list, const JID& jid) {
  auto it = std::find_if(list.begin(), list.end(), [&](const JID& j) { return sameJID(j, jid); });
  if (it != list.end()) list.erase(it);
}

}  // namespace

bool groupMetaCache::CanSend(const groupMetaCache* cache, const JID& sender,
                             const WAWebProtobufsE2E::Message& message) {
  if (!cache || !cache->ReadOnly) return true;
  // Reactions, votes and replies to admin posts are allowed in announcement
  // groups; only new posts are reserved to admins.
  if (message.has_pollupdatemessage() || message.has_reactionmessage() ||
      message.has_encreactionmessage() || message.has_enceventresponsemessage() ||
      message.has_questionresponsemessage() || message.has_commentmessage() ||
      message.has_enccommentmessage())
    return true;
  const JID plain = sender.ToNonAD();
  return std::any_of(cache->Admins.begin(), cache->Admins.end(),
                     [&](const JID& admin) { return sameJID(admin, plain); });
}

GroupDirectory::GroupDirectory(Client& client) : client_(client), cache_(client.executor()) {}

asio::awaitable<Node> GroupDirectory::sendGroupIQ(Context ctx, std::string type, JID to,
                                                  Node content) {
  InfoQuery query;
  query.Namespace = "w:g2";
  query.Type = std::move(type);
  query.To = std::move(to);
  query.Content = NodeList{std::move(content)};
  co_return co_await client_.infoQueries().sendIQ(ctx, std::move(query));
}

asio::awaitable<std::vector<std::shared_ptr<types::GroupInfo>>> GroupDirectory::getJoinedGroups(
    Context ctx) {
  Node participating("participating", AttrMap{},
                     NodeList{Node("participants"), Node("description")});
  const Node answer =
      co_await sendGroupIQ(ctx, "get", types::GroupServerJID, std::move(participating));
  auto [groups, found] = answer.GetOptionalChildByTag("groups");
  if (!found) throw ElementMissingError("groups", "response to group list query");
  std::vector<std::shared_ptr<types::GroupInfo>> result;
  std::vector<store::LIDMapping> pairs;
  std::vector<store::RedactedPhoneEntry> phones;
  for (const Node& child : groups.GetChildren()) {
    if (child.Tag != "group") {
      client_.Log->Debugf("Unexpected child in group list response: %s", child.String());
      continue;
    }
    auto [group, failure] = parseGroupNode(child);
    if (failure) client_.Log->Warnf("Error parsing group %s: %v", group->JID, failure);
    auto [groupPairs, groupPhones] = co_await cacheGroupInfo(group, nullptr);
    pairs.insert(pairs.end(), groupPairs.begin(), groupPairs.end());
    phones.insert(phones.end(), groupPhones.begin(), groupPhones.end());
    result.push_back(std::move(group));
  }
  try {
    client_.Store->LIDs->PutManyLIDMappings(ctx, pairs);
  } catch (...) {
    client_.Log->Warnf("Failed to store LID mappings from joined groups: %v",
                       std::current_exception());
  }
  if (client_.Store->Contacts) {
    try {
      client_.Store->Contacts->PutManyRedactedPhones(ctx, phones);
    } catch (...) {
      client_.Log->Warnf("Failed to store redacted phones from joined groups: %v",
                         std::current_exception());
    }
  }
  co_return result;
}

asio::awaitable<std::shared_ptr<types::GroupInfo>> GroupDirectory::getGroupInfo(Context ctx,
                                                                                JID group) {
  co_return co_await getGroupInfo(ctx, std::move(group), nullptr);
}

asio::awaitable<std::shared_ptr<types::GroupInfo>> GroupDirectory::getGroupInfo(
    Context ctx, JID jid, GroupCache::Held* heldCache) {
  Node query("query", AttrMap{{"request", "interactive"}});
  Node answer;
  try {
    answer = co_await sendGroupIQ(ctx, "get", jid, std::move(query));
  } catch (const IQError& iq) {
    if (iq.is(ErrIQNotFound)) throw WrappedIQError(ErrGroupNotFound, iq);
    if (iq.is(ErrIQForbidden)) throw WrappedIQError(ErrNotInGroup, iq);
    throw;
  }
  auto [groupNode, found] = answer.GetOptionalChildByTag("group");
  if (!found) throw ElementMissingError("group", "response to group info query");
  auto [group, parseFailure] = parseGroupNode(groupNode);
  if (parseFailure) throw GroupInfoError(group, parseFailure);
  auto [pairs, phones] = co_await cacheGroupInfo(group, heldCache);
  try {
    client_.Store->LIDs->PutManyLIDMappings(ctx, pairs);
  } catch (...) {
    client_.Log->Warnf("Failed to store LID mappings for members of %s: %v", jid,
                       std::current_exception());
  }
  if (client_.Store->Contacts) {
    try {
      client_.Store->Contacts->PutManyRedactedPhones(ctx, phones);
    } catch (...) {
      client_.Log->Warnf("Failed to store redacted phones for members of %s: %v", jid,
                         std::current_exception());
    }
  }
  co_return group;
}

asio::awaitable<std::pair<std::vector<store::LIDMapping>, std::vector<store::RedactedPhoneEntry>>>
GroupDirectory::cacheGroupInfo(std::shared_ptr<types::GroupInfo> group,
                               GroupCache::Held* heldCache) {
  groupMetaCache entry;
  std::vector<store::LIDMapping> pairs;
  std::vector<store::RedactedPhoneEntry> phones;
  pairs.reserve(group->Participants.size());
  for (const auto& p : group->Participants) {
    entry.Members.push_back(p.JID);
    if (p.IsAdmin || p.IsSuperAdmin) entry.Admins.push_back(p.JID);
    if (!p.LID.IsEmpty() && !p.PhoneNumber.IsEmpty())
      pairs.push_back({p.LID, p.PhoneNumber});
    else
      pairs.push_back({});
    if (!p.DisplayName.empty() && !p.LID.IsEmpty()) phones.push_back({p.LID, p.DisplayName});
  }
  entry.AddressingMode = group->AddressingMode;
  entry.ReadOnly = group->IsAnnounce;
  entry.CommunityAnnouncementGroup = group->IsAnnounce && group->IsDefaultSubGroup;
  if (heldCache) {
    heldCache->put(group->JID, std::move(entry));
  } else {
    auto cache = co_await cache_.lock();
    cache.put(group->JID, std::move(entry));
  }
  co_return std::make_pair(std::move(pairs), std::move(phones));
}

asio::awaitable<groupMetaCache> GroupDirectory::getCachedGroupData(Context ctx, JID jid) {
  auto cache = co_await cache_.lock();
  if (const groupMetaCache* found = cache.find(jid)) co_return *found;
  co_await getGroupInfo(ctx, jid, &cache);
  co_return cache.entries().at(jid);
}

asio::awaitable<void> GroupDirectory::updateGroupParticipantCache(const events::GroupInfo& change) {
  if (change.Join.empty() && change.Leave.empty() && change.Promote.empty() &&
      change.Demote.empty() && !change.Announce)
    co_return;
  auto cache = co_await cache_.lock();
  groupMetaCache* found = cache.find(change.JID);
  if (!found) co_return;
  groupMetaCache& entry = *found;
  if (change.Announce) entry.ReadOnly = change.Announce->IsAnnounce;
  for (const JID& jid : change.Join)
    appendUnique(entry.Members, jid);
  for (const JID& jid : change.Leave) {
    removeFirst(entry.Members, jid);
    removeFirst(entry.Admins, jid);
  }
  for (const JID& jid : change.Promote)
    appendUnique(entry.Admins, jid);
  for (const JID& jid : change.Demote)
    removeFirst(entry.Admins, jid);
}

}  // namespace velmora
