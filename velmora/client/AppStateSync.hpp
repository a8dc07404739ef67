// The client's app-state sync: fetching collections from the server and
// applying their patches, turning the mutations into store updates and
// events, asking the own devices for missing keys, and installing the
// recovery snapshots they send.
//
// Threading: the client's strand, like the Client that owns it. One fetch
// (or recovery) runs at a time; the lock is held across the server's round
// trips and let go before the collected events are dispatched.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/appstate/Hash.hpp"
#include "velmora/appstate/Keys.hpp"
#include "velmora/binary/Node.hpp"
#include "velmora/client/AppStateLimits.hpp"
#include "velmora/socket/AsyncLock.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Context.hpp"

namespace WAWebProtobufsE2E {
class PeerDataOperationRequestResponseMessage_PeerDataOperationResult;
}
namespace WAWebProtobufsServerSync {
class ExternalBlobReference;
}
namespace velmora::appstate {
struct PatchList;
struct Mutation;
class Processor;
}  // namespace velmora::appstate

namespace velmora {

class Client;

class AppStateSync {
 public:
  // Made once the client's store and log are set.
  explicit AppStateSync(Client& client);
  ~AppStateSync();

  // Fetches the collection and dispatches its events after the lock is let
  // go; the events collected before a failure are dispatched too.
  boost::asio::awaitable<void> fetch(Context ctx, appstate::WAPatchName name, bool fullSync,
                                     bool onlyIfNotSynced);
  // Installs a recovery snapshot the own phone sent. False only when an
  // event handler reported failure.
  boost::asio::awaitable<bool> handleRecovery(
      Context ctx, std::string requestID,
      std::vector<
          WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage_PeerDataOperationResult>
          results);
  // Asks the own devices for the keys; failures are only logged.
  boost::asio::awaitable<void> requestKeys(Context ctx, std::vector<binary::Bytes> keyIDs);
  // Whether this client ever asked for the key (lower-case hex).
  bool askedForKey(const std::string& keyHex) const { return keyRequests_.asked(keyHex); }

  // The store updates of one mutation, and the event it stands for (none
  // for a removal or a kind that has no event).
  std::optional<types::events::Event> applyMutation(const Context& ctx,
                                                    const appstate::WAPatchName& name,
                                                    bool fullSync,
                                                    const appstate::Mutation& mutation);

 private:
  // The events collected; they are also returned, through the fetch error,
  // when a later step failed.
  boost::asio::awaitable<std::vector<types::events::Event>> fetchLocked(Context ctx,
                                                                        appstate::WAPatchName name,
                                                                        bool fullSync,
                                                                        bool onlyIfNotSynced);
  boost::asio::awaitable<appstate::PatchList> fetchPatches(Context ctx, appstate::WAPatchName name,
                                                           std::uint64_t fromVersion,
                                                           bool snapshot);
  boost::asio::awaitable<binary::Bytes> downloadExternalBlob(
      Context ctx, WAWebProtobufsServerSync::ExternalBlobReference ref);
  appstate::HashState applyPatches(const Context& ctx, const appstate::WAPatchName& name,
                                   const appstate::PatchList& list, bool fullSync,
                                   std::vector<types::events::Event>* events,
                                   appstate::HashState state);
  void collectEvents(const Context& ctx, const appstate::WAPatchName& name,
                     std::vector<appstate::Mutation> mutations, bool fullSync,
                     std::vector<types::events::Event>* events);
  boost::asio::awaitable<void> requestMissingKeys(Context ctx, appstate::PatchList list);

  Client& client_;
  std::shared_ptr<appstate::Processor> processor_;
  socket::AsyncLock syncLock_;
  AppStateBackoff backoff_;
  AppStateKeyRequests keyRequests_;
};

}  // namespace velmora
