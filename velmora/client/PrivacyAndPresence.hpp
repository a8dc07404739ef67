// The client's privacy settings and the presence of others: the settings
// fetched from the server and cached, their change notifications, and the
// presence nodes turned into events.
//
// Threading: the client's strand, like the Client that owns it. The cached
// settings are replaced whole, never changed in place.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "velmora/binary/Node.hpp"
#include "velmora/types/User.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class PrivacyAndPresence {
 public:
  explicit PrivacyAndPresence(Client& client);

  boost::asio::awaitable<types::PrivacySettings> tryFetchPrivacySettings(Context ctx,
                                                                         bool ignoreCache);
  // Empty settings on any failure, and in Messenger mode.
  boost::asio::awaitable<types::PrivacySettings> getPrivacySettings(Context ctx);
  boost::asio::awaitable<void> handlePrivacySettingsNotification(Context ctx, binary::Node privacy);
  boost::asio::awaitable<void> handlePresence(Context ctx, binary::Node node);

 private:
  // Sets the categories the node names in settings; the event has their
  // changed flags.
  static types::events::PrivacySettings parsePrivacySettings(const binary::Node& node,
                                                             types::PrivacySettings& settings);

  Client& client_;
  std::shared_ptr<const types::PrivacySettings> settingsCache_;
};

}  // namespace velmora
