// The client's handling of the server's "notification" nodes: device lists,
// prekey counts and identity changes, pictures, the blocklist, app-state
// and group changes, account sync, privacy tokens, newsletters, mex and
// status updates; each is acknowledged once handled. Kinds that belong to
// another part (linking, media retries) are passed on to it.
//
// Threading: the client's strand, like the Client that owns it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/types/Newsletter.hpp"
#include "velmora/types/User.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class Notifications {
 public:
  explicit Notifications(Client& client) : client_(client) {}

  // The handler of "notification" nodes.
  boost::asio::awaitable<void> handleNotification(Context ctx, binary::Node node);

  boost::asio::awaitable<void> handleEncryptNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handleDeviceNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handleFBDeviceNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handleOwnDevicesNotification(Context ctx, types::JID from,
                                                            binary::Node devices);
  void handlePictureNotification(const Context& ctx, const binary::Node& node);
  void handleBlocklist(const Context& ctx, const binary::Node& node);
  // False when it stopped because the connection was lost.
  boost::asio::awaitable<bool> handleAppStateNotification(Context ctx, binary::Node node);
  // True when an event handler reported failure.
  boost::asio::awaitable<bool> handleGroupNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handleAccountSyncNotification(Context ctx, binary::Node node);
  void handlePrivacyTokenNotification(const Context& ctx, const binary::Node& node);
  void handleNewsletterNotification(const Context& ctx, const binary::Node& node);
  void handleMexNotification(const Context& ctx, const binary::Node& node);
  void handleStatusNotification(const Context& ctx, const binary::Node& node);
  std::vector<types::NewsletterMessage> parseNewsletterMessages(const binary::Node& node);

 private:
  Client& client_;
};

}  // namespace velmora
