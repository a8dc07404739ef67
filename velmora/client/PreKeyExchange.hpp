// The client's prekeys on the server: the own ones it counts and uploads
// (a full stock on the first connection, more when the server runs low) and
// the bundles of other devices it fetches to start sessions with them.
//
// Threading: the client's strand, like the Client that owns it. One upload
// runs at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "velmora/client/PreKeys.hpp"
#include "velmora/client/Timing.hpp"
#include "velmora/socket/AsyncLock.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class PreKeyExchange {
 public:
  // Made once the client's executor is set.
  explicit PreKeyExchange(Client& client);

  // Uploads a fresh batch unless one went up within the race window; sets
  // the client's PreKeysUploaded signal after it.
  boost::asio::awaitable<void> uploadPreKeys(Context ctx, bool initialUpload);
  boost::asio::awaitable<std::int64_t> getServerPreKeyCount(Context ctx);
  boost::asio::awaitable<std::map<types::JID, PreKeyResp>> fetchPreKeys(
      Context ctx, std::vector<types::JID> users);
  // Devices whose bundle could not be had are left out (and logged); a
  // device the answer did not mention maps to no bundle.
  boost::asio::awaitable<std::optional<std::map<types::JID, std::optional<PreKeyBundle>>>>
  fetchPreKeysNoError(Context ctx, std::vector<types::JID> users);

 private:
  Client& client_;
  socket::AsyncLock uploadLock_;
  Timing::Steady::time_point lastUpload_{};
  bool uploadedOnce_ = false;
};

}  // namespace velmora
