// Fetching app-state collections from the server, applying them, asking the
// own devices for missing keys, and installing recovery snapshots.
#include <boost/asio/co_spawn.hpp>

#include <ctime>

#include "velmora/appstate/Processor.hpp"
#include "velmora/client/AppStateSync.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/types/events/AppStateEvents.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
using appstate::HashState;
using appstate::PatchList;
using appstate::WAPatchName;
using binary::Bytes;
using types::events::Event;
using util::errorf;
using util::format;

namespace {

// Formats in UTC, as the fixed Z suffix requires, and drops fractions of a second.
std::string rfc3339(Time t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Both parts must be zero: a snapshot may only be applied to a collection that has no state yet.
bool isZeroState(const HashState& state) {
  return state.Version == 0 && state.Hash == decltype(state.Hash){};
}

// The events a failed fetch had already collected: the store updates behind
// them happened, so they are still dispatched.
class AppStateFetchError : public Error {
 public:
  // Takes its text from the cause and also keeps the cause itself, which fetch unwraps so that its
  // callers never see this type.
  AppStateFetchError(std::vector<Event> events, std::exception_ptr cause)
      : Error(errorText(cause), cause), Events(std::move(events)) {}
  std::vector<Event> Events;
};

}  // namespace

// There is one lock for all collections, so fetches and recoveries run one after another even when
// their names differ.
AppStateSync::AppStateSync(Client& client)
    : client_(client),
      processor_(std::make_shared<appstate::Processor>(client.Store, client.Log->Sub("AppState"))),
      syncLock_(client.executor()) {}

AppStateSync::~AppStateSync() = default;

// Dispatches the events only after fetchLocked has finished and released the lock, so a handler
// that starts another fetch does not meet a lock held by this one. On failure, the events gathered
// so far go out first and the original error is thrown afterwards.
asio::awaitable<void> AppStateSync::fetch(Context ctx, WAPatchName name, bool fullSync,
                                          bool onlyIfNotSynced) {
  std::vector<Event> events;
  std::exception_ptr failure;
  try {
    events = co_await fetchLocked(ctx, name, fullSync, onlyIfNotSynced);
  } catch (const AppStateFetchError& e) {
    events = e.Events;
    failure = e.causes().empty() ? std::current_exception() : e.causes().front();
  } catch (...) {
    failure = std::current_exception();
  }
  for (const auto& event : events)
    client_.dispatchEvent(event);
  if (failure) std::rethrow_exception(failure);
}

// Brings one collection up to date while holding the lock: check the back-off, read the stored
// version, then request and apply batches until the server reports no more. Errors inside the loop
// are wrapped in AppStateFetchError to carry the events already collected; errors before it have
// no events to save.
asio::awaitable<std::vector<Event>> AppStateSync::fetchLocked(Context ctx, WAPatchName name,
                                                              bool fullSync, bool onlyIfNotSynced) {
  co_await syncLock_.lock();
  socket::AsyncLock::Guard guard(syncLock_);

  // Checked after taking the lock, so a fetch that waited here also sees a back-off set by the one
  // before it.
  if (const auto until = backoff_.until(name, client_.timing()->wallNow()))
    throw errorf("%w: not fetching %s until %s", ErrAppStateRateLimited, name, rfc3339(*until));

  // Dropping the stored version first makes the read below start from nothing, which leads to a
  // snapshot request.
  if (fullSync) {
    try {
      client_.Store->AppState->DeleteAppStateVersion(ctx, name);
    } catch (...) {
      throw errorf("failed to reset app state %s version: %w", name, std::current_exception());
    }
  }
  HashState state;
  try {
    auto [version, hash] = client_.Store->AppState->GetAppStateVersion(ctx, name);
    state.Version = version;
    state.Hash = hash;
  } catch (...) {
    throw errorf("failed to get app state %s version: %w", name, std::current_exception());
  }
  const std::uint64_t storedVersion = state.Version;
  // Version 0 means nothing is stored, so even an ordinary fetch becomes a full one. With any
  // other version, onlyIfNotSynced ends here without contacting the server.
  if (state.Version == 0) {
    fullSync = true;
  } else if (onlyIfNotSynced) {
    co_return std::vector<Event>{};
  }

  std::vector<Event> collected;
  // A null pointer suppresses the events for single mutations during a full sync. The completion
  // event below goes straight into collected and is not affected.
  std::vector<Event>* events =
      (!fullSync || client_.EmitAppStateEventsOnFullSync) ? &collected : nullptr;
  bool wantSnapshot = fullSync;
  bool hasMore = true;
  while (hasMore) {
    PatchList patches;
    std::exception_ptr failure;
    try {
      patches = co_await fetchPatches(ctx, name, state.Version, wantSnapshot);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A refusal with a back-off of 60 blocks this collection for the next 60 seconds; other
      // collections can still be fetched.
      if (const auto* iq = asError<IQError>(failure); iq && iq->Code == 429 && iq->ErrorNode) {
        backoff_.backOff(name, client_.timing()->wallNow(),
                         iq->ErrorNode->AttrGetter().OptionalInt("backoff"));
      }
      // A cancelled fetch or a client that is shutting down is not reported to the application as
      // a sync error.
      if (fullSync && !ctx.cancelled() && !client_.BackgroundEventCtx.cancelled()) {
        types::events::AppStateSyncError event{name, failure, true};
        client_.dispatchEvent(event);
      }
      throw AppStateFetchError(std::move(collected),
                               std::make_exception_ptr(errorf(
                                   "failed to fetch app state %s patches: %w", name, failure)));
    }
    // Only the first request of a full sync asks for a snapshot. One arriving at any other time
    // would replace state that later patches build on.
    if (patches.Snapshot && !wantSnapshot)
      throw AppStateFetchError(
          std::move(collected),
          std::make_exception_ptr(
              Error(format("server unexpectedly returned snapshot for %s without asking", name))));
    if (patches.Snapshot && !isZeroState(state))
      throw AppStateFetchError(
          std::move(collected),
          std::make_exception_ptr(
              Error(format("unexpected non-empty input state (v%d) for %s when applying snapshot",
                           state.Version, name))));
    hasMore = patches.HasMorePatches;
    try {
      // The returned state carries the version for the next request and the hash on which the next
      // batch builds.
      state = applyPatches(ctx, name, patches, fullSync, events, state);
    } catch (...) {
      throw AppStateFetchError(std::move(collected), std::current_exception());
    }
    wantSnapshot = false;
  }
  if (fullSync) {
    client_.Log->Debugf("Full sync of app state %s completed. Current version: %d", name,
                        state.Version);
    collected.push_back(types::events::AppStateSyncComplete{name, state.Version, false});
  } else {
    client_.Log->Debugf("Synced app state %s from version %d to %d", name, storedVersion,
                        state.Version);
  }
  co_return collected;
}

// Asks for either a snapshot or the patches after fromVersion, never both: the version attribute
// is left out when a snapshot is wanted.
asio::awaitable<PatchList> AppStateSync::fetchPatches(Context ctx, WAPatchName name,
                                                      std::uint64_t fromVersion, bool snapshot) {
  binary::AttrMap attrs{{"name", name}, {"return_snapshot", snapshot ? "true" : "false"}};
  if (!snapshot) attrs.emplace("version", std::to_string(fromVersion));
  binary::NodeList collection{Node("collection", std::move(attrs))};
  binary::NodeList sync{Node("sync", {}, std::move(collection))};
  InfoQuery query = serverIQ("w:sync:app:state", "set", std::move(sync));
  Node answer = co_await client_.infoQueries().sendIQ(ctx, std::move(query));
  auto [node, found] = answer.GetOptionalChildByTag("sync", "collection");
  // On a miss, node would be the last element reached, not the collection, so it must not be
  // parsed.
  if (!found) throw ElementMissingError("collection", "app state patch response");
  // The client keeps its parts alive.
  auto self = client_.shared_from_this();
  appstate::DownloadExternalFunc download =
      [self, this](Context dctx, const WAWebProtobufsServerSync::ExternalBlobReference& ref)
      -> asio::awaitable<Bytes> { co_return co_await downloadExternalBlob(std::move(dctx), ref); };
  co_return co_await appstate::ParsePatchList(ctx, std::move(node), std::move(download));
}

// Takes the reference by value, so that the coroutine owns it while the download is suspended.
asio::awaitable<binary::Bytes> AppStateSync::downloadExternalBlob(
    Context ctx, WAWebProtobufsServerSync::ExternalBlobReference ref) {
  DownloadableMessage blob(ref);
  co_return co_await client_.Download(std::move(ctx), std::move(blob));
}

// The snapshot and every patch are applied one at a time: decoded (which
// stores the collection's version and MACs) and then turned into store
// updates and events right away, so that the stored version never runs
// ahead of the store updates it stands for. A failure leaves the collection
// at the last patch whose updates were made, and the next fetch continues
// from there instead of skipping the patches that failed.
HashState AppStateSync::applyPatches(const Context& ctx, const WAPatchName& name,
                                     const PatchList& list, bool fullSync,
                                     std::vector<Event>* events, HashState state) {
  std::vector<PatchList> steps;
  if (list.Snapshot) {
    PatchList step;
    step.Name = list.Name;
    step.Snapshot = list.Snapshot;
    steps.push_back(std::move(step));
  }
  // The snapshot comes first because the patches build on it. A list with a snapshot and three
  // patches becomes four steps, each decoded from the state the previous one left.
  for (const auto& patch : list.Patches) {
    PatchList step;
    step.Name = list.Name;
    step.Patches.push_back(patch);
    steps.push_back(std::move(step));
  }
  for (const auto& step : steps) {
    appstate::Processor::Decoded decoded;
    try {
      decoded = processor_->DecodePatches(ctx, step, state, true);
    } catch (...) {
      auto failure = std::current_exception();
      // A missing key is not reported as a sync error, since an own device may still supply it.
      // The fetch fails all the same and has to be repeated once the key is there.
      if (isError(failure, appstate::ErrKeyNotFound)) {
        auto self = client_.shared_from_this();
        // The complete list is copied, not just the failed step, so that a single request can
        // cover the missing keys of later patches too.
        PatchList whole = list;
        // Never cancelled: the request should go out even when this fetch's
        // caller gives up.
        client_.spawn([self, this, whole]() { return requestMissingKeys(Context{}, whole); },
                      "app state key request");
      } else {
        types::events::AppStateSyncError event{name, failure, fullSync};
        client_.dispatchEvent(event);
      }
      throw errorf("failed to decode app state %s patches: %w", name, failure);
    }
    try {
      collectEvents(ctx, name, std::move(decoded.mutations), fullSync, events);
    } catch (...) {
      // The step is stored but its contacts are not: forget the collection
      // so that the next fetch starts it over in full.
      try {
        client_.Store->AppState->DeleteAppStateVersion(ctx, name);
      } catch (...) {
        client_.Log->Errorf("Failed to reset app state %s after a failed apply: %v", name,
                            std::current_exception());
      }
      throw;
    }
    // Advanced only after the store updates of this step have succeeded.
    state = decoded.state;
  }
  return state;
}

// Skips keys already asked for within the interval. A key counts as asked before the message is
// sent, so a failed send also waits for the interval to pass.
asio::awaitable<void> AppStateSync::requestMissingKeys(Context ctx, PatchList list) {
  std::vector<Bytes> wanted;
  const Time now = client_.timing()->wallNow();
  for (auto& id : processor_->GetMissingKeyIDs(ctx, list)) {
    if (keyRequests_.ask(format("%x", id), now)) wanted.push_back(std::move(id));
  }
  co_await requestKeys(std::move(ctx), std::move(wanted));
}

// Sends one message for all the keys. A send failure is only logged, so callers cannot learn of it
// from the result. An empty list sends nothing.
asio::awaitable<void> AppStateSync::requestKeys(Context ctx, std::vector<Bytes> keyIDs) {
  if (keyIDs.empty()) co_return;
  std::string texts;
  for (const auto& id : keyIDs)
    texts += (texts.empty() ? "" : " ") + format("%x", id);
  client_.Log->Infof("Sending key request for app state keys [%s]", texts);
  WAWebProtobufsE2E::Message message;
  auto* protocol = message.mutable_protocolmessage();
  protocol->set_type(WAWebProtobufsE2E::ProtocolMessage::APP_STATE_SYNC_KEY_REQUEST);
  for (const auto& id : keyIDs)
    protocol->mutable_appstatesynckeyrequest()->add_keyids()->set_keyid(
        std::string(id.begin(), id.end()));
  std::exception_ptr failure;
  try {
    co_await client_.SendPeerMessage(std::move(ctx), std::move(message));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) client_.Log->Warnf("Failed to send app state key request: %v", failure);
}

// Installs a recovery snapshot if it is newer than the stored state. Unusable, outdated or failed
// data is logged and still returns true; false is returned only when dispatchEvent returns true
// for one of the events, and the remaining events are then skipped.
asio::awaitable<bool> AppStateSync::handleRecovery(
    Context ctx, std::string requestID,
    std::vector<WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage_PeerDataOperationResult>
        results) {
  if (results.empty() || !results.front().has_syncdsnapshotfatalrecoveryresponse()) {
    client_.Log->Warnf("No app state recovery data received for %s", requestID);
    co_return true;
  }
  if (results.size() > 1)
    client_.Log->Warnf("Unexpected number of app state recovery results for %s: %d", requestID,
                       results.size());
  // Taken so that the recovery never interleaves with a fetch of the same
  // collection, which would mix two states in the store.
  co_await syncLock_.lock();
  std::vector<Event> events;
  WAPatchName name;
  std::uint64_t version = 0;
  {
    // The inner block ends before the events are dispatched, which is what frees the lock in time.
    // The early returns inside it release the lock as well.
    socket::AsyncLock::Guard guard(syncLock_);
    WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery recovery;
    try {
      recovery = appstate::ParseRecovery(results.front().syncdsnapshotfatalrecoveryresponse());
    } catch (...) {
      client_.Log->Warnf("Failed to parse app state recovery blob for %s: %v", requestID,
                         std::current_exception());
      co_return true;
    }
    name = recovery.collectionname();
    version = recovery.version().version();
    std::uint64_t current = 0;
    try {
      current = client_.Store->AppState->GetAppStateVersion(ctx, name).first;
    } catch (...) {
      client_.Log->Errorf("Failed to get current app state %s version for %s: %v", name, requestID,
                          std::current_exception());
      co_return true;
    }
    // Read under the lock, so no fetch can move the version between this check and the install.
    // With version 12 stored, a recovery to 12 is ignored and one to 13 is applied.
    if (current >= version) {
      client_.Log->Infof(
          "Ignoring app state recovery response for %s as current version %d is newer than or "
          "equal to recovery version %d",
          requestID, current, version);
      co_return true;
    }
    client_.Log->Debugf("Handling app state recovery response for %s", requestID);
    std::vector<appstate::Mutation> mutations;
    try {
      mutations = processor_->ProcessRecovery(ctx, recovery);
    } catch (...) {
      client_.Log->Warnf("Failed to parse app state recovery blob for %s: %v", requestID,
                         std::current_exception());
      co_return true;
    }
    try {
      // Treated as a full sync, so contacts may take the bulk path and single events follow the
      // same client setting as in a fetch.
      collectEvents(ctx, name, std::move(mutations), true,
                    client_.EmitAppStateEventsOnFullSync ? &events : nullptr);
    } catch (...) {
      client_.Log->Warnf("Failed to collect app state events for %s: %v", requestID,
                         std::current_exception());
      co_return true;
    }
  }
  // As after a fetch, the events go out once the lock is free again.
  events.push_back(types::events::AppStateSyncComplete{name, version, true});
  for (const auto& event : events) {
    if (client_.dispatchEvent(event)) co_return false;
  }
  client_.Log->Debugf("Finished handling app state recovery response for %s (%s to v%d)", requestID,
                      name, version);
  co_return true;
}

}  // namespace velmora
