// A scripted WhatsApp client for the bridge's tests: fields say what it
// answers, lists record what it was asked.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "vozudede/Bridge.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace vozudede::testing {

using velmora::types::JID;
using velmora::types::ParseJID;

// Queue between a test that pushes pairing items and the code reading them, possibly on another
// thread. Both push and close wake the waiting readers, and mu_ guards the queue and the closed
// flag together so that neither change can be missed.
class ScriptedChannel : public PairingChannel {
 public:
  void push(PairingItem item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }
  // Blocks until there is an item or the channel is closed. Closing does not drop what is queued:
  // after push A, push B and close, three calls give A, B and nullopt, and later calls keep giving
  // nullopt without waiting.
  std::optional<PairingItem> next() override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<PairingItem> items_;
  bool closed_ = false;
};

// Every field is public so that a test can set answers and read records directly. The methods take
// mu around the device id, the disconnect count, the pairing calls and the resumed notifications;
// other fields are read and written without it, so set them before another thread uses the
// account.
class FakeAccount : public Account {
 public:
  std::mutex mu;
  EventHandler handler;
  std::optional<JID> id;
  JID ownLID;
  std::string name, business, platformName;
  bool socketConnected = true, loggedIn = true;
  std::function<void()> onConnect;
  std::function<void()> onDisconnect;
  // Unlike the other hooks, this one is called without a check, so it needs a callable value: an
  // empty function here would make logout throw std::bad_function_call.
  std::function<void(Context)> onLogout = [](Context) {
    throw std::runtime_error("not connected");
  };
  std::function<void(Context)> onDelete;
  std::map<JID, JID> lidMap;
  // While set, both looking up and storing LID mappings throw it, and a failed store records
  // nothing.
  std::exception_ptr lidMapFailure;
  std::vector<velmora::store::LIDMapping> storedMappings;
  std::map<JID, velmora::types::ContactInfo> contactList;
  // Each qrChannel call returns this same channel, so once closed and drained it ends a second
  // pairing at once unless the test puts a new one here.
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  std::function<std::string(std::string)> onPairPhone;
  std::vector<std::string> pairPhoneCalls;
  std::function<std::vector<velmora::types::IsOnWhatsAppResponse>(std::vector<std::string>)>
      onIsOnWhatsApp;
  std::vector<std::pair<JID, WAWebProtobufsE2E::Message>> sentMessages;
  std::function<velmora::SendOutcome(JID, const WAWebProtobufsE2E::Message&)> onSend;
  std::function<Bytes(const WAWebProtobufsE2E::Message&)> onDownload;
  std::vector<std::tuple<std::vector<std::string>, JID, JID>> receipts;
  std::function<void()> onMarkRead;
  std::vector<std::shared_ptr<velmora::types::GroupInfo>> groupList;
  std::function<std::shared_ptr<velmora::types::GroupInfo>(JID)> onGroupInfo;
  int disconnects = 0;

  void setEventHandler(EventHandler h) override { handler = std::move(h); }
  std::optional<JID> deviceID() override {
    std::lock_guard lock(mu);
    return id;
  }
  JID lid() override { return ownLID; }
  std::string pushName() override { return name; }
  std::string businessName() override { return business; }
  std::string platform() override { return platformName; }
  bool isConnected() override { return socketConnected; }
  bool isLoggedIn() override { return loggedIn; }
  void connect() override {
    if (onConnect) onConnect();
  }
  void disconnect() override {
    {
      std::lock_guard lock(mu);
      ++disconnects;
    }
    // Runs after mu is released: the mutex is not recursive, so a hook that calls deviceID or
    // locks mu would otherwise deadlock.
    if (onDisconnect) onDisconnect();
  }
  void logout(Context ctx) override { onLogout(ctx); }
  void deleteDevice(Context ctx) override {
    // The hook runs before the id is cleared and outside the lock, so it can still read the id,
    // and if it throws the device stays linked.
    if (onDelete) onDelete(ctx);
    std::lock_guard lock(mu);
    id.reset();
  }
  JID pnForLID(Context, JID lid) override {
    if (lidMapFailure) std::rethrow_exception(lidMapFailure);
    auto found = lidMap.find(lid);
    // An unknown LID is answered with an empty JID, not an exception.
    return found == lidMap.end() ? JID() : found->second;
  }
  void putLIDMappings(Context, std::vector<velmora::store::LIDMapping> mappings) override {
    if (lidMapFailure) std::rethrow_exception(lidMapFailure);
    for (auto& m : mappings) {
      storedMappings.push_back(m);
      // The first mapping of a LID wins, while storedMappings records each one given. Storing L to
      // A and then L to B leaves two records, yet pnForLID still answers A for L.
      lidMap.try_emplace(m.LID, m.PN);
    }
  }
  std::map<JID, velmora::types::ContactInfo> contacts(Context) override { return contactList; }
  std::shared_ptr<PairingChannel> qrChannel(Context) override { return channel; }
  std::string pairPhone(Context, std::string phone, bool, std::string, std::string) override {
    {
      std::lock_guard lock(mu);
      // Recorded before the hook answers, so a call whose hook throws is still counted.
      pairPhoneCalls.push_back(phone);
    }
    return onPairPhone ? onPairPhone(phone) : "ABCD-EFGH";
  }
  std::vector<velmora::types::IsOnWhatsAppResponse> isOnWhatsApp(
      Context, std::vector<std::string> phones) override {
    return onIsOnWhatsApp ? onIsOnWhatsApp(phones)
                          : std::vector<velmora::types::IsOnWhatsAppResponse>{};
  }
  velmora::SendOutcome sendMessage(Context, JID to,
                                   std::shared_ptr<WAWebProtobufsE2E::Message> message) override {
    // Stores a copy, so later changes to the caller's message do not alter the record. It is taken
    // before onSend, so sends that fail are listed too.
    sentMessages.emplace_back(to, *message);
    if (onSend) return onSend(to, *message);
    velmora::SendOutcome outcome;
    outcome.MessageID = "3EB0SENT";
    outcome.Timestamp = velmora::UnixTime(1700000000);
    return outcome;
  }
  std::shared_ptr<WAWebProtobufsE2E::Message> buildReaction(JID chat, JID sender, std::string id,
                                                            std::string emoji) override {
    auto message = std::make_shared<WAWebProtobufsE2E::Message>();
    auto* reaction = message->mutable_reactionmessage();
    reaction->mutable_key()->set_remotejid(chat.String());
    reaction->mutable_key()->set_id(id);
    reaction->mutable_key()->set_participant(sender.String());
    reaction->set_text(emoji);
    return message;
  }
  velmora::UploadResponse upload(Context, Bytes plaintext, velmora::MediaType) override {
    velmora::UploadResponse response;
    response.URL = "https://media.example/file";
    response.DirectPath = "/v/file";
    response.FileLength = plaintext.size();
    return response;
  }
  // A hook replaces the attachment check as well: with onDownload set, a message with neither
  // image nor audio reaches it instead of failing here.
  Bytes downloadAny(Context, std::shared_ptr<const WAWebProtobufsE2E::Message> message) override {
    if (onDownload) return onDownload(*message);
    if (!message->has_imagemessage() && !message->has_audiomessage())
      throw velmora::Error("didn't find any attachments in message");
    return Bytes{'d', 'a', 't', 'a'};
  }
  void markRead(Context, std::vector<std::string> ids, velmora::Time, JID chat,
                JID sender) override {
    // The hook comes first, so a receipt is recorded only if it did not throw, the reverse of
    // sendMessage.
    if (onMarkRead) onMarkRead();
    receipts.emplace_back(ids, chat, sender);
  }
  std::vector<std::shared_ptr<velmora::types::GroupInfo>> joinedGroups(Context) override {
    return groupList;
  }
  std::shared_ptr<velmora::types::GroupInfo> groupInfo(Context, JID group) override {
    return onGroupInfo ? onGroupInfo(group) : nullptr;
  }
  velmora::types::events::Message parseWebMessage(
      JID chat, const WAWebProtobufsWeb::WebMessageInfo& entry) override;
  std::vector<std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification>> resumed;
  void resumeHistory(
      std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> notification) override {
    std::lock_guard lock(mu);
    resumed.push_back(std::move(notification));
  }
};

// Kept events in memory; `failure` makes keep throw it.
class MemoryHandoff : public HandoffStore {
 public:
  std::mutex mu;
  std::vector<Kept> kept;
  std::int64_t last = 0;
  std::exception_ptr failure;
  std::int64_t keep(const std::string& event) override {
    std::lock_guard lock(mu);
    // Checked before a number is taken, so a failed keep uses none up.
    if (failure) std::rethrow_exception(failure);
    // Numbers only rise, even after confirmation: keep gives 1 and 2, and with 2 confirmed the
    // next is 3, so a late confirmation of 2 cannot remove a newer event.
    kept.push_back({++last, event});
    return last;
  }
  // Numbers that are not kept are ignored, and an empty list removes nothing.
  void confirm(const std::vector<std::int64_t>& numbers) override {
    std::lock_guard lock(mu);
    std::erase_if(kept, [&](const Kept& k) {
      return std::find(numbers.begin(), numbers.end(), k.number) != numbers.end();
    });
  }
  std::vector<Kept> unconfirmed() override {
    std::lock_guard lock(mu);
    return kept;
  }
};

class FakeStore : public SessionStore {
 public:
  // None unless a test gives one: events then go out unkept.
  std::shared_ptr<HandoffStore> kept;
  std::shared_ptr<HandoffStore> handoff() override { return kept; }
  std::vector<std::shared_ptr<FakeAccount>> stored;
  std::vector<std::shared_ptr<FakeAccount>> fresh;
  std::exception_ptr readFailure;
  bool closed = false;
  std::vector<std::shared_ptr<Account>> accounts(Context, velmora::util::log::LoggerPtr) override {
    if (readFailure) std::rethrow_exception(readFailure);
    return {stored.begin(), stored.end()};
  }
  std::shared_ptr<Account> newAccount(velmora::util::log::LoggerPtr) override {
    auto account = std::make_shared<FakeAccount>();
    // A new account starts offline and without an id, against FakeAccount's defaults of true, and
    // is put in `fresh` so the test can reach the object the bridge was given.
    account->socketConnected = false;
    account->loggedIn = false;
    fresh.push_back(account);
    return account;
  }
  void close() override { closed = true; }
};

inline std::shared_ptr<FakeAccount> linkedAccount(const std::string& user) {
  auto account = std::make_shared<FakeAccount>();
  account->id = JID{user, 0, 3, 0, "s.whatsapp.net"};
  return account;
}

}  // namespace vozudede::testing

namespace vozudede::testing {

// A bridge whose events are collected, with one linked account registered.
struct BridgeFixture {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<Bridge> bridge;

  explicit BridgeFixture(std::shared_ptr<HandoffStore> kept = nullptr) {
    // Must be set before open, which replays the unconfirmed events: those are already collected
    // when the constructor returns.
    store->kept = std::move(kept);
    bridge = Bridge::make([this](const std::string& event) {
      std::lock_guard lock(mu);
      events.push_back(event);
      changed.notify_all();
    });
    StartOptions options;
    options.databasePath = "x";
    // The opener ignores the path and hands over the fake store, so the database path is only a
    // placeholder.
    bridge->open(options,
                 [this](const std::string&, velmora::util::log::LoggerPtr) { return store; });
  }
  // The event callback uses this fixture's mutex and list, so the bridge is shut down here, while
  // those members still exist.
  ~BridgeFixture() { bridge->shutdown(); }

  std::shared_ptr<FakeAccount> add(const std::string& user) {
    auto account = linkedAccount(user);
    bridge->newAccount(account);
    bridge->registerAccount(user, account);
    return account;
  }
  // Waits (briefly) until `count` events arrived, then gives them all.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mu);
    // A timeout is not reported: after five seconds the caller gets whatever arrived, so it should
    // check the size. Events are not removed, so `count` includes those seen by earlier waits.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
    return events;
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    // Empties the list without waiting, so a following waitFor(1) needs a new event.
    return std::exchange(events, {});
  }
  // The envelope of one call.
  std::string call(const std::string& method, const std::string& arguments) {
    // A refused call comes back as an envelope with an error code, so tests compare text instead
    // of catching exceptions.
    return respond([&] { return bridge->dispatch(method, arguments); });
  }
};

}  // namespace vozudede::testing
