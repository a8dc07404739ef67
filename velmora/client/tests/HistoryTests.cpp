/*
 * Drives history sync and protocol message handling against a fake server and a fake media host.
 * Messages are built as protobufs and handed straight to the receiver or the client, and the tests
 * then look at events, receipts, host requests, log lines and what was stored on the device. A
 * history download can go on after handleProtocolMessage has returned, so its results are awaited
 * with w.until, and the absence of a result is checked after protocol time has passed. Blobs are
 * compressed first and, when they are hosted, encrypted after that.
 */
#include <gtest/gtest.h>

#include <set>

#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeMediaHost.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waLidMigrationSyncPayload/WAWebProtobufLidMigrationSyncPayload.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;
using WAWebProtobufsHistorySync::HistorySync;
using Bytes = std::vector<std::uint8_t>;

// Protobuf bytes fields take a std::string. The copy goes by iterators, so zero bytes inside keys,
// hashes and compressed data are kept.
std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A message of the own account from the device given.
types::MessageInfo ownInfo(std::string id, std::uint16_t device = 0) {
  types::MessageInfo info;
  info.ID = std::move(id);
  info.IsFromMe = true;
  info.Chat = types::NewJID("15550001111", types::DefaultUserServer);
  // Sender starts as a copy of Chat and gets its device number afterwards, so Chat keeps naming
  // the account as a whole.
  info.Sender = info.Chat;
  info.Sender.Device = device;
  return info;
}

// Asking for the mutable protocol message creates it, so the result carries one even when fill
// sets nothing.
std::shared_ptr<WAWebProtobufsE2E::Message> protocol(
    std::function<void(WAWebProtobufsE2E::ProtocolMessage&)> fill) {
  auto message = std::make_shared<WAWebProtobufsE2E::Message>();
  fill(*message->mutable_protocolmessage());
  return message;
}

// The phone's blob: a history chunk with LID pairs, settings and a nonce.
std::string historyBlob(HistorySync::HistorySyncType type) {
  HistorySync blob;
  blob.set_synctype(type);
  blob.set_chunkorder(3);
  blob.set_progress(40);
  auto* pair = blob.add_phonenumbertolidmappings();
  // The legacy form of a user address. The pair has to be stored under the ordinary user server,
  // as 1555 there, or a later lookup by the usual address would miss it.
  pair->set_pnjid("1555@c.us");
  pair->set_lidjid("987@lid");
  auto* broken = blob.add_phonenumbertolidmappings();
  // Two colons make this address unparsable. Its LID, 988, must then be absent from the store
  // while the pair before it is still kept, so one bad pair does not cost the rest of the chunk.
  broken->set_pnjid("1:2:3@s.whatsapp.net");
  broken->set_lidjid("988@lid");
  blob.set_companionmetanonce("nonce-1");
  blob.mutable_globalsettings()->set_chatdblidmigrationtimestamp(42);
  blob.add_conversations()->set_id("1555@s.whatsapp.net");
  return blob.SerializeAsString();
}

// Follows one notice from receipt to deletion, first with the blob on the media host, then inline,
// then with a payload that cannot be inflated. The request counts carry over from one part to the
// next, so the order of the parts matters.
TEST(HistorySync, PhoneBlobBecomesAnEventAReceiptAndIsDeleted) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    const Bytes compressed = zlibCompress(historyBlob(HistorySync::INITIAL_BOOTSTRAP));
    // Sealing comes after compression because the client undoes the steps in reverse: it decrypts
    // the download and then inflates it.
    const SealedMedia sealed = sealMedia(compressed, MediaHistory);
    // The host files the blob under the bare path, while the notice names it with a query, ?ccb=1.
    // The query must not become part of the name looked up.
    host.files["/v/hist"] = sealed.stored;

    auto message = protocol([&](auto& p) {
      p.set_type(WAWebProtobufsE2E::ProtocolMessage::HISTORY_SYNC_NOTIFICATION);
      auto* n = p.mutable_historysyncnotification();
      n->set_directpath("/v/hist?ccb=1");
      n->set_mediakey(text(sealed.mediaKey));
      n->set_filesha256(text(sealed.fileSHA256));
      n->set_fileencsha256(text(sealed.fileEncSHA256));
      n->set_enchandle("enc-handle");
    });
    // True only says that the message was handled. The download, the event and the deletion may
    // still be under way, which is why the checks wait below.
    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("HIST1"), message));
    auto deleted = [&] {
      return std::any_of(host.requests.begin(), host.requests.end(),
                         [](const auto& r) { return r.method == "DELETE"; });
    };
    // Waits for four effects together, since nothing here fixes the order in which they finish.
    // Checking one of them right after another had appeared could fail on timing alone.
    CO_REQUIRE(co_await w.until([&] {
      return w.events.count<events::HistorySync>() == 1 && deleted() &&
             !w.server.sent("receipt").empty() && w.device->CompanionMetaNonce == "nonce-1";
    }));
    const auto event = w.events.all<events::HistorySync>()[0];
    CO_REQUIRE(event.Data && event.Notification);
    EXPECT_EQ(event.Data->chunkorder(), 3u);
    EXPECT_EQ(event.Notification->enchandle(), "enc-handle");
    const auto receipt = w.server.sent("receipt").back();
    EXPECT_EQ(receipt.attr("id"), "HIST1");
    EXPECT_EQ(receipt.attr("type"), "hist_sync");
    EXPECT_EQ(receipt.attr("to"), "15550001111@s.whatsapp.net");
    // The deletion follows the download, so it is the last request the host has seen.
    const auto del = host.requests.back();
    EXPECT_EQ(del.path.substr(0, 17), "/mms/md-msg-hist/");
    EXPECT_EQ(del.query.at("e_handle"), "enc-handle");
    // The phone number on the legacy server is kept on the user server; the
    // pair that does not parse is left out.
    EXPECT_EQ(w.memory->lidToPN.count(types::NewJID("988", types::LIDServer)), 0u);
    // Indexing the map would add an empty entry for a missing key, which then differs from the
    // expected address. The absent LID above is looked up with count for that reason.
    EXPECT_EQ(w.memory->lidToPN[types::NewJID("987", types::LIDServer)],
              types::NewJID("1555", types::DefaultUserServer));
    EXPECT_EQ(w.device->LIDMigrationTimestamp, 42);
    EXPECT_EQ(w.log->containing("Failed to parse phone number from history sync"), 1u);

    // Inline payloads need no download, and their copy is still deleted.
    const auto gets = std::count_if(host.requests.begin(), host.requests.end(),
                                    [](const auto& r) { return r.method == "GET"; });
    auto inlined = protocol([&](auto& p) {
      auto* n = p.mutable_historysyncnotification();
      n->set_initialhistbootstrapinlinepayload(text(compressed));
      n->set_directpath("/v/inline");
    });
    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("HIST2"), inlined));
    // The total is the downloads so far plus two deletions: with one GET it must reach 3, namely
    // GET, DELETE, DELETE. A second download would make it 4 and the wait would fail.
    CO_REQUIRE(co_await w.until([&] {
      return w.events.count<events::HistorySync>() == 2 &&
             host.requests.back().path.find("md-msg-hist") != std::string::npos &&
             host.requests.size() == static_cast<std::size_t>(gets) + 2;
    }));
    EXPECT_EQ(std::count_if(host.requests.begin(), host.requests.end(),
                            [](const auto& r) { return r.method == "GET"; }),
              gets);

    // A blob that does not inflate gives no event and is not deleted.
    const auto before = host.requests.size();
    // The notice has a direct path like the others, so the missing deletion below comes from the
    // failed inflate and not from having nothing to delete.
    auto broken = protocol([&](auto& p) {
      auto* n = p.mutable_historysyncnotification();
      n->set_initialhistbootstrapinlinepayload("not zlib");
      n->set_directpath("/v/broken");
    });
    co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("HIST3"), broken);
    // The log line marks the end of the attempt. Only after it do the unchanged event and request
    // counts mean anything.
    CO_REQUIRE(co_await w.until([&] {
      return w.log->containing("Failed to download history sync: failed to prepare") == 1;
    }));
    EXPECT_EQ(w.events.count<events::HistorySync>(), 2u);
    EXPECT_EQ(host.requests.size(), before);
    co_await w.shutdown();
  });
}

// Records push names in the order they are stored. The other writes are dropped and the contact
// list stays empty, so a test sees just what the push name path wrote.
struct NameRecorder : store::ContactStore {
  std::vector<std::pair<types::JID, std::string>> names;
  std::pair<bool, std::string> PutPushName(const Context&, const types::JID& user,
                                           const std::string& name) override {
    names.emplace_back(user, name);
    return {true, ""};
  }
  std::pair<bool, std::string> PutBusinessName(const Context&, const types::JID&,
                                               const std::string&) override {
    return {false, ""};
  }
  void PutContactName(const Context&, const types::JID&, const std::string&,
                      const std::string&) override {}
  void PutAllContactNames(const Context&, std::vector<store::ContactEntry>) override {}
  void PutManyRedactedPhones(const Context&, std::vector<store::RedactedPhoneEntry>) override {}
  std::map<types::JID, store::ContactInfo> GetAllContacts(const Context&) override { return {}; }
};

// Calls DownloadHistorySync directly with inline payloads, so neither a login nor a media host is
// needed.
TEST(HistorySync, PushNameBlobsStorePushNames) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, DefaultTestDeviceID);
    auto contacts = std::make_shared<NameRecorder>();
    w.device->Contacts = contacts;
    HistorySync blob;
    blob.set_synctype(HistorySync::PUSH_NAME);
    auto* name = blob.add_pushnames();
    name->set_id("1555@s.whatsapp.net");
    name->set_pushname("Ada");
    auto notice = std::make_shared<WAWebProtobufsE2E::HistorySyncNotification>();
    notice->set_initialhistbootstrapinlinepayload(text(zlibCompress(blob.SerializeAsString())));
    const auto data = co_await w.client->DownloadHistorySync(Context(), notice, true);
    CO_REQUIRE(data);
    EXPECT_EQ(data->pushnames_size(), 1);
    // No w.until here: the names must have been stored by the time the awaited download returns.
    CO_REQUIRE(contacts->names.size() == 1);
    EXPECT_EQ(contacts->names[0].second, "Ada");

    // A blob inflating past the limit is refused, whatever it claims.
    w.client->MaxHistorySyncBytes = 1000;
    // A run of 100,000 equal bytes compresses to well under the limit of 1000, so it is the
    // inflated size that gets the blob refused and not the size of the payload.
    auto bomb = std::make_shared<WAWebProtobufsE2E::HistorySyncNotification>();
    bomb->set_initialhistbootstrapinlinepayload(text(zlibCompress(std::string(100'000, 'a'))));
    std::exception_ptr failure =
        co_await failureOf(w.client->DownloadHistorySync(Context(), bomb, true));
    EXPECT_EQ(errorText(failure).substr(0, 21), "failed to decompress:");
  });
}

// Sends the same message first as a stranger and then as the own account, and goes on to the
// manual download settings. Receipts are counted over the whole test: none, then 2, then 3.
TEST(ProtocolMessages, OnlyTheOwnAccountIsObeyed) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    WAWebProtobufLidMigrationSyncPayload::LIDMigrationMappingSyncPayload payload;
    auto* mapping = payload.add_pntolidmappings();
    mapping->set_pn(1555);
    mapping->set_assignedlid(987);
    payload.set_chatdbmigrationtimestamp(7);
    // One message carries both a LID mapping and a history notice, so a single call shows whether
    // either is acted on. The inline payload "x" is no zlib stream, so its download is bound to
    // fail later.
    auto lidSync = protocol([&](auto& p) {
      p.mutable_lidmigrationmappingsyncmessage()->set_encodedmappingpayload(
          payload.SerializeAsString());
      p.mutable_historysyncnotification()->set_initialhistbootstrapinlinepayload("x");
    });
    auto stranger = ownInfo("S1");
    stranger.IsFromMe = false;
    stranger.Sender = types::NewJID("1666", types::DefaultUserServer);
    // An ignored message still counts as handled, so the result is true although nothing was
    // stored or answered.
    EXPECT_TRUE(co_await w.client->receiver().handleProtocolMessage(Context(), stranger, lidSync));
    // Leaves time for a late receipt or mapping to turn up before their absence is checked.
    co_await w.pass(std::chrono::seconds(5));
    EXPECT_EQ(w.memory->lidToPN.count(types::NewJID("987", types::LIDServer)), 0u);
    EXPECT_TRUE(w.server.sent("receipt").empty());

    // The category brings the second receipt, peer_msg, beside the hist_sync one. The notice M1
    // further down has no category and adds just one.
    auto mine = ownInfo("L1", 2);
    mine.Category = "peer";
    // The test delivers the phone's message itself; its receipt answers it.
    w.server.handedOver(
        WireNode("message", {{"id", "L1"}, {"from", "15550001111@s.whatsapp.net"}}));
    EXPECT_TRUE(co_await w.client->receiver().handleProtocolMessage(Context(), mine, lidSync));
    EXPECT_EQ(w.memory->lidToPN[types::NewJID("987", types::LIDServer)],
              types::NewJID("1555", types::DefaultUserServer));
    EXPECT_EQ(w.device->LIDMigrationTimestamp, 7);
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("receipt").size() == 2; }));
    // The two receipts may go out in either order. With exactly two sent, a set holding both types
    // proves one of each.
    std::set<std::string> types;
    for (const auto& r : w.server.sent("receipt"))
      types.insert(r.attr("type"));
    EXPECT_EQ(types, (std::set<std::string>{"hist_sync", "peer_msg"}));

    // In manual mode notices are left to the application; its receipt can
    // be turned off too.
    w.client->ManualHistorySyncDownload = true;
    auto notice = protocol([&](auto& p) {
      p.mutable_historysyncnotification()->set_initialhistbootstrapinlinepayload("x");
    });
    // Lets the failing download of L1 end first. Its log line could otherwise arrive after the
    // count is taken and look like a download started in manual mode.
    CO_REQUIRE(co_await w.until(
        [&] { return w.log->containing("Failed to download history sync") == 1; }));
    const auto failures = w.log->containing("Failed to download history sync");
    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("M1"), notice));
    // The receipt is still sent in manual mode, the third so far, though the notice itself is not
    // downloaded.
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("receipt").size() == 3; }));
    w.client->DisableManualHistorySyncReceipt = true;
    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("M2"), notice));
    // With the receipt turned off as well, M2 leaves no trace to wait for, so time is passed
    // before the counts are compared.
    co_await w.pass(std::chrono::seconds(5));
    EXPECT_EQ(w.server.sent("receipt").size(), 3u);
    EXPECT_EQ(w.log->containing("Failed to download history sync"), failures);

    // Settings never move a stored migration time.
    WAWebProtobufsHistorySync::GlobalSettings settings;
    settings.set_chatdblidmigrationtimestamp(99);
    w.device->LIDMigrationTimestamp = 5;
    // 99 arrives while 5 is stored, and 5 stays.
    w.client->receiver().storeGlobalSettings(Context(), settings);
    EXPECT_EQ(w.device->LIDMigrationTimestamp, 5);
    co_await w.shutdown();
  });
}

// One answer holds three results: a usable message, an entry with no response in it and one whose
// bytes do not parse. The bad entries are logged and skipped without losing the good one, and the
// log counts items from 1.
TEST(ProtocolMessages, PlaceholderAnswersFromThePhoneBecomeMessages) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    WAWebProtobufsWeb::WebMessageInfo web;
    web.mutable_key()->set_remotejid("1555@s.whatsapp.net");
    web.mutable_key()->set_id("ORIG1");
    web.mutable_message()->set_conversation("hello");
    auto answer = protocol([&](auto& p) {
      auto* r = p.mutable_peerdataoperationrequestresponsemessage();
      r->set_peerdataoperationrequesttype(WAWebProtobufsE2E::PLACEHOLDER_MESSAGE_RESEND);
      r->set_stanzaid("REQ1");
      r->add_peerdataoperationresult()
          ->mutable_placeholdermessageresendresponse()
          ->set_webmessageinfobytes(web.SerializeAsString());
      r->add_peerdataoperationresult();
      // Both bytes have the continuation bit set, so the first field tag never ends and protobuf
      // parsing fails.
      r->add_peerdataoperationresult()
          ->mutable_placeholdermessageresendresponse()
          ->set_webmessageinfobytes("\xff\xff");
    });
    // Device 1 is not the phone, which is device 0. The answer is passed over without an event,
    // yet counts as handled.
    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("P0", 1), answer));
    EXPECT_EQ(w.events.count<events::Message>(), 0u);

    EXPECT_TRUE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("P1", 0), answer));
    const auto messages = w.events.all<events::Message>();
    CO_REQUIRE(messages.size() == 1);
    // The event carries the ID of the recovered message, not P1, the ID of the answer that brought
    // it. The request ID links it to what was asked for.
    EXPECT_EQ(messages[0].Info.ID, "ORIG1");
    EXPECT_EQ(messages[0].UnavailableRequestID, "REQ1");
    // A count of one also shows that the answer from device 1 was never unpacked, or the line
    // would be there twice.
    EXPECT_EQ(w.log->containing("Missing response in item #2 of response to REQ1"), 1u);
    EXPECT_EQ(w.log->containing(
                  "Failed to unmarshal protobuf web message in item #3 of response to REQ1"),
              1u);

    // A handler that fails makes the whole answer count as not handled.
    w.client->AddEventHandlerWithSuccessStatus([](const events::Event&) { return false; });
    // The result passes the handler's failure on to the caller. The same answer gave true before
    // this handler was added.
    EXPECT_FALSE(
        co_await w.client->receiver().handleProtocolMessage(Context(), ownInfo("P2", 0), answer));
  });
}

}  // namespace
}  // namespace velmora
