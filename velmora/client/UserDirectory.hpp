// The client's directory of users: the user sync queries (who is on
// WhatsApp, profiles, device lists with their cache), the push and business
// names learned from messages and history, and the status broadcast's
// privacy and recipients.
//
// Threading: the client's strand, like the Client that owns it. The
// device-list lock is held across the queries that fill the cache.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/client/DeviceCache.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/types/User.hpp"
#include "velmora/util/Context.hpp"

namespace WAWebProtobufsHistorySync {
class Pushname;
}

namespace velmora {

class Client;
using binary::Node;
using types::JID;

class UserDirectory {
 public:
  // Made once the client's executor is set.
  explicit UserDirectory(Client& client);

  // The answer's "list" node. Throws "unknown user server '%s'" before
  // sending anything when a JID is on a server users are not on.
  boost::asio::awaitable<Node> usync(Context ctx, std::vector<JID> jids, std::string mode,
                                     std::string context, std::vector<Node> query,
                                     std::vector<usyncOptions> extra = {});
  // Throws IsOnWhatsAppError (carrying the whole list) when only storing the
  // learned LID pairs failed.
  boost::asio::awaitable<std::vector<types::IsOnWhatsAppResponse>> isOnWhatsApp(
      Context ctx, std::vector<std::string> phones);
  boost::asio::awaitable<std::map<JID, types::UserInfo>> getUserInfo(Context ctx,
                                                                     std::vector<JID> jids);
  // Holds the device-list lock across its queries; served from the cache
  // where it has a non-empty list.
  boost::asio::awaitable<std::vector<JID>> getUserDevices(Context ctx, std::vector<JID> jids);
  DeviceCache& devicesCache() { return devicesCache_; }

  // Stored under the account of the user (device dropped), also for the
  // alternate JID; a change is dispatched as PushName.
  boost::asio::awaitable<void> updatePushName(Context ctx, JID user, JID alt,
                                              std::optional<types::MessageInfo> message,
                                              std::string name);
  // Stored under the user JID as given; a change is dispatched as
  // BusinessName.
  boost::asio::awaitable<void> updateBusinessName(Context ctx, JID user, JID alt,
                                                  std::optional<types::MessageInfo> message,
                                                  std::string name);
  void handleHistoricalPushNames(const Context& ctx,
                                 const std::vector<WAWebProtobufsHistorySync::Pushname>& names);

  // The entry in force first; DefaultStatusPrivacy when the server has none.
  boost::asio::awaitable<std::vector<types::StatusPrivacy>> getStatusPrivacy(Context ctx);
  // Only the status broadcast is supported; the own account is always in.
  boost::asio::awaitable<std::vector<JID>> getBroadcastListParticipants(Context ctx, JID broadcast);

 private:
  boost::asio::awaitable<Node> getFBIDDevicesInternal(Context ctx, std::vector<JID> jids);
  // Fills the cache through the caller's lock.
  boost::asio::awaitable<std::vector<JID>> getFBIDDevices(Context ctx, std::vector<JID> jids,
                                                          DeviceCache::Held& cache);
  boost::asio::awaitable<std::vector<JID>> getStatusBroadcastRecipients(Context ctx);

  Client& client_;
  DeviceCache devicesCache_;
};

}  // namespace velmora
