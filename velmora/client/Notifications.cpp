// The router of "notification" nodes and the handlers that keep the
// client's own state in step: prekeys and identities, device lists,
// pictures, the block list, app-state updates and group changes.
#include <boost/asio/co_spawn.hpp>

#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/Linking.hpp"
#include "velmora/client/MediaTransfers.hpp"
#include "velmora/client/Notifications.hpp"
#include "velmora/client/PreKeyExchange.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

// Routes by the type attribute and decides when the server gets its acknowledgement. In
// synchronous mode it goes out at the end, and only if no awaited handler reported a failure or
// threw. Spawned handlers have no say in it, as their outcome is not waited for.
asio::awaitable<void> Notifications::handleNotification(Context ctx, Node node) {
  // A coroutine lambda reads its captures from the closure object, so ack has to stay a local that
  // is awaited here; spawned from a temporary, it would outlive them. A failed acknowledgement is
  // only logged and doesn't stop the routing.
  auto ack = [this, ctx, node]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await client_.sendAck(ctx, node, 0);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) client_.Log->Warnf("Failed to send acknowledgement for %s: %v", node.Tag, failure);
  };
  // Without synchronous acknowledgements the server hears back at once and
  // nothing below can withhold it.
  if (!client_.SynchronousAck) co_await ack();
  // Only the server_sync and w:gp2 branches can set this.
  bool failed = false;
  auto attrs = node.AttrGetter();
  const std::string type = attrs.String("type");
  // Spawned work can outlast this call, so each closure holds the client, and through it the
  // handler objects it uses.
  auto self = client_.shared_from_this();
  if (!attrs.OK()) {
    // Nothing to route; the node is still acknowledged.
  } else if (type == "encrypt") {
    // Spawned, because nodes are handled one at a time and the prekey upload this may await would
    // hold back the ones behind it.
    client_.spawn(
        [self, ctx, node]() { return self->notifications_->handleEncryptNotification(ctx, node); },
        "encrypt notification");
  } else if (type == "devices") {
    co_await handleDeviceNotification(ctx, node);
  } else if (type == "fbid:devices") {
    co_await handleFBDeviceNotification(ctx, node);
  } else if (type == "picture") {
    handlePictureNotification(ctx, node);
  } else if (type == "server_sync") {
    // The fetch is awaited only when its result decides the acknowledgement; otherwise it runs on
    // its own and later nodes don't wait for it. The handler returns true for success, hence the
    // negation.
    if (client_.SynchronousAck) {
      failed = !co_await handleAppStateNotification(ctx, node);
    } else {
      client_.spawn(
          [self, ctx, node]() -> asio::awaitable<void> {
            co_await self->notifications_->handleAppStateNotification(ctx, node);
          },
          "app state notification");
    }
  } else if (type == "w:gp2") {
    // The opposite sense to the app-state handler: true here means failed, so the result is taken
    // without negation.
    failed = co_await handleGroupNotification(ctx, node);
  } else if (type == "mediaretry") {
    co_await client_.mediaTransfers_->handleRetryNotification(ctx, node);
  } else if (type == "account_sync") {
    client_.spawn(
        [self, ctx, node]() {
          return self->notifications_->handleAccountSyncNotification(ctx, node);
        },
        "account sync notification");
  } else if (type == "privacy_token") {
    handlePrivacyTokenNotification(ctx, node);
  } else if (type == "newsletter") {
    handleNewsletterNotification(ctx, node);
  } else if (type == "mex") {
    handleMexNotification(ctx, node);
  } else if (type == "status") {
    handleStatusNotification(ctx, node);
  } else if (type == "link_code_companion_reg") {
    client_.spawn(
        [self, ctx, node]() { return self->linking_->tryHandleCodePairNotification(ctx, node); },
        "code pair notification");
  } else if (type == "companion_reg_refresh") {
    // Either child is enough to rotate the secret.
    if (!node.GetChildrenByTag("companion_reg_refresh").empty() ||
        !node.GetChildrenByTag("pair-device-rotate-qr").empty())
      client_.linking_->rotateADVSecret(ctx);
    else
      client_.Log->Debugf("Unrecognized companion reg refresh notification: %s", node.String());
  } else if (type == "passkey_prologue_request") {
    co_await client_.linking_->handlePasskeyNotification(ctx, node);
  } else if (type == "crsc_continuation") {
    client_.spawn(
        [self, ctx, node]() {
          return self->linking_->tryHandlePasskeyContinuationNotification(ctx, node);
        },
        "passkey continuation");
  } else {
    client_.Log->Debugf("Unhandled notification with type %s", type);
  }
  if (client_.SynchronousAck && !failed) co_await ack();
}

// The sender picks between two unrelated meanings. From the server itself the node reports how
// many prekeys are left there; from anyone else it announces a changed identity, provided it has
// an identity child.
asio::awaitable<void> Notifications::handleEncryptNotification(Context ctx, Node node) {
  const JID from = node.AttrGetter().JID("from");
  if (from == types::ServerJID) {
    const Node countNode = node.GetChildByTag("count");
    auto count = countNode.AttrGetter();
    const std::int64_t left = count.Int("value");
    if (!count.OK()) {
      client_.Log->Warnf("Didn't get number of OTKs left in encryption notification %s",
                         node.String());
      co_return;
    }
    client_.Log->Infof("Got prekey count from server: %s", node.String());
    // The comparison is strict: a count equal to WantedPreKeyMinimum uploads nothing, one below it
    // does.
    if (left < WantedPreKeyMinimum) co_await client_.preKeys_->uploadPreKeys(ctx, false);
    co_return;
  }
  if (!node.GetOptionalChildByTag("identity").second) {
    client_.Log->Debugf("Got unknown encryption notification from server: %s", node.String());
    co_return;
  }
  client_.Log->Debugf(
      "Got identity change for %s: %s, deleting all identities/sessions for that number", from,
      node.String());
  // Identities and sessions are deleted by this user string rather than by device address, so the
  // whole set goes at once. The two deletions are caught separately: if the first fails, the
  // second is still tried.
  const std::string user = from.SignalAddressUser();
  try {
    client_.Store->Identities->DeleteAllIdentities(ctx, user);
  } catch (...) {
    client_.Log->Warnf("Failed to delete all identities of %s from store after identity change: %v",
                       from, std::current_exception());
  }
  try {
    client_.Store->Sessions->DeleteAllSessions(ctx, user);
  } catch (...) {
    client_.Log->Warnf("Failed to delete all sessions of %s from store after identity change: %v",
                       from, std::current_exception());
  }
  const Time ts = node.AttrGetter().UnixTime("t");
  // A token we had issued to this contact belongs to the old identity.
  const JID key = client_.privacyTokens_->resolveTCTokenStorageLID(ctx, from);
  // Stays zero when there is no token store, no token for the contact, or the load fails.
  Time senderTS{};
  try {
    if (client_.Store->PrivacyTokens)
      if (auto token = client_.Store->PrivacyTokens->GetPrivacyToken(ctx, key))
        senderTS = token->SenderTimestamp;
  } catch (...) {
    client_.Log->Debugf("Failed to load tctoken for identity change re-issue %s: %v", key,
                        std::current_exception());
  }
  // A new token is issued only if the table accepts the time and then holds a nonzero one for this
  // contact. Without the second test, a contact who never got a token from us could be sent one.
  if (client_.privacyTokens_->senderTimes().validateAndSet(key, senderTS) &&
      !IsZero(client_.privacyTokens_->senderTimes().get(key))) {
    client_.Log->Debugf("Identity changed for %s, re-issuing tctoken", from);
    auto self = client_.shared_from_this();
    // Read back from the table after the check, and copied into the closure because the spawned
    // work may run after the entry has changed.
    const Time issued = client_.privacyTokens_->senderTimes().get(key);
    client_.spawn(
        [self, key, issued]() {
          return self->privacyTokens_->issuePrivacyTokenAndSave(key, issued);
        },
        "privacy token re-issue");
  }
  // Reached even when a deletion above failed, so listeners hear of each identity change.
  client_.dispatchEvent(events::IdentityChange{from, ts, false});
}

namespace {

void removeAll(std::vector<JID>& list, const JID& jid) {
  // Drops every equal entry, so a device listed twice is gone after one remove; a JID not in the
  // list changes nothing.
  std::erase(list, jid);
}

}  // namespace

// Applies the changes to copies of the cached lists and writes a list back only when its hash
// equals the one the server sent. The cache lock is held to the end, so no other holder sees a
// list half changed.
asio::awaitable<void> Notifications::handleDeviceNotification(Context ctx, Node node) {
  auto cache = co_await client_.users_->devicesCache().lock();
  auto attrs = node.AttrGetter();
  const JID from = attrs.JID("from");
  const auto lid = attrs.OptionalJID("lid");
  // Stored before the cache is consulted, so the mapping is kept even when the notification is
  // then ignored for lack of a cached list.
  if (lid) client_.StoreLIDPNMapping(ctx, *lid, from);
  const deviceCache* cached = cache.find(from);
  if (!cached) {
    client_.Log->Debugf("No device list cached for %s, ignoring device list notification", from);
    co_return;
  }
  // Copied, because cached points into the cache and the puts and erases below could leave it
  // dangling.
  deviceCache pn = *cached;
  deviceCache lidList;
  if (lid)
    if (const deviceCache* found = cache.find(*lid)) lidList = *found;
  const std::string oldPNHash = participantListHashV2(pn.devices);
  const std::string oldLIDHash = participantListHashV2(lidList.devices);

  // The copies carry over from one change to the next, and the hash is checked after each. With A
  // and B cached, adding C and then removing A checks A, B, C first and B, C second.
  for (const auto& change : node.GetChildren()) {
    auto changeAttrs = change.AttrGetter();
    const std::string deviceHash = changeAttrs.String("device_hash");
    const std::string deviceLIDHash = changeAttrs.OptionalString("device_lid_hash");
    const Node deviceNode = change.GetChildByTag("device");
    auto deviceAttrs = deviceNode.AttrGetter();
    const JID device = deviceAttrs.JID("jid");
    const auto deviceLID = deviceAttrs.OptionalJID("lid");
    if (change.Tag == "add") {
      pn.devices.push_back(device);
      if (deviceLID) lidList.devices.push_back(*deviceLID);
    } else if (change.Tag == "remove") {
      removeAll(pn.devices, device);
      if (deviceLID) removeAll(lidList.devices, *deviceLID);
    } else if (change.Tag == "update") {
      // An update gives no list to apply here, so the entry is dropped and the hash check skipped.
      client_.Log->Debugf("%s's device list updated, dropping cached devices", from);
      cache.erase(from);
      continue;
    } else {
      client_.Log->Debugf("Unknown device list change tag %s", change.Tag);
      continue;
    }
    // A mismatch means our list has drifted from the server's. Dropping the entry keeps later
    // sends from relying on a wrong set of devices.
    auto check = [&](const JID& owner, const deviceCache& list, const std::string& oldHash,
                     const std::string& expected) {
      const std::string computed = participantListHashV2(list.devices);
      if (computed == expected) {
        client_.Log->Debugf("%s's device list hash changed from %s to %s (%s). New hash matches",
                            owner, oldHash, expected, change.Tag);
        cache.put(owner, list);
      } else {
        client_.Log->Warnf(
            "%s's device list hash changed from %s to %s (%s). New hash doesn't match (%s)", owner,
            oldHash, expected, change.Tag, computed);
        cache.erase(owner);
      }
    };
    check(from, pn, oldPNHash, deviceHash);
    // The LID list is checked only if this change named a LID device and a hash for it; otherwise
    // lidList was not altered, or there is nothing to compare it with.
    if (lid && deviceLID && !deviceLIDHash.empty()) check(*lid, lidList, oldLIDHash, deviceLIDHash);
  }
}

asio::awaitable<void> Notifications::handleFBDeviceNotification(Context, Node node) {
  auto cache = co_await client_.users_->devicesCache().lock();
  const JID from = node.AttrGetter().JID("from");
  auto [devices, hash] = parseFBDeviceList(from, node.GetChildByTag("devices"));
  // This notification brings a whole list, so it replaces whatever was cached and needs no earlier
  // entry.
  cache.put(from, deviceCache{std::move(devices), std::move(hash)});
  co_return;
}

// The server sends the full device list under one of the account's two JIDs, phone number or LID.
// The list for the other is derived from it, so both cache entries change together.
asio::awaitable<void> Notifications::handleOwnDevicesNotification(Context, JID from, Node devices) {
  auto cache = co_await client_.users_->devicesCache().lock();
  // Tested after the lock is taken, since waiting for it can suspend and the session may be
  // deleted meanwhile.
  if (!client_.Store->ID) {
    client_.Log->Debugf("Ignoring own device change notification, session was deleted");
    co_return;
  }
  const JID ownID = client_.Store->ID->ToNonAD();
  const JID ownLID = client_.Store->LID.ToNonAD();
  const JID sender = from.ToNonAD();
  JID other;
  if (sender == ownID) {
    other = ownLID;
  } else if (sender == ownLID) {
    other = ownID;
  } else {
    client_.Log->Warnf("Unexpected own device notification sender %s", from);
    co_return;
  }
  // Needed only for the old hash in the log; with nothing cached it is the hash of an empty list.
  std::vector<JID> cachedList;
  if (const deviceCache* cached = cache.find(sender)) cachedList = cached->devices;
  const std::string oldHash = participantListHashV2(cachedList);
  const std::string dhash = devices.AttrGetter().String("dhash");
  std::vector<JID> newList, otherList;
  for (const auto& child : devices.GetChildren()) {
    if (child.Tag != "device") continue;
    const JID jid = child.AttrGetter().OptionalJIDOrEmpty("jid");
    if (jid.Server.empty()) continue;
    newList.push_back(jid);
    // The same device under the other JID: device 3 of the phone-number JID becomes device 3 of
    // the LID.
    JID twin = other;
    twin.Device = jid.Device;
    otherList.push_back(twin);
  }
  const std::string newHash = participantListHashV2(newList);
  if (newHash == dhash) {
    client_.Log->Debugf("Received own device list change notification %s -> %s from %s", oldHash,
                        newHash, from);
    cache.put(sender, deviceCache{newList, dhash});
    // The server's hash covers only the sender's list, so the hash for the derived list is
    // computed here.
    const std::string otherHash = participantListHashV2(otherList);
    cache.put(other, deviceCache{otherList, otherHash});
  } else {
    client_.Log->Debugf(
        "Received own device list change notification %s -> %s from %s, but expected hash was %s",
        oldHash, newHash, from, dhash);
    // Both entries go, as the derived list is no better than the one that failed the check.
    cache.erase(ownID);
    cache.erase(ownLID);
  }
}

// Raises one event per child, all with the parent's timestamp. A child with another tag or bad
// attributes is skipped without stopping the rest.
void Notifications::handlePictureNotification(const Context&, const Node& node) {
  const Time ts = node.AttrGetter().UnixTime("t");
  for (const auto& child : node.GetChildren()) {
    auto attrs = child.AttrGetter();
    events::Picture event;
    event.Timestamp = ts;
    event.JID = attrs.JID("jid");
    event.Author = attrs.OptionalJIDOrEmpty("author");
    if (child.Tag == "delete") {
      event.Remove = true;
    } else if (child.Tag == "add" || child.Tag == "set") {
      event.PictureID = attrs.String("id");
    } else {
      continue;
    }
    // The getter remembers failed reads, so this one test covers the attributes read above,
    // including the picture ID where the tag calls for it.
    if (!attrs.OK()) {
      client_.Log->Debugf("Ignoring picture change notification with unexpected attributes: %v",
                          attrs.Error());
      continue;
    }
    client_.dispatchEvent(event);
  }
}

// All changes go out in a single event. A malformed child is left out of it, and the event is
// dispatched even if no change remains, so listeners still get the hashes.
void Notifications::handleBlocklist(const Context&, const Node& node) {
  auto attrs = node.AttrGetter();
  events::Blocklist event;
  event.Action = attrs.OptionalString("action");
  event.DHash = attrs.String("dhash");
  event.PrevDHash = attrs.OptionalString("prev_dhash");
  for (const auto& child : node.GetChildren()) {
    auto childAttrs = child.AttrGetter();
    events::BlocklistChange change;
    change.JID = childAttrs.JID("jid");
    change.Action = childAttrs.String("action");
    if (!childAttrs.OK()) {
      client_.Log->Warnf("Unexpected data in blocklist event child %s: %v", child.String(),
                         childAttrs.Error());
      continue;
    }
    event.Changes.push_back(std::move(change));
  }
  client_.dispatchEvent(event);
}

// Fetches the named collections one after another. False means the connection was lost, which in
// synchronous mode withholds the acknowledgement; any other failure is logged and the result stays
// true.
asio::awaitable<bool> Notifications::handleAppStateNotification(Context ctx, Node node) {
  for (const auto& collection : node.GetChildrenByTag("collection")) {
    auto attrs = collection.AttrGetter();
    const std::string name = attrs.String("name");
    const std::uint64_t version = attrs.Uint64("version");
    client_.Log->Debugf("Got server sync notification that app state %s has updated to version %d",
                        name, version);
    std::exception_ptr failure;
    try {
      co_await client_.FetchAppState(ctx, name, false, false);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    // Without a connection the remaining collections would fail the same way, so the loop ends
    // here.
    if (isError(failure, ErrIQDisconnected) || isError(failure, ErrNotConnected)) {
      client_.Log->Debugf(
          "Failed to sync app state after notification: %v, not trying to sync other states",
          failure);
      co_return false;
    }
    if (isError(failure, ErrAppStateRateLimited)) {
      client_.Log->Debugf("Not syncing app state after notification: %v", failure);
    } else {
      client_.Log->Errorf("Failed to sync app state after notification: %v", failure);
    }
  }
  co_return true;
}

// Returns whether handling failed. A notification that can't be parsed gives false, so it is still
// acknowledged.
asio::awaitable<bool> Notifications::handleGroupNotification(Context ctx, Node node) {
  GroupDirectory::GroupNotification parsed;
  std::exception_ptr failure;
  try {
    parsed = co_await client_.groups_->parseGroupNotification(node);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    client_.Log->Errorf("Failed to parse group notification: %v", failure);
    co_return false;
  }
  // Mappings and redacted phones are stored before the event goes out, so a listener that looks
  // them up finds them. A failure in either store is logged and doesn't hold back the event.
  try {
    if (!parsed.pairs.empty()) client_.Store->LIDs->PutManyLIDMappings(ctx, parsed.pairs);
  } catch (...) {
    client_.Log->Errorf("Failed to store LID mappings from group notification: %v",
                        std::current_exception());
  }
  try {
    if (!parsed.redactedPhones.empty() && client_.Store->Contacts)
      client_.Store->Contacts->PutManyRedactedPhones(ctx, parsed.redactedPhones);
  } catch (...) {
    client_.Log->Warnf("Failed to store redacted phones from group notification: %v",
                       std::current_exception());
  }
  // The dispatch result becomes the router's failed flag, so in synchronous mode true here keeps
  // the acknowledgement from being sent.
  co_return client_.dispatchEvent(parsed.event);
}

}  // namespace velmora
