// The client's groups: the group info queries, the cache of what sending to
// a group needs (members, addressing mode), and the reading of group nodes
// and of the server's group notifications into events.
//
// Threading: the client's strand, like the Client that owns it. The cache's
// lock is held across a query that fills it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/GroupCache.hpp"
#include "velmora/client/Groups.hpp"
#include "velmora/store/Records.hpp"
#include "velmora/types/Group.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class GroupDirectory {
 public:
  // Made once the client's executor is set.
  explicit GroupDirectory(Client& client);

  boost::asio::awaitable<std::vector<std::shared_ptr<types::GroupInfo>>> getJoinedGroups(
      Context ctx);
  // 404 and 403 come back as ErrGroupNotFound and ErrNotInGroup, still
  // matching the server's error; a group node with missing attributes as
  // GroupInfoError.
  boost::asio::awaitable<std::shared_ptr<types::GroupInfo>> getGroupInfo(Context ctx,
                                                                         types::JID group);
  // Replaces the group's cache entry; returns the members' LID pairs and
  // redacted phones for the caller to store.
  boost::asio::awaitable<
      std::pair<std::vector<store::LIDMapping>, std::vector<store::RedactedPhoneEntry>>>
  cacheGroupInfo(std::shared_ptr<types::GroupInfo> group, GroupCache::Held* heldCache);
  // A copy of the cached entry, queried (with the cache lock held) on a miss.
  boost::asio::awaitable<groupMetaCache> getCachedGroupData(Context ctx, types::JID group);
  GroupCache& cache() { return cache_; }

  // The group as far as it was read, and the group node's attribute errors.
  std::pair<std::shared_ptr<types::GroupInfo>, std::exception_ptr> parseGroupNode(
      const binary::Node& node);
  struct GroupNotification {
    types::events::Event event;  // JoinedGroup or GroupInfo
    std::vector<store::LIDMapping> pairs;
    std::vector<store::RedactedPhoneEntry> redactedPhones;
  };
  std::pair<types::events::GroupInfo, std::vector<store::LIDMapping>> parseGroupChange(
      const binary::Node& node);
  boost::asio::awaitable<GroupNotification> parseGroupNotification(binary::Node node);

 private:
  boost::asio::awaitable<binary::Node> sendGroupIQ(Context ctx, std::string type, types::JID to,
                                                   binary::Node content);
  // Caches the answer through the caller's lock when one is given, under
  // the cache's own lock otherwise.
  boost::asio::awaitable<std::shared_ptr<types::GroupInfo>> getGroupInfo(
      Context ctx, types::JID group, GroupCache::Held* heldCache);
  boost::asio::awaitable<void> updateGroupParticipantCache(const types::events::GroupInfo& change);
  boost::asio::awaitable<GroupNotification> parseGroupCreate(binary::Node node,
                                                             binary::Node create);

  Client& client_;
  GroupCache cache_;
};

}  // namespace velmora
