// Client events, history payloads and receipts as bridge events; accounts,
// logging out and linking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "velmora/types/events/AppStateEvents.hpp"
#include "vozudede/tests/FakeAccount.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace vozudede {
namespace {

using namespace vozudede::testing;
namespace events = velmora::types::events;

// Sends client events one after another through the handler of a linked account and compares the
// exact JSON that comes out. The events without a row text must stay silent.
TEST(BridgeEvents, ClientEventsTable) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  events::KeepAliveTimeout keepAlive;
  keepAlive.ErrorCount = 3;
  events::ConnectFailure failure;
  failure.Reason = events::ConnectFailureReason(405);
  events::GroupInfo renamed;
  renamed.JID = ParseJID("1-2@g.us");
  // Name is optional, and its presence is what marks a rename. notRenamed has the same JID but no
  // Name, and expects no event.
  renamed.Name.emplace();
  renamed.Name->Name = "Team";
  events::GroupInfo notRenamed;
  notRenamed.JID = renamed.JID;
  events::JoinedGroup joined;
  joined.JID = ParseJID("3-4@g.us");
  joined.Name = "New";
  // A null json means that the event must produce nothing.
  struct Case {
    events::Event event;
    const char* json;
  } cases[] = {
      {events::Connected{},
       R"({"type":"account_state","account":"31612345678","state":"connected","detail":""})"},
      {events::Disconnected{},
       R"({"type":"account_state","account":"31612345678","state":"disconnected","detail":""})"},
      {keepAlive,
       R"({"type":"account_state","account":"31612345678","state":"disconnected","detail":"keep-alive timed out 3 times"})"},
      {failure,
       R"({"type":"account_state","account":"31612345678","state":"connect_failure","detail":"405: client is out of date "})"},
      {events::ClientOutdated{},
       R"({"type":"account_state","account":"31612345678","state":"client_outdated","detail":"WhatsApp rejected this version of the bridge as outdated"})"},
      {events::StreamReplaced{},
       R"({"type":"account_state","account":"31612345678","state":"stream_replaced","detail":"another connection is using this WhatsApp link"})"},
      {events::PushName{}, R"({"type":"contacts_changed","account":"31612345678"})"},
      {events::Contact{}, R"({"type":"contacts_changed","account":"31612345678"})"},
      {renamed,
       R"({"type":"chats","account":"31612345678","chats":[{"jid":"1-2@g.us","name":"Team","isGroup":true}]})"},
      {notRenamed, nullptr},
      {joined,
       R"({"type":"chats","account":"31612345678","chats":[{"jid":"3-4@g.us","name":"New","isGroup":true}]})"},
      {events::KeepAliveRestored{}, nullptr},
      {events::OfflineSyncCompleted{}, nullptr},
  };
  for (const auto& c : cases) {
    account->handler(c.event);
    // taken() hands over what has gathered since the last call, so each row sees only its own
    // events.
    auto got = f.taken();
    if (c.json) {
      // ASSERT stops the test here on a wrong count, so got[0] is not read from an empty list.
      ASSERT_EQ(got.size(), 1u) << c.json;
      EXPECT_EQ(got[0], c.json);
    } else {
      // The streamed got[0] is evaluated only when the expectation fails, that is, when the list
      // has an element. On success the empty list is not indexed.
      EXPECT_TRUE(got.empty()) << got[0];
    }
  }
}

// The first half logs out a linked account and finds it gone from the listing; the second sends
// events to a client that was never added as an account.
TEST(BridgeEvents, LoggedOutForgetsFirstAndUnlinkedClientsAreSilent) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  events::LoggedOut out;
  out.Reason = events::ConnectFailureLoggedOut;
  account->handler(out);
  EXPECT_EQ(
      f.taken(),
      std::vector<std::string>{
          R"({"type":"account_state","account":"31612345678","state":"logged_out","detail":"401: logged out from another device"})"});
  EXPECT_EQ(f.call("accounts", ""), R"({"result":[]})");

  auto pairing = std::make_shared<FakeAccount>();
  // newAccount alone gives the client its handler, without the registration that f.add brings.
  // Neither a connection nor a message may then surface, as there is no account to report it
  // under.
  f.bridge->newAccount(pairing);
  pairing->handler(events::Connected{});
  pairing->handler(events::Message{});
  EXPECT_TRUE(f.taken().empty());
}

// Sub names are joined with slashes beneath the root module, and the debug line, with its
// argument, must not reach the application.
TEST(BridgeEvents, LogLinesBelowDebug) {
  BridgeFixture f;
  auto log = f.bridge->log()->Sub("Client")->Sub("Recv");
  log->Debugf("secret %s", "x");
  log->Infof("hello %d", 5);
  // %q puts quotes around the value and escapes the inner one, giving "a\"b". Writing that as JSON
  // escapes it a second time, which is why the expected text has three backslashes in a row.
  log->Warnf("careful %q", "a\"b");
  EXPECT_EQ(
      f.taken(),
      (std::vector<std::string>{
          R"({"type":"log","level":"info","module":"velmora/Client/Recv","message":"hello 5"})",
          R"({"type":"log","level":"warning","module":"velmora/Client/Recv","message":"careful \"a\\\"b\""})"}));
}

// Two messages go in and one comes out; two receipts go in and both come out, each finding the
// chat's number in a different way.
TEST(BridgeEvents, LiveMessagesAndReceipts) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  account->lidMap[ParseJID("111@lid")] = ParseJID("31699999999@s.whatsapp.net");
  events::Message message;
  message.Info.Chat = ParseJID("31600000001@s.whatsapp.net");
  message.Info.Sender = message.Info.Chat;
  message.Info.ID = "A";
  message.Info.Timestamp = velmora::UnixTime(5);
  message.Message = std::make_shared<WAWebProtobufsE2E::Message>();
  message.Message->set_conversation("hi");
  account->handler(message);
  // This changes the object that the first event pointed to as well. The expected "hi" shows that
  // the text was taken before the first call returned.
  message.Message->clear_conversation();
  account->handler(message);  // nothing to report
  EXPECT_EQ(
      f.taken(),
      std::vector<std::string>{
          R"({"type":"messages","account":"31612345678","source":"live","messages":[{"id":"A","chat":"31600000001@s.whatsapp.net","sender":"31600000001@s.whatsapp.net","fromMe":false,"isGroup":false,"timestamp":5,"kind":"text","text":"hi"}]})"});

  events::Receipt delivered;
  // The number for this chat comes from lidMap. Both IDs travel in one event, and the unset Type
  // is written as an empty receiptType.
  delivered.Chat = ParseJID("111@lid");
  delivered.Sender = delivered.Chat;
  delivered.MessageIDs = {"A", "B"};
  delivered.Timestamp = velmora::UnixTime(7);
  account->handler(delivered);
  events::Receipt readSelf;
  readSelf.Chat = ParseJID("222@lid");
  readSelf.IsFromMe = true;
  // 222@lid is not in lidMap. As the receipt is from the account itself, the chat is the
  // recipient, so RecipientAlt supplies the number; SenderAlt is the account's own and must not be
  // used as the chat.
  readSelf.RecipientAlt = ParseJID("31688888888@s.whatsapp.net");
  readSelf.SenderAlt = ParseJID("31612345678@s.whatsapp.net");
  readSelf.Type = "read-self";
  readSelf.MessageIDs = {"C"};
  account->handler(readSelf);
  EXPECT_EQ(
      f.taken(),
      (std::vector<std::string>{
          R"({"type":"receipt","account":"31612345678","chat":"31699999999@s.whatsapp.net","ids":["A","B"],"receiptType":"","fromMe":false,"timestamp":7})",
          R"({"type":"receipt","account":"31612345678","chat":"31688888888@s.whatsapp.net","ids":["C"],"receiptType":"read-self","fromMe":true,"timestamp":0})"}));
}

// Appends one history message with a fixed time. The returned pointer belongs to the conversation,
// so it must not be deleted or used after the payload is gone.
WAWebProtobufsHistorySync::HistorySyncMsg* entry(WAWebProtobufsHistorySync::Conversation* c,
                                                 const std::string& id, const std::string& text) {
  auto* msg = c->add_messages();
  msg->mutable_message()->mutable_key()->set_id(id);
  msg->mutable_message()->set_messagetimestamp(100);
  // An empty text leaves the inner message unset, so there is no content to convert. The group
  // entry below starts this way and gets its content afterwards.
  if (!text.empty()) msg->mutable_message()->mutable_message()->set_conversation(text);
  return msg;
}

// One payload mixes usable chats with ones to skip. The expected list fixes the order: a messages
// batch for each chat that has any, then one chats event for the whole payload, then the progress.
TEST(BridgeHistory, OnePayloadInOrder) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  auto payload = std::make_shared<WAWebProtobufsHistorySync::HistorySync>();
  payload->set_synctype(2);
  payload->set_progress(40);
  // L1 is already expected under the number, with the LID as its raw form, so this mapping has to
  // be in place before the messages are converted.
  auto* mapping = payload->add_phonenumbertolidmappings();
  mapping->set_lidjid("111@lid");
  mapping->set_pnjid("31611111111@s.whatsapp.net");
  auto* lidChat = payload->add_conversations();
  lidChat->set_id("111@lid");
  lidChat->set_displayname("Ann");
  lidChat->set_unreadcount(2);
  entry(lidChat, "L1", "hello");
  // A message without an ID is skipped without costing its chat the others: the batch holds just
  // L1.
  entry(lidChat, "", "unparsable");
  auto* legacy = payload->add_conversations();
  legacy->set_id("222@lid");
  // This chat has no entry in the mapping list; its own field supplies the number, written under
  // s.whatsapp.net in the result.
  legacy->set_pnjid("31622222222@c.us");
  legacy->set_name("Bob");
  // Loses to name: the chats event says "Bob". The chat before it has only a display name, and
  // that is used.
  legacy->set_displayname("ignored");
  legacy->set_archived(true);
  // No messages event results, yet the chat is still listed, with its archived flag.
  entry(legacy, "L2", "");  // unsupported content only
  // This chat and the next two, a status chat and an address whose device part is not a number,
  // must appear in none of the events.
  payload->add_conversations()->set_id("9@newsletter");
  payload->add_conversations()->set_id("status@broadcast");
  payload->add_conversations()->set_id("bad:x@s.whatsapp.net");
  auto* group = payload->add_conversations();
  group->set_id("1-2@g.us");
  entry(group, "G1", "");
  // In a group the chat address does not tell who wrote, so the participant supplies the sender.
  // The group has no name, and the key is left out of the chats event rather than sent empty.
  group->mutable_messages(0)->mutable_message()->set_participant("31633333333@s.whatsapp.net");
  group->mutable_messages(0)->mutable_message()->mutable_message()->set_conversation("yo");

  events::HistorySync sync;
  sync.Data = payload;
  account->handler(sync);
  EXPECT_EQ(
      f.taken(),
      (std::vector<std::string>{
          R"({"type":"messages","account":"31612345678","source":"history","messages":[{"id":"L1","chat":"31611111111@s.whatsapp.net","sender":"31611111111@s.whatsapp.net","rawChat":"111@lid","rawSender":"111@lid","fromMe":false,"isGroup":false,"timestamp":100,"kind":"text","text":"hello"}]})",
          R"({"type":"messages","account":"31612345678","source":"history","messages":[{"id":"G1","chat":"1-2@g.us","sender":"31633333333@s.whatsapp.net","fromMe":false,"isGroup":true,"timestamp":100,"kind":"text","text":"yo"}]})",
          R"({"type":"chats","account":"31612345678","chats":[{"jid":"31611111111@s.whatsapp.net","name":"Ann","isGroup":false,"unreadCount":2},{"jid":"31622222222@s.whatsapp.net","name":"Bob","isGroup":false,"archived":true},{"jid":"1-2@g.us","isGroup":true}]})",
          R"({"type":"history_progress","account":"31612345678","syncType":"FULL","progress":40})"}));
  // One mapping comes from the explicit list, the other from the @lid conversation that carries
  // its own number.
  EXPECT_EQ(account->storedMappings.size(), 2u);
}

// A failing mapping store costs a warning and nothing more: the progress event still follows. With
// no conversations there is neither a messages nor a chats event.
TEST(BridgeHistory, EmptyPayloadAndFailedMappings) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  account->lidMapFailure = std::make_exception_ptr(std::runtime_error("database is locked"));
  // Sync type and progress are left unset, so their protobuf defaults are reported as
  // INITIAL_BOOTSTRAP and 0.
  auto payload = std::make_shared<WAWebProtobufsHistorySync::HistorySync>();
  auto* mapping = payload->add_phonenumbertolidmappings();
  mapping->set_lidjid("111@lid");
  mapping->set_pnjid("31611111111@s.whatsapp.net");
  events::HistorySync sync;
  sync.Data = payload;
  account->handler(sync);
  EXPECT_EQ(
      f.taken(),
      (std::vector<std::string>{
          R"({"type":"log","level":"warning","module":"vozudede","message":"could not store 1 LID mappings from history: database is locked"})",
          R"({"type":"history_progress","account":"31612345678","syncType":"INITIAL_BOOTSTRAP","progress":0})"}));
}

// Takes two accounts through logging out: one where only the phone cannot be told, and one where
// deleting the local session fails too.
TEST(BridgeAccounts, ListingLookupAndLogout) {
  BridgeFixture f;
  auto account = f.add("31612345678");
  // The device number 3 is dropped in the listing.
  account->ownLID = ParseJID("111:3@lid");
  account->name = "Me";
  // A closed socket shows as "connected":false while "loggedIn" stays true; the two are separate
  // states. It also makes send_text below fail with not_connected.
  account->socketConnected = false;
  EXPECT_EQ(
      f.call("accounts", "{}"),
      R"({"result":[{"account":"31612345678","jid":"31612345678@s.whatsapp.net","lid":"111@lid","pushName":"Me","connected":false,"loggedIn":true}]})");
  // Spaces, brackets, dashes and the plus sign in the account are ignored, so this finds
  // 31612345678. The logout below names the same account by its full JID.
  EXPECT_EQ(
      f.call("send_text", R"({"account":"+31 (6) 123-456-78","to":"1","text":"x"})"),
      R"({"error":{"code":"not_connected","message":"WhatsApp account 31612345678 is not connected right now"}})");

  // WhatsApp cannot be told; the local session goes with a context of its own.
  bool deleteContextLive = false;
  account->onLogout = [](Context ctx) {
    ctx.check();
    throw std::runtime_error("context deadline exceeded");
  };
  // Records whether the context given to the delete is still live after the logout has thrown; a
  // context already spent on the logout would leave this false.
  account->onDelete = [&](Context ctx) { deleteContextLive = !ctx.cancelled(); };
  // Failing to reach WhatsApp is not an error here: the result says so with unlinkedOnPhone, and
  // the local session is gone.
  EXPECT_EQ(f.call("logout", R"({"account":"31612345678@s.whatsapp.net"})"),
            R"({"result":{"account":"31612345678","unlinkedOnPhone":false}})");
  EXPECT_TRUE(deleteContextLive);
  EXPECT_EQ(account->disconnects, 1);
  EXPECT_EQ(
      f.taken(),
      std::vector<std::string>{
          R"({"type":"account_state","account":"31612345678","state":"logged_out","detail":"unlinked by this app"})"});
  EXPECT_EQ(f.call("accounts", "{}"), R"({"result":[]})");

  auto second = f.add("31687654321");
  second->onLogout = [](Context) { throw std::runtime_error("offline"); };
  second->onDelete = [](Context) { throw std::runtime_error("disk full"); };
  EXPECT_EQ(
      f.call("logout", R"({"account":"31687654321"})"),
      R"({"error":{"code":"database","message":"could not delete the local WhatsApp session: disk full"}})");
  // After a failed delete the account must stay in the listing; it can still be addressed, as the
  // reconnect below does.
  EXPECT_NE(f.call("accounts", "{}"), R"({"result":[]})");

  second->onConnect = [] { throw std::runtime_error("refused"); };
  EXPECT_EQ(f.call("reconnect", R"({"account":"31687654321"})"),
            R"({"error":{"code":"connect_failed","message":"could not reconnect: refused"}})");
}

// Follows a pairing without a phone number from its first code to the timeout, after a refused
// number that must not start one.
TEST(BridgePairing, QRCodesThenTimeout) {
  BridgeFixture f;
  // A fixed session name makes the expected strings predictable.
  f.bridge->newSessionID = [] { return "session-1"; };
  EXPECT_EQ(
      f.call("pair_start", R"({"phone":"+31 6 12"})"),
      R"x({"error":{"code":"invalid_argument","message":"\"+31 6 12\" is not a phone number in international format (country code first, no leading 0)"}})x");
  EXPECT_EQ(f.call("pair_start", "{}"), R"({"result":{"session":"session-1"}})");
  // The store's newest device is the one made for this pairing; its channel stands in for the
  // stream of pairing items.
  auto device = f.store->fresh.back();
  PairingItem first{"code", "2@ref,key", std::chrono::seconds(60), ""};
  // 20.9 seconds is reported as 20: the fraction is cut off, so the application is not told a
  // longer time than the code has.
  PairingItem second{"code", "2@ref2,key", std::chrono::milliseconds(20'900), ""};
  device->channel->push(first);
  device->channel->push(second);
  device->channel->push({"timeout", "", {}, ""});
  // Closing ends the stream after the timeout item. Exactly one pair_failed is expected for both
  // together.
  device->channel->close();
  auto got = f.waitFor(3);
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"({"type":"pair_qr","session":"session-1","code":"2@ref,key","timeoutSeconds":60})",
          R"({"type":"pair_qr","session":"session-1","code":"2@ref2,key","timeoutSeconds":20})",
          R"({"type":"pair_failed","session":"session-1","reason":"timeout","message":"the code expired before it was used — start again"})"}));
}

// Two codes arrive for a pairing by phone number, but a phone code may be requested just once. The
// session is then cancelled twice.
TEST(BridgePairing, PhoneCodeOnceAndCancel) {
  BridgeFixture f;
  f.bridge->newSessionID = [] { return "s2"; };
  EXPECT_EQ(f.call("pair_start", R"({"phone":"+49 151 2345 6789"})"),
            R"({"result":{"session":"s2"}})");
  auto device = f.store->fresh.back();
  device->channel->push({"code", "c1", std::chrono::seconds(60), ""});
  device->channel->push({"code", "c2", std::chrono::seconds(20), ""});
  auto got = f.waitFor(3);
  ASSERT_EQ(got.size(), 3u);
  // Searches for the event instead of fixing its position among the three.
  EXPECT_NE(std::find(got.begin(), got.end(),
                      R"({"type":"pair_code","session":"s2","code":"ABCD-EFGH"})"),
            got.end());
  {
    // The pairing runs beside the test and fills this list, hence the lock. The single entry,
    // reduced to digits, shows that the second code did not ask again.
    std::lock_guard lock(device->mu);
    EXPECT_EQ(device->pairPhoneCalls, std::vector<std::string>{"4915123456789"});
  }
  // Weakly: the account keeps its own hook, and a strong capture would keep
  // the account alive for ever.
  device->onDisconnect = [weak = std::weak_ptr(device)] {
    if (auto d = weak.lock()) d->channel->close();
  };
  EXPECT_EQ(f.call("pair_cancel", R"({"session":"s2"})"), R"({"result":{}})");
  // waitFor counts from the start of the test and does not remove events, so the fourth element is
  // the new one.
  got = f.waitFor(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(
      got[3],
      R"({"type":"pair_failed","session":"s2","reason":"cancelled","message":"pairing was cancelled"})");
  // Cancelling a session that has already ended gets the same answer and is no error.
  EXPECT_EQ(f.call("pair_cancel", R"({"session":"s2"})"), R"({"result":{}})");
}

// Shutdown waits for a pairing that is still running: once it returns, the
// pairing has ended and let its account go, so nothing of it runs on against
// a closed store or a bridge that is gone.
TEST(BridgePairing, ShutdownWaitsForAPairingThatRuns) {
  BridgeFixture f;
  f.bridge->newSessionID = [] { return "s4"; };
  EXPECT_EQ(f.call("pair_start", "{}"), R"({"result":{"session":"s4"}})");
  auto device = f.store->fresh.back();
  device->channel->push({"code", "c1", std::chrono::seconds(60), ""});
  // Waiting for the first code makes sure that the pairing is running before the shutdown starts.
  ASSERT_EQ(f.waitFor(1).size(), 1u);
  // The stream closes with the first disconnect (the shutdown's); the
  // pairing's own, as it ends, takes a while.
  auto calls = std::make_shared<std::atomic<int>>(0);
  device->onDisconnect = [weak = std::weak_ptr(device), calls] {
    // The delay widens the gap in which a shutdown that does not wait would return early, with the
    // pairing still holding the account.
    if (++*calls == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto d = weak.lock()) d->channel->close();
  };
  std::weak_ptr<FakeAccount> held = device;
  // The test and the fake store give up their references, so that whatever still holds the account
  // is on the bridge's side. Otherwise the expired() check below could not succeed.
  device.reset();
  f.store->fresh.clear();
  f.bridge->shutdown();
  // One disconnect from the shutdown and one from the pairing as it ends.
  EXPECT_EQ(calls->load(), 2);
  EXPECT_TRUE(held.expired());
}

// A client without an identity gets one during pairing; from then on its events are reported and
// it appears in the listing.
TEST(BridgePairing, SuccessRegistersTheAccount) {
  BridgeFixture f;
  f.bridge->newSessionID = [] { return "s3"; };
  f.call("pair_start", "{}");
  auto device = f.store->fresh.back();
  {
    std::lock_guard lock(device->mu);
    // Set before the success item is pushed, since the pairing reads the identity once it sees
    // that item. The device number 5 does not become part of the account name.
    device->id = JID{"31611112222", 0, 5, 0, "s.whatsapp.net"};
  }
  device->name = "Phone";
  device->channel->push({"success", "", {}, ""});
  // An error item after the success is still reported, with the item's own name as the reason.
  device->channel->push({"err-scanned-without-multidevice", "", {}, ""});
  device->channel->close();
  auto got = f.waitFor(2);
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"({"type":"pair_success","session":"s3","account":"31611112222","pushName":"Phone"})",
          R"({"type":"pair_failed","session":"s3","reason":"err-scanned-without-multidevice","message":"the phone scanned the code without multi-device support enabled"})"}));
  // The same event from an unlinked client is silent. Here it gives the third event, which shows
  // that the account has been registered.
  device->handler(events::Connected{});
  EXPECT_EQ(f.waitFor(3).size(), 3u);
  EXPECT_NE(f.call("accounts", "").find(R"("account":"31611112222")"), std::string::npos);
}

}  // namespace
}  // namespace vozudede
