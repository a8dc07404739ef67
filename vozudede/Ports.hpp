// What the bridge needs of the WhatsApp client and its session database,
// as plain blocking calls. The bridge's methods run on the threads of their
// callers, so each call here waits for the client's own task to finish; the
// service runs them over the real client (VelmoraPorts), the tests over a
// scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/client/Media.hpp"
#include "velmora/client/Send.hpp"
#include "velmora/store/Records.hpp"
#include "velmora/types/Group.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/User.hpp"
#include "velmora/types/events/Events.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/log/Logger.hpp"

namespace WAWebProtobufsE2E {
class HistorySyncNotification;
class Message;
}  // namespace WAWebProtobufsE2E
namespace WAWebProtobufsWeb {
class WebMessageInfo;
}

namespace velmora {
class Client;
}

namespace vozudede {

using velmora::Context;
using velmora::types::JID;
using Bytes = std::vector<std::uint8_t>;

// One item of a QR linking: a code to show, or an outcome.
struct PairingItem {
  std::string event;  // "code", "success", "error", "timeout", ...
  std::string code;
  velmora::Duration timeout{0};
  // The error text of an "error" item; empty when it carries none.
  std::string error;
};

// The items of one linking until the client closes the stream.
class PairingChannel {
 public:
  virtual ~PairingChannel() = default;
  // The next item; nothing once the stream is closed and empty.
  virtual std::optional<PairingItem> next() = 0;
};

// One WhatsApp client and its device. Any thread may call any member; a
// call that talks to WhatsApp waits for it. Failures are thrown.
class Account {
 public:
  using EventHandler = std::function<void(const velmora::types::events::Event&)>;
  virtual ~Account() = default;

  // Called for every client event on the client's thread; set once, before
  // connecting.
  virtual void setEventHandler(EventHandler handler) = 0;

  // The account JID with its device part, or nothing while not linked.
  virtual std::optional<JID> deviceID() = 0;
  virtual JID lid() = 0;
  virtual std::string pushName() = 0;
  virtual std::string businessName() = 0;
  virtual std::string platform() = 0;
  virtual bool isConnected() = 0;
  virtual bool isLoggedIn() = 0;

  // With the client's own background context.
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  virtual void logout(Context ctx) = 0;
  virtual void deleteDevice(Context ctx) = 0;

  // The device store.
  virtual JID pnForLID(Context ctx, JID lid) = 0;
  virtual void putLIDMappings(Context ctx, std::vector<velmora::store::LIDMapping> mappings) = 0;
  virtual std::map<JID, velmora::types::ContactInfo> contacts(Context ctx) = 0;

  // Linking.
  virtual std::shared_ptr<PairingChannel> qrChannel(Context ctx) = 0;
  virtual std::string pairPhone(Context ctx, std::string phone, bool showPushNotification,
                                std::string clientType, std::string displayName) = 0;

  // Directory, sending, media and receipts.
  virtual std::vector<velmora::types::IsOnWhatsAppResponse> isOnWhatsApp(
      Context ctx, std::vector<std::string> phones) = 0;
  virtual velmora::SendOutcome sendMessage(Context ctx, JID to,
                                           std::shared_ptr<WAWebProtobufsE2E::Message> message) = 0;
  virtual std::shared_ptr<WAWebProtobufsE2E::Message> buildReaction(JID chat, JID sender,
                                                                    std::string id,
                                                                    std::string emoji) = 0;
  virtual velmora::UploadResponse upload(Context ctx, Bytes plaintext, velmora::MediaType type) = 0;
  virtual Bytes downloadAny(Context ctx,
                            std::shared_ptr<const WAWebProtobufsE2E::Message> message) = 0;
  virtual void markRead(Context ctx, std::vector<std::string> ids, velmora::Time timestamp,
                        JID chat, JID sender) = 0;
  virtual std::vector<std::shared_ptr<velmora::types::GroupInfo>> joinedGroups(Context ctx) = 0;
  virtual std::shared_ptr<velmora::types::GroupInfo> groupInfo(Context ctx, JID group) = 0;
  // History entries; runs on the thread of the history event.
  virtual velmora::types::events::Message parseWebMessage(
      JID chat, const WAWebProtobufsWeb::WebMessageInfo& entry) = 0;
  // Hands a history notification to the client's history loop again, as if
  // it had just arrived; its history event follows as usual. Returns at
  // once, so an event handler may call it.
  virtual void resumeHistory(
      std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> notification) = 0;
};

// The events the application has not yet confirmed as stored, kept in the
// session database. A message's event is kept before its delivery receipt
// goes out, so once the server has been told, the message is held by one of
// the two processes whichever of them dies. Any thread may call any member.
class HandoffStore {
 public:
  struct Kept {
    std::int64_t number = 0;
    std::string event;
  };
  virtual ~HandoffStore() = default;
  // Keeps one event text and returns its number, larger than any before.
  // Throws when it could not be kept. The event is on the disk once keep
  // returns or, when it joined a unit of work still open on this thread
  // (the decryption of the message the event came from), once that unit's
  // commit returns: a power cut after that keeps it.
  virtual std::int64_t keep(const std::string& event) = 0;
  // Runs fn once what this thread has just kept is durable: at once, or,
  // when the keep joined a unit of work still open on this thread, once
  // that unit has committed and is on the disk; never when it rolls back,
  // since its number may then be given again. fn must not throw.
  virtual void whenDurable(std::function<void()> fn) { fn(); }
  // Forgets the numbered events; numbers not kept are passed over.
  virtual void confirm(const std::vector<std::int64_t>& numbers) = 0;
  // Every event kept and not confirmed, oldest first.
  virtual std::vector<Kept> unconfirmed() = 0;
};

// The session database with the devices in it.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Where unconfirmed events are kept; a store without one hands events
  // over unkept and unnumbered.
  virtual std::shared_ptr<HandoffStore> handoff() { return nullptr; }
  // A client for every stored device, in the store's order; each client
  // logs through `clientLog`.
  virtual std::vector<std::shared_ptr<Account>> accounts(
      Context ctx, velmora::util::log::LoggerPtr clientLog) = 0;
  // A client for a new device held in memory until it is linked.
  virtual std::shared_ptr<Account> newAccount(velmora::util::log::LoggerPtr clientLog) = 0;
  // Stops the clients' work and closes the database; a call to one of its
  // accounts then fails at once. Not from a client's thread.
  virtual void close() = 0;
};

// Opens the database at `path` (bringing its schema up to date); throws
// what the store threw.
using StoreOpener = std::function<std::shared_ptr<SessionStore>(
    const std::string& path, velmora::util::log::LoggerPtr storeLog)>;

// The opener over the real client and its SQLite store. `setup` sees every
// client before it is used (tests point it at a fake server).
using ClientSetup = std::function<void(velmora::Client&)>;
StoreOpener velmoraStoreOpener(ClientSetup setup = {});

}  // namespace vozudede
