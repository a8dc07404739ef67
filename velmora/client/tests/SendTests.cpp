// Sending against the fake server and fake peers: the node a send leaves as,
// what each device can decrypt of it, the server's answer, group sends and
// resends on a retry receipt.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>

#include "velmora/client/MessageSender.hpp"
#include "velmora/client/UserDirectory.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/testsupport/FakeDirectory.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waConsumerApplication/WAConsumerApplication.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waMsgApplication/WAMsgApplication.pb.h"
#include "waMsgTransport/WAMsgTransport.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
using WAWebProtobufsE2E::Message;

// The bare user parts of the account's two addresses. Tests append the server, and a device number
// where one is needed, so OwnLID + ":5@lid" is the account's device 5 and OwnLID + "@lid" is its
// device 0 or the account itself.
const std::string OwnLID = "99887766";
const std::string OwnPhone = "15550001111";

// Rethrows the stored exception to reach its what(). A null pointer gives an empty string, and an
// exception not derived from std::exception passes through to the caller.
std::string errorOf(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
  return {};
}

std::shared_ptr<Message> text(const std::string& body) {
  auto msg = std::make_shared<Message>();
  msg->set_conversation(body);
  return msg;
}

// The client's own node form of what a fake sends.
Node toNode(const WireNode& wire) {
  // Attributes are typed by their content: a value with an '@' becomes a parsed JID and the rest
  // stay strings. An id or other plain value used in a test must therefore not contain an '@'.
  Node node(wire.tag);
  for (const auto& [key, value] : wire.attrs) {
    if (value.find('@') != std::string::npos)
      node.Attrs[key] = types::ParseJID(value);
    else
      node.Attrs[key] = value;
  }
  // Children are converted recursively. A node with neither children nor bytes keeps its Content
  // unset.
  if (const auto* children = wire.children()) {
    binary::NodeList list;
    for (const auto& child : *children)
      list.push_back(toNode(child));
    node.Content = std::move(list);
  } else if (const auto* bytes = wire.bytes()) {
    node.Content = binary::Bytes(bytes->begin(), bytes->end());
  }
  return node;
}

// A node the test hands to the client itself, which the server then counts
// as its own (the client acknowledges it).
Node handOver(FakeServer& server, const WireNode& wire) {
  server.handedOver(wire);
  return toNode(wire);
}

// A parse failure marks the test as failed but doesn't stop it, so the caller goes on with
// whatever was parsed and its own checks may fail as well.
Message parsePlain(const std::string& data) {
  Message msg;
  EXPECT_TRUE(msg.ParseFromString(data));
  return msg;
}

// A logged-in client whose device keeps its Signal state in a session
// database, a directory with one contact and the account's own devices, and
// a fake peer for every device that has keys on the server.
struct SendWorld {
  // The client is device 3 of its account. The same number appears in the directory entry below
  // and in from(), and all three have to agree, or peers would decrypt under a different sender
  // address than the client uses.
  explicit SendWorld(asio::any_io_executor ex) : w(ex) {
    w.server.lid = OwnLID + ":3@lid";
    // Process id plus a per-process counter keeps database files apart, both between worlds in one
    // run and between test processes running at the same time.
    path = std::filesystem::temp_directory_path() / ("velmora-send-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(counter()++) + ".db");
    container = store::sqlstore::Container::New(Context(), "sqlite3", path.string());
    // The device row needs an account identity of the right shape.
    w.device->Account.set_details("details");
    w.device->Account.set_accountsignaturekey(std::string(32, '\x01'));
    w.device->Account.set_accountsignature(std::string(64, '\x02'));
    w.device->Account.set_devicesignature(std::string(64, '\x03'));
    container->PutDevice(Context(), *w.device);
    // One SQLStore object takes over six store roles of the device, so sessions, identities and
    // sender keys share one database. The LID map isn't among them, which is why tests that need a
    // pair write it through w.memory.
    auto sql = std::make_shared<store::sqlstore::SQLStore>(container, w.device->GetJID());
    w.device->Identities = sql;
    w.device->Sessions = sql;
    w.device->SenderKeys = sql;
    w.device->MsgSecrets = sql;
    w.device->NCTSalt = sql;
    w.device->EventBuffer = sql;
    sqlStore = sql;

    // The order matters: accounts[0] is the contact, and a later test adds a device to it by that
    // index. The account's own entry lists device 3, the client itself, next to devices 0 and 5,
    // which have fake peers. The last entry has no peer, so keyList finds no bundle for it.
    directory.accounts = {
        FakeAccount{"15550102030", "123456789012", {{0, false}}, ""},
        FakeAccount{OwnPhone, OwnLID, {{0, false}, {3, false}, {5, false}}, ""},
        // Devices without keys on the server.
        FakeAccount{"15550103030", "222222222222", {{0, false}, {2, false}}, ""},
    };
    directory.install(w.server);
    // This handler and onNode capture this, so a SendWorld has to stay at the address where it was
    // built. The tests keep it as a local of the test coroutine.
    w.server.answers[{"encrypt", "get"}] = [this](const WireNode& iq, FakeServer::Connection&) {
      // Counted before the hold is checked, so a fetch that is being held back is included too.
      ++keyFetches;
      // While holdKeys is set, the request is kept and an empty node is returned in place of a
      // result. The test later pushes the real answer for heldKeyIQ itself.
      if (holdKeys) {
        heldKeyIQ = iq;
        return WireNode();
      }
      return FakeServer::result(iq, {keyList(iq)});
    };
    // Plays the server's side of a send by acknowledging every message node. The fixed t of
    // 1700000100 is what tests expect back as the outcome's timestamp.
    w.server.onNode = [this](const WireNode& node, FakeServer::Connection&) {
      if (node.tag != "message") return;
      std::map<std::string, std::string> attrs{
          {"class", "message"}, {"id", node.attr("id")}, {"t", "1700000100"}};
      if (!node.attr("to").empty()) attrs["from"] = node.attr("to");
      if (ackError) attrs["error"] = std::to_string(ackError);
      if (!ackPhash.empty()) attrs["phash"] = ackPhash;
      // With silent set nothing is pushed, so the client's wait for its answer runs into the send
      // timeout.
      if (silent) return;
      w.server.push(WireNode("ack", attrs));
    };
  }
  // The database is closed before its files go. SQLite may leave -wal and -shm files beside the
  // main one; the error_code overload keeps a missing file from throwing out of the destructor.
  ~SendWorld() {
    container->Close();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(path.string() + suffix, ignored);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  // Looks up the fixed peers first, then extraPeers, by LID or phone address, and gives null for
  // an unknown one. A FakePeer that a test holds as a local isn't found here, so a key fetch for
  // its address can't return its keys.
  FakePeer* peerAt(const std::string& jid) {
    for (FakePeer* p : {&contact, &ownPhone, &ownSecond})
      if (p->lidJID() == jid || p->jid() == jid) return p;
    for (auto& p : extraPeers)
      if (p->lidJID() == jid || p->jid() == jid) return p.get();
    return nullptr;
  }

  // <list> with a bundle for every asked device that has a peer.
  WireNode keyList(const WireNode& iq) {
    // Devices without a peer are left out of the answer instead of being reported, so the list can
    // be shorter than the request or empty.
    std::vector<WireNode> users;
    if (const WireNode* key = iq.child("key"); key && key->children()) {
      for (const auto& user : *key->children()) {
        const std::string jid = user.attr("jid");
        if (FakePeer* p = peerAt(jid); p && !withholdKeys) users.push_back(p->bundleNode(jid));
      }
    }
    return WireNode("list", {}, std::move(users));
  }

  // The client's own address as peers see it: its LID device.
  std::string from() const { return OwnLID + ":3@lid"; }

  ClientWorld w;
  std::filesystem::path path;
  std::shared_ptr<store::sqlstore::Container> container;
  std::shared_ptr<store::sqlstore::SQLStore> sqlStore;
  FakeDirectory directory;
  // The phone number, LID and device number of these three must match the directory's accounts:
  // the directory tells the client which devices exist, and these peers supply the keys and do the
  // decrypting.
  FakePeer contact{"15550102030", "123456789012", 0};
  FakePeer ownPhone{OwnPhone, OwnLID, 0};
  FakePeer ownSecond{OwnPhone, OwnLID, 5};
  // Held by pointer so that the peers stay in place when the vector grows and pointers from peerAt
  // remain valid.
  std::vector<std::unique_ptr<FakePeer>> extraPeers;
  // Tests compare this before and after a step: an unchanged count means the step used an existing
  // session or keys it was handed, without asking the server.
  int keyFetches = 0;
  bool withholdKeys = false;
  // Key fetches wait for the test to answer heldKeyIQ.
  bool holdKeys = false;
  // Having a value also serves as a signal that a send has reached its key fetch and is waiting
  // there. A second fetch during the hold would replace it.
  std::optional<WireNode> heldKeyIQ;
  // Zero sends an ack without an error attribute; another value is put into the ack as its error
  // code.
  int ackError = 0;
  // Empty leaves phash out of the ack. A value that differs from the client's own hash makes it
  // forget the cached group.
  std::string ackPhash;
  bool silent = false;
};

// The <to> child addressed to the wire JID.
const WireNode* toChild(const WireNode& message, const std::string& jid) {
  // The result points into message, so the caller has to keep that node alive; the tests copy a
  // sent node into a local before calling this. Null means there is no fan-out or no entry for the
  // address.
  const WireNode* participants = message.child("participants");
  if (!participants || !participants->children()) return nullptr;
  for (const auto& to : *participants->children())
    if (to.attr("jid") == jid) return &to;
  return nullptr;
}

// Follows a first send to a phone number from the lookups to the decrypted text on two of the
// receiving devices, then repeats it by LID to show that the sessions last.
TEST(SendDirect, PhoneRecipientIsResolvedFannedOutAndDecryptedByEveryDevice) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    // Login has already produced traffic, so only nodes received from this index on belong to the
    // send.
    const std::size_t before = s.w.server.received.size();
    auto msg = text("hello");
    const SendOutcome out = co_await s.w.client->SendMessage(
        Context(), types::NewJID("15550102030", types::DefaultUserServer), msg);

    // In order: the LID lookup, the device lists, one key fetch, the message.
    std::vector<std::string> steps;
    // Other node types and unrelated queries are skipped, so background traffic doesn't disturb
    // the expected order.
    for (std::size_t i = before; i < s.w.server.received.size(); ++i) {
      const WireNode& n = s.w.server.received[i].node;
      if (n.tag == "message") steps.push_back("message");
      if (n.tag != "iq") continue;
      if (n.attr("xmlns") == "usync") {
        const WireNode* usync = n.child("usync");
        const WireNode* query = usync ? usync->child("query") : nullptr;
        // A query for devices without lid is the device list step. Any other usync is labelled by
        // its mode, which is how the LID lookup shows up as "usync full".
        steps.push_back(query && query->child("devices") && !query->child("lid")
                            ? "usync devices"
                            : "usync " + (usync ? usync->attr("mode") : std::string()));
      }
      if (n.attr("xmlns") == "encrypt") steps.push_back("keys");
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"usync full", "usync devices", "keys", "message"}));

    const auto messages = s.w.server.sent("message");
    CO_REQUIRE(messages.size() == 1);
    const WireNode& node = messages[0];
    EXPECT_EQ(node.attr("id"), out.MessageID);
    // The prefix 3EB0 takes 4 of the 22 characters, leaving 18 for the part that differs between
    // messages.
    EXPECT_EQ(out.MessageID.size(), 22u);
    EXPECT_EQ(out.MessageID.rfind("3EB0", 0), 0u);
    EXPECT_EQ(node.attr("type"), "text");
    // The phone number given to SendMessage is replaced by the contact's LID here, while the
    // number itself travels in peer_recipient_pn.
    EXPECT_EQ(node.attr("to"), "123456789012@lid");
    EXPECT_EQ(node.attr("peer_recipient_pn"), "15550102030@s.whatsapp.net");
    EXPECT_NE(node.child("device-identity"), nullptr);
    EXPECT_EQ(out.RecipientJID.String(), "123456789012@lid");
    EXPECT_EQ(out.SenderJID.String(), s.from());
    EXPECT_EQ(out.ServerID, 0);
    EXPECT_EQ(Unix(out.Timestamp), 1700000100);

    // One <to> per device but the sender's own.
    const WireNode* participants = node.child("participants");
    CO_REQUIRE(participants && participants->children());
    // Three of the four known devices: the contact's 0 and the account's 0 and 5. The account's
    // device 3 is the sender and is left out.
    EXPECT_EQ(participants->children()->size(), 3u);
    for (const auto& to : *participants->children()) {
      const WireNode* enc = to.child("enc");
      CO_REQUIRE(enc);
      EXPECT_EQ(enc->attr("v"), "2");
      // pkmsg is the Signal message that also sets up a session, as expected when none of these
      // devices has been written to before.
      EXPECT_EQ(enc->attr("type"), "pkmsg");
      EXPECT_FALSE(enc->has("mediatype"));
    }
    const WireNode* toContact = toChild(node, "123456789012@lid");
    CO_REQUIRE(toContact);
    EXPECT_EQ(parsePlain(s.contact.decrypt(*toContact->child("enc"), s.from())).conversation(),
              "hello");
    const WireNode* toSecond = toChild(node, OwnLID + ":5@lid");
    CO_REQUIRE(toSecond);
    // The account's other devices get the text wrapped in a device-sent message naming the
    // destination, since the sender's address alone wouldn't tell them which chat it belongs to.
    // The contact gets the bare text.
    const Message copy = parsePlain(s.ownSecond.decrypt(*toSecond->child("enc"), s.from()));
    EXPECT_EQ(copy.devicesentmessage().destinationjid(), "123456789012@lid");
    EXPECT_EQ(copy.devicesentmessage().message().conversation(), "hello");

    // The next send to the same person reuses the sessions: no new keys.
    const int fetches = s.keyFetches;
    // Addressed by LID this time, while the first send used the phone number. Both have to end at
    // the same sessions for the fetch count to stay the same.
    co_await s.w.client->SendMessage(Context(), types::NewJID("123456789012", types::LIDServer),
                                     text("again"));
    const WireNode second = s.w.server.sent("message").back();
    EXPECT_EQ(s.keyFetches, fetches);
    const WireNode* again = toChild(second, "123456789012@lid");
    CO_REQUIRE(again);
    EXPECT_EQ(parsePlain(s.contact.decrypt(*again->child("enc"), s.from())).conversation(),
              "again");
    co_await s.w.shutdown();
  });
}

// Sends the same request twice, before and after a session with the account's phone exists. An
// ordinary message to the contact in between creates that session as a side effect.
TEST(SendPeer, RequestToTheOwnPhoneUsesItsSessionAndNoFanOut) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    auto& client = *s.w.client;
    // The account's own pair, as the session database's LID map keeps it.
    s.w.memory->PutLIDMapping(Context(), types::NewJID(OwnLID, types::LIDServer),
                              types::NewJID(OwnPhone, types::DefaultUserServer));
    // Without a session with the phone a peer message cannot go.
    const Message request = client.BuildUnavailableMessageRequest(
        types::NewJID("123456789012", types::LIDServer),
        types::NewJID("123456789012", types::LIDServer), "3EB0LOST");
    std::string failure;
    try {
      co_await client.SendPeerMessage(Context(), request);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // The no-session text is looked for anywhere in the message, because the error may have more
    // context around it.
    EXPECT_NE(failure.find(ErrNoSession.text()), std::string::npos) << failure;

    // Its fan-out also encrypts a copy for the account's device 0. That leaves behind the session
    // the peer message below depends on.
    co_await client.SendMessage(Context(), types::NewJID("123456789012", types::LIDServer),
                                text("hi"));
    const int fetches = s.keyFetches;
    co_await client.SendPeerMessage(Context(), request);
    EXPECT_EQ(s.keyFetches, fetches);
    const WireNode node = s.w.server.sent("message").back();
    EXPECT_EQ(node.attr("category"), "peer");
    // The node goes to the phone-number address, although the fan-out above made its session for
    // the LID device. The pair stored at the start of the test connects the two.
    EXPECT_EQ(node.attr("to"), OwnPhone + "@s.whatsapp.net");
    EXPECT_EQ(node.attr("type"), "text");
    CO_REQUIRE(node.child("meta") && node.child("enc"));
    EXPECT_EQ(node.child("meta")->attr("appdata"), "default");
    EXPECT_EQ(node.child("participants"), nullptr);
    // The phone hasn't read its copy of "hi", so this is the first message it opens. That works
    // because a Signal sender keeps including the session setup until the other side has answered.
    const Message read = parsePlain(s.ownPhone.decrypt(*node.child("enc"), s.from()));
    const auto& resend = read.protocolmessage().peerdataoperationrequestmessage();
    EXPECT_EQ(resend.peerdataoperationrequesttype(), WAWebProtobufsE2E::PLACEHOLDER_MESSAGE_RESEND);
    EXPECT_EQ(resend.placeholdermessageresendrequest(0).messagekey().id(), "3EB0LOST");
    // The request was built with the contact as the sender of the lost message, so its key must
    // not claim that the account wrote it.
    EXPECT_FALSE(resend.placeholdermessageresendrequest(0).messagekey().fromme());
    co_await s.w.shutdown();
  });
}

// Runs one table of failing sends through a single world. Each must throw a SendError with the
// expected text and kind, and its Outcome must hold what was known by then.
TEST(SendDirect, FailuresEndTheSendWithTheirReasonAndWhatWasKnown) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    const JID contact = types::NewJID("123456789012", types::LIDServer);
    struct Case {
      std::string name;
      JID to;
      std::function<void(SendWorld&)> setup;
      // Compared as a prefix of the error text, so a case may leave out trailing detail, as
      // "failed to encrypt" does.
      std::string text;
      // The sentinel error that the thrown one must match through is(), whatever its text says.
      const Error* is;
    };
    const std::vector<Case> cases{
        {"server error", contact, [](SendWorld& w) { w.ackError = 479; },
         "server returned error 479", &ErrServerReturnedError},
        {"device part", types::NewADJID("15550102030", 0, 4), [](SendWorld&) {},
         "message recipient must be a user JID with no device part", &ErrRecipientADJID},
        {"hosted", types::NewJID("15550102030", types::HostedServer), [](SendWorld&) {},
         "can't send message to unknown server hosted", &ErrUnknownServer},
        {"unknown phone", types::NewJID("15559999999", types::DefaultUserServer), [](SendWorld&) {},
         "recipient is not on WhatsApp: no LID found for 15559999999@s.whatsapp.net from server",
         &ErrRecipientNotOnWhatsApp},
        // Mended: with no device reachable the send fails instead of leaving
        // with an empty fan-out.
        {"no keys", types::NewJID("222222222222", types::LIDServer), [](SendWorld&) {},
         "failed to encrypt", &ErrNoSession},
        {"no answer", contact, [](SendWorld& w) { w.silent = true; },
         "timed out waiting for message send response", &ErrMessageTimedOut},
    };
    for (const auto& c : cases) {
      // The world is shared by the cases, so these switches go back to their defaults before setup
      // changes the one its case needs. Otherwise error 479 from the first case would still be in
      // force for the later ones.
      s.ackError = 0;
      s.withholdKeys = false;
      s.silent = false;
      c.setup(s);
      const std::size_t sentBefore = s.w.server.sent("message").size();
      SendOptions options;
      // An id made from the case's name lets the Outcome check tell apart an id that was taken
      // over from one that was never set: "3EB0no keys" for one case, empty for "device part".
      options.MessageID = "3EB0" + c.name;
      // Bounds the wait in the "no answer" case.
      options.Timeout = std::chrono::seconds(5);
      std::optional<SendError> error;
      // Only SendError is caught. An exception of another type would leave the coroutine instead
      // of passing as an expected failure.
      try {
        co_await s.w.client->SendMessage(Context(), c.to, text("x"), options);
      } catch (const SendError& e) {
        error = e;
      }
      CO_REQUIRE(error);
      EXPECT_EQ(std::string(error->what()).rfind(c.text, 0), 0u) << c.name << ": " << error->what();
      EXPECT_TRUE(error->is(*c.is)) << c.name;
      // Checks of the recipient come before the message gets its id.
      const bool early = c.name == "device part";
      EXPECT_EQ(error->Outcome.MessageID, early ? "" : "3EB0" + c.name) << c.name;
      if (c.name == "server error") {
        // The refusing ack carries t as well, so the time is known even though the send failed.
        EXPECT_EQ(Unix(error->Outcome.Timestamp), 1700000100);
        EXPECT_EQ(error->Outcome.RecipientJID, contact);
      }
      if (c.name == "no keys") {
        // With no device to encrypt for, the send has to fail before a message node reaches the
        // server.
        EXPECT_EQ(s.w.server.sent("message").size(), sentBefore);
      }
    }
    co_await s.w.shutdown();
  });
}

// Reads a group message the way a member does: first the sender key from the per-device part, then
// the shared ciphertext with that key.
TEST(SendGroup, SenderKeyMessageReachesMembersAfterTheDistribution) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    // The directory keys its groups by the user part alone, without "@g.us". Both participants are
    // listed by LID to match the addressing mode.
    s.directory.groups["120363000000000001"] = WireNode(
        "group", {{"id", "120363000000000001"}, {"subject", "Team"}, {"addressing_mode", "lid"}},
        std::vector<WireNode>{
            WireNode("participant", {{"jid", "123456789012@lid"}}),
            WireNode("participant", {{"jid", OwnLID + "@lid"}, {"type", "admin"}}),
        });
    CO_REQUIRE(co_await s.w.login());
    const JID group = types::NewJID("120363000000000001", types::GroupServer);
    auto msg = std::make_shared<Message>();
    msg->mutable_imagemessage()->set_caption("look");
    co_await s.w.client->SendMessage(Context(), group, msg);
    const WireNode node = s.w.server.sent("message").back();
    EXPECT_EQ(node.attr("addressing_mode"), "lid");
    EXPECT_EQ(node.attr("type"), "media");
    EXPECT_EQ(node.attr("phash").rfind("2:", 0), 0u);
    const WireNode* skmsg = nullptr;
    // Looks at direct children only. The per-device enc nodes sit deeper, under participants, so
    // they can't be mistaken for the shared ciphertext.
    for (const auto& child : *node.children())
      if (child.tag == "enc") skmsg = &child;
    CO_REQUIRE(skmsg);
    EXPECT_EQ(skmsg->attr("type"), "skmsg");
    EXPECT_EQ(skmsg->attr("mediatype"), "image");

    const WireNode* toContact = toChild(node, "123456789012@lid");
    CO_REQUIRE(toContact);
    // Per-device nodes carry only the distribution, never a media type.
    EXPECT_FALSE(toContact->child("enc")->has("mediatype"));
    const Message distribution = parsePlain(s.contact.decrypt(*toContact->child("enc"), s.from()));
    CO_REQUIRE(distribution.has_senderkeydistributionmessage());
    EXPECT_EQ(distribution.senderkeydistributionmessage().groupid(), group.String());
    // Has to come before decryptGroup: until the distribution is processed, the contact has no
    // sender key for this group and sender.
    s.contact.processSenderKeyDistribution(
        group.String(), s.from(),
        distribution.senderkeydistributionmessage().axolotlsenderkeydistributionmessage());
    const Message received = parsePlain(s.contact.decryptGroup(*skmsg, group.String(), s.from()));
    EXPECT_EQ(received.imagemessage().caption(), "look");

    // A different hash in the server's answer drops the cached group, so the
    // next send asks for the members again.
    const int queries = s.directory.groupQueries;
    s.ackPhash = "2:changed";
    // This send still uses the cached group, and its ack with the foreign hash drops the entry.
    // The send of "two" then asks once, so the two sends together add exactly one group query.
    co_await s.w.client->SendMessage(Context(), group, text("one"));
    s.ackPhash.clear();
    co_await s.w.client->SendMessage(Context(), group, text("two"));
    EXPECT_EQ(s.directory.groupQueries, queries + 1);
    co_await s.w.shutdown();
  });
}

// <receipt type="retry"> from the peer's device with its fresh keys.
WireNode retryReceipt(FakePeer& peer, const std::string& id, int count, bool withKeys) {
  // Borrows the registration and key parts from the peer's own bundle, so the receipt carries real
  // keys. The bundle must contain a registration child, since it is dereferenced without a check.
  WireNode bundle = peer.bundleNode(peer.lidJID());
  std::vector<WireNode> children{
      WireNode("retry",
               {{"id", id}, {"count", std::to_string(count)}, {"t", "1700000200"}, {"v", "1"}}),
      *bundle.child("registration"),
  };
  // Without keys the client has to fall back on its session or on a key fetch. Parts missing from
  // the bundle are skipped.
  if (withKeys) {
    std::vector<WireNode> keys;
    for (const char* tag : {"type", "identity", "key", "skey"})
      if (const WireNode* k = bundle.child(tag)) keys.push_back(*k);
    // The map type is spelled out because emplace_back can't deduce a type from a bare pair of
    // braces.
    children.emplace_back("keys", std::map<std::string, std::string>{}, std::move(keys));
  }
  return WireNode("receipt", {{"from", peer.lidJID()}, {"id", id}, {"type", "retry"}},
                  std::move(children));
}

// The parsed counterpart of retryReceipt for tests that call the handler directly. Chat drops the
// device part and Sender keeps it; both have to describe the same peer and id as the node passed
// along with it.
types::events::Receipt receiptFrom(const FakePeer& peer, const std::string& id) {
  types::events::Receipt receipt;
  receipt.Chat = types::ParseJID(peer.lidJID()).ToNonAD();
  receipt.Sender = types::ParseJID(peer.lidJID());
  receipt.MessageIDs = {id};
  receipt.Type = "retry";
  return receipt;
}

// The new peer has the contact's address but different keys. Decrypting with it shows that the
// resend was encrypted with the keys in the receipt and not with the old session.
TEST(SendRetry, RetryReceiptWithKeysIsAnsweredWithAFreshSessionOnce) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    const JID contact = types::NewJID("123456789012", types::LIDServer);
    const SendOutcome out = co_await s.w.client->SendMessage(Context(), contact, text("lost"));

    // The contact reinstalled: a new identity that has no session with us.
    FakePeer reinstalled("15550102030", "123456789012", 0);
    // The reinstalled peer is a local that peerAt doesn't know, so a key fetch would return the
    // old contact's bundle. The count must therefore stay where it is.
    const int fetches = s.keyFetches;
    const std::size_t before = s.w.server.sent("message").size();
    const WireNode receipt = retryReceipt(reinstalled, out.MessageID, 1, true);
    co_await s.w.client->sender().tryHandleRetryReceipt(
        Context(), receiptFrom(reinstalled, out.MessageID), handOver(s.w.server, receipt));
    CO_REQUIRE(co_await s.w.until([&] { return s.w.server.sent("message").size() == before + 1; }));
    const auto messages = s.w.server.sent("message");
    const WireNode& resend = messages.back();
    EXPECT_EQ(s.keyFetches, fetches);
    EXPECT_EQ(resend.attr("id"), out.MessageID);
    EXPECT_EQ(resend.attr("to"), reinstalled.lidJID());
    // Taken from the retry child's t, the only place in this receipt that holds 1700000200.
    EXPECT_EQ(resend.attr("t"), "1700000200");
    EXPECT_EQ(resend.attr("device_fanout"), "false");
    const WireNode* enc = resend.child("enc");
    CO_REQUIRE(enc);
    // Repeats the count the receipt came with.
    EXPECT_EQ(enc->attr("count"), "1");
    EXPECT_EQ(enc->attr("type"), "pkmsg");
    EXPECT_NE(resend.child("device-identity"), nullptr);
    EXPECT_EQ(parsePlain(reinstalled.decrypt(*enc, s.from())).conversation(), "lost");
    // The receipt itself is acknowledged.
    EXPECT_TRUE(co_await s.w.until([&] {
      // The ack may arrive after the resend, so the list is read anew on each poll.
      const auto acks = s.w.server.sent("ack");
      return std::any_of(acks.begin(), acks.end(), [&](const WireNode& a) {
        return a.attr("class") == "receipt" && a.attr("id") == out.MessageID &&
               a.attr("type") == "retry";
      });
    }));
    co_await s.w.shutdown();
  });
}

// Checks two separate limits: how often a session is rebuilt with fetched keys, and how often one
// message is resent to one device.
TEST(SendRetry, LimitsOnResendsAndSessionRecreation) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    const JID contact = types::NewJID("123456789012", types::LIDServer);
    const SendOutcome out = co_await s.w.client->SendMessage(Context(), contact, text("again"));
    auto& client = *s.w.client;

    // With a session and count 1 nothing is fetched; count 2 recreates once
    // an hour.
    const int fetches = s.keyFetches;
    const std::size_t sent = s.w.server.sent("message").size();
    // All three receipts are answered, but keys are fetched just for the first count of 2. Count 1
    // keeps the session, and the second count of 2 falls within the hour. That gives three more
    // messages and one more fetch.
    for (int count : {1, 2, 2}) {
      const WireNode receipt = retryReceipt(s.contact, out.MessageID, count, false);
      co_await client.sender().tryHandleRetryReceipt(
          Context(), receiptFrom(s.contact, out.MessageID), handOver(s.w.server, receipt));
    }
    EXPECT_TRUE(co_await s.w.until([&] { return s.w.server.sent("message").size() == sent + 3; }));
    EXPECT_EQ(s.keyFetches, fetches + 1);
    // The fake peer follows along: the last resend decrypts.
    const WireNode last = s.w.server.sent("message").back();
    // The contact has opened nothing before this, so the text must be readable from the last
    // resend alone, after the session was rebuilt.
    EXPECT_EQ(parsePlain(s.contact.decrypt(*last.child("enc"), s.from())).conversation(), "again");

    // Nine resends per device and message; the tenth receipt is dropped.
    for (int i = 3; i < 11; ++i) {
      const WireNode receipt = retryReceipt(s.contact, out.MessageID, 1, false);
      co_await client.sender().tryHandleRetryReceipt(
          Context(), receiptFrom(s.contact, out.MessageID), handOver(s.w.server, receipt));
    }
    // Reaching nine isn't enough by itself, as a tenth resend could still be on its way. The extra
    // second and the second count rule that out.
    EXPECT_TRUE(co_await s.w.until([&] { return s.w.server.sent("message").size() == sent + 9; }));
    co_await s.w.pass(std::chrono::seconds(1));
    EXPECT_EQ(s.w.server.sent("message").size(), sent + 9);
    // Found once because the tenth receipt logs 10 and the eleventh has a higher number.
    EXPECT_EQ(s.w.log->containing("internal retry counter is 10"), 1u);

    // Unknown messages are not resent.
    const WireNode unknown = retryReceipt(s.contact, "3EB0UNKNOWN", 1, false);
    // A receipt for an unknown id ends with a log line and doesn't throw out of the handler.
    co_await client.sender().tryHandleRetryReceipt(Context(), receiptFrom(s.contact, "3EB0UNKNOWN"),
                                                   handOver(s.w.server, unknown));
    EXPECT_EQ(s.w.log->containing("couldn't find message 3EB0UNKNOWN"), 1u);
    co_await s.w.shutdown();
  });
}

// A retry receipt may name any device and bring that device's keys; only a
// device the message went to gets it again. The impostors below are real
// Signal devices with keys of their own: answered, they would read the text.
TEST(SendRetry, OnlyDevicesOfTheMessagesRecipientsAreAnswered) {
  // Sends one direct and one group message, then pushes retry receipts from listed and unlisted
  // devices. A refused receipt must cause neither a resend nor a key fetch, yet it is still
  // acknowledged.
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    const std::string groupUser = "120363000000000002";
    const std::string group = groupUser + "@g.us";
    s.directory.groups[groupUser] =
        WireNode("group", {{"id", groupUser}, {"subject", "Team"}, {"addressing_mode", "lid"}},
                 std::vector<WireNode>{
                     WireNode("participant", {{"jid", "123456789012@lid"}}),
                     WireNode("participant", {{"jid", OwnLID + "@lid"}, {"type", "admin"}}),
                 });
    CO_REQUIRE(co_await s.w.login());
    auto& client = *s.w.client;
    const SendOutcome direct = co_await client.SendMessage(
        Context(), types::NewJID("123456789012", types::LIDServer), text("for the contact"));
    const SendOutcome grouped = co_await client.SendMessage(
        Context(), types::NewJID(groupUser, types::GroupServer), text("for the team"));

    // The directory lists no device 9 for the contact or for the account. The outsider's device 2
    // does exist there, but its account isn't a participant of the group.
    FakePeer contactNewDevice("15550102030", "123456789012", 9);
    FakePeer ownNewDevice(OwnPhone, OwnLID, 9);
    FakePeer outsider("15550103030", "222222222222", 2);
    struct Case {
      std::string name;
      FakePeer* peer;
      // Selects which of the two messages the receipt names, and with it the chat expected in the
      // refusal and the text expected in the resend.
      bool inGroup;
      // Replaces the receipt's attributes altogether, so a case states the routing exactly as the
      // server would deliver it.
      std::map<std::string, std::string> attrs;  // from, participant, recipient
      bool answered;
    };
    const std::string contactDirect = "123456789012@lid";
    // For the account's own devices, from is the asking device and recipient names the chat the
    // message was sent to. In the group, from is the group and participant is the asking device.
    const std::vector<Case> cases{
        {"the contact's device", &s.contact, false, {{"from", contactDirect}}, true},
        {"an own device",
         &s.ownSecond,
         false,
         {{"from", OwnLID + ":5@lid"}, {"recipient", contactDirect}},
         true},
        {"a member in the group",
         &s.contact,
         true,
         {{"from", group}, {"participant", contactDirect}},
         true},
        {"a device the contact does not have",
         &contactNewDevice,
         false,
         {{"from", "123456789012:9@lid"}},
         false},
        {"a device the account does not have",
         &ownNewDevice,
         false,
         {{"from", OwnLID + ":9@lid"}, {"recipient", contactDirect}},
         false},
        {"someone outside the group",
         &outsider,
         true,
         {{"from", group}, {"participant", "222222222222:2@lid"}},
         false},
    };
    for (const auto& c : cases) {
      // Earlier cases have already added messages and fetches, so both counts are taken anew for
      // each case.
      const std::size_t sent = s.w.server.sent("message").size();
      const int fetches = s.keyFetches;
      const std::string id = c.inGroup ? grouped.MessageID : direct.MessageID;
      // Keys come from the case's peer even where the attributes name an unlisted device, so an
      // answer would really be readable by it. The assignments below then replace the default
      // attributes and put back id, type and t.
      WireNode receipt = retryReceipt(*c.peer, id, 2, true);
      receipt.attrs = c.attrs;
      receipt.attrs["id"] = id;
      receipt.attrs["type"] = "retry";
      receipt.attrs["t"] = "1700000200";
      // In a group the asker is the participant, otherwise the from address. For device 9 of the
      // contact the log line ends in "from 123456789012:9@lid".
      const std::string requester =
          c.attrs.count("participant") ? c.attrs.at("participant") : c.attrs.at("from");
      const std::string refusal = "Ignoring retry receipt for " +
                                  (c.inGroup ? group : contactDirect) + "/" + id + " from " +
                                  requester;
      // Goes through the server connection, unlike the tests that call the handler directly, so
      // the client has to work out chat and sender from the attributes itself.
      s.w.server.push(receipt);
      if (c.answered) {
        CO_REQUIRE(
            co_await s.w.until([&] { return s.w.server.sent("message").size() == sent + 1; }));
        const WireNode resend = s.w.server.sent("message").back();
        // For the group case this is the group's address and not the member's.
        EXPECT_EQ(resend.attr("to"), c.attrs.at("from")) << c.name;
        const WireNode* enc = resend.child("enc");
        CO_REQUIRE(enc);
        const Message read = parsePlain(c.peer->decrypt(*enc, s.from()));
        // A recipient attribute marks the account's own device, which gets the device-sent wrapper
        // just as in the first fan-out.
        if (c.attrs.count("recipient")) {
          EXPECT_EQ(read.devicesentmessage().destinationjid(), contactDirect) << c.name;
          EXPECT_EQ(read.devicesentmessage().message().conversation(), "for the contact");
        } else {
          EXPECT_EQ(read.conversation(), c.inGroup ? "for the team" : "for the contact") << c.name;
          // A group resend brings the sender key distribution together with the text. A direct one
          // has none, and the unset protobuf field reads as an empty string.
          EXPECT_EQ(read.senderkeydistributionmessage().groupid(), c.inGroup ? group : "")
              << c.name;
        }
      } else {
        // The refusal line shows that the receipt has been dealt with; the short pause after it
        // gives an unwanted resend time to reach the server before the counts are compared.
        CO_REQUIRE(co_await s.w.until([&] { return s.w.log->containing(refusal) == 1; }));
        co_await s.w.pass(std::chrono::milliseconds(200));
        EXPECT_EQ(s.w.server.sent("message").size(), sent) << c.name;
        EXPECT_EQ(s.keyFetches, fetches) << c.name;
      }
      // Either way the receipt itself is acknowledged.
      EXPECT_TRUE(co_await s.w.until([&] {
        // Several cases share a message id, so the ack is matched on its address and participant
        // too. A missing participant reads as an empty string on both sides.
        const auto acks = s.w.server.sent("ack");
        return std::count_if(acks.begin(), acks.end(), [&](const WireNode& a) {
                 return a.attr("class") == "receipt" && a.attr("id") == id &&
                        a.attr("to") == c.attrs.at("from") &&
                        a.attr("participant") ==
                            (c.attrs.count("participant") ? c.attrs.at("participant") : "");
               }) >= 1;
      })) << c.name;
    }

    // A member who has left the group is no longer a recipient.
    s.w.server.push(
        WireNode("notification",
                 {{"from", group},
                  {"type", "w:gp2"},
                  {"id", "n-leave"},
                  {"t", "1700000300"},
                  {"participant", contactDirect}},
                 std::vector<WireNode>{WireNode(
                     "remove", {},
                     std::vector<WireNode>{WireNode("participant", {{"jid", contactDirect}})})}));
    // The receipt is pushed once the removal has been acknowledged, so that it meets the changed
    // member list.
    CO_REQUIRE(co_await s.w.until([&] {
      const auto acks = s.w.server.sent("ack");
      return std::any_of(acks.begin(), acks.end(),
                         [](const WireNode& a) { return a.attr("id") == "n-leave"; });
    }));
    const std::size_t sent = s.w.server.sent("message").size();
    // The same device and message were answered in the loop above, so the removal is what makes
    // the difference. The earlier group refusal named the outsider, which is why this line is
    // expected exactly once.
    WireNode left = retryReceipt(s.contact, grouped.MessageID, 2, true);
    left.attrs = {{"from", group},
                  {"participant", contactDirect},
                  {"id", grouped.MessageID},
                  {"type", "retry"},
                  {"t", "1700000400"}};
    s.w.server.push(left);
    CO_REQUIRE(co_await s.w.until([&] {
      return s.w.log->containing("Ignoring retry receipt for " + group + "/" + grouped.MessageID +
                                 " from " + contactDirect) == 1;
    }));
    EXPECT_EQ(s.w.server.sent("message").size(), sent);
    co_await s.w.shutdown();
  });
}

// A resend that arrives while a send waits for keys must not step the same
// session the send has already loaded: the peer would see one counter twice.
TEST(SendRetry, ResendDuringASendsKeyFetchKeepsBothRatchetSteps) {
  // Holds a send at its key fetch, starts a resend to the same device meanwhile, then lets both
  // finish and has the contact decrypt the two results.
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    auto& client = *s.w.client;
    const JID contact = types::NewJID("123456789012", types::LIDServer);
    const SendOutcome first = co_await client.SendMessage(Context(), contact, text("one"));

    // The contact links a new device, so the next send fetches its keys.
    s.directory.accounts[0].devices.push_back({7, false});
    // The directory entry makes the client ask for device 7, and this peer supplies its bundle.
    // Clearing the device cache next keeps the send from using the list it got for "one", which
    // would need no fetch.
    s.extraPeers.push_back(std::make_unique<FakePeer>("15550102030", "123456789012", 7));
    (co_await client.users().devicesCache().lock()).clear();
    s.holdKeys = true;
    bool sent = false;
    // The coroutine reads its captures from the lambda object, so the lambda is a named local that
    // outlives it. The wait for sent and resent below keeps both lambdas alive long enough.
    auto sendTwo = [&]() -> awaitable<void> {
      co_await client.SendMessage(Context(), contact, text("two"));
      sent = true;
    };
    asio::co_spawn(ex, sendTwo(), asio::detached);
    // From here on the send is waiting for keys with its other sessions already loaded, which is
    // the moment the resend has to fall into.
    CO_REQUIRE(co_await s.w.until([&] { return s.heldKeyIQ.has_value(); }));

    bool resent = false;
    auto resend = [&]() -> awaitable<void> {
      const WireNode receipt = retryReceipt(s.contact, first.MessageID, 1, false);
      co_await client.sender().tryHandleRetryReceipt(
          Context(), receiptFrom(s.contact, first.MessageID), handOver(s.w.server, receipt));
      resent = true;
    };
    asio::co_spawn(ex, resend(), asio::detached);
    // Gives the resend time to run as far as it can while the send is still held.
    co_await s.w.pass(std::chrono::seconds(5));
    // Cleared before the held request is answered, so a fetch that follows gets its keys at once.
    s.holdKeys = false;
    s.w.server.push(FakeServer::result(*s.heldKeyIQ, {s.keyList(*s.heldKeyIQ)}));
    CO_REQUIRE(co_await s.w.until([&] { return sent && resent; }));
    // Three messages in all: the first "one", then "two" and the resend of "one" in either order.
    CO_REQUIRE(co_await s.w.until([&] { return s.w.server.sent("message").size() == 3; }));

    // The contact's device reads both, in the order they left.
    const auto messages = s.w.server.sent("message");
    std::vector<std::string> texts;
    // Starts at 1 to leave out the original "one", which the contact never opens.
    for (std::size_t i = 1; i < messages.size(); ++i) {
      const WireNode* enc = messages[i].child("enc");
      // The resend has its enc directly under the message, while the ordinary send keeps it under
      // participants. The fan-out entry is used when there is one.
      if (const WireNode* to = toChild(messages[i], "123456789012@lid")) enc = to->child("enc");
      CO_REQUIRE(enc);
      // Signal refuses a message whose counter was already used, so a repeated ratchet step would
      // make the second decrypt fail.
      texts.push_back(parsePlain(s.contact.decrypt(*enc, s.from())).conversation());
    }
    // Which of the two leaves first isn't fixed, so only the set of texts is compared.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    co_await s.w.shutdown();
  });
}

// Covers lookups for a retry without a login: the ring of recent messages, the same chat under its
// other address, and the lasting store behind the ring.
TEST(SendRetry, RecentMessagesRingAndAlternateChat) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    auto& client = *s.w.client;
    const JID lid = types::NewJID("123456789012", types::LIDServer);
    const JID pn = types::NewJID("15550102030", types::DefaultUserServer);
    s.w.memory->PutLIDMapping(Context(), lid, pn);
    // One more than the ring's 256 places: id256 overwrites id0, and id1 becomes the oldest entry
    // left.
    for (int i = 0; i < 257; ++i)
      client.sender().addRecentMessage(Context(), lid, "id" + std::to_string(i),
                                       text(std::to_string(i)));
    EXPECT_TRUE(client.sender().recentMessages().get(lid, "id0").IsEmpty());
    EXPECT_EQ(client.sender().recentMessages().get(lid, "id1").wa->conversation(), "1");
    EXPECT_EQ(client.sender().recentMessages().get(lid, "id256").wa->conversation(), "256");
    // A receipt from the phone-number chat finds what was sent to the LID.
    types::events::Receipt receipt;
    receipt.Chat = pn;
    receipt.Sender = pn;
    EXPECT_EQ(client.sender().getMessageForRetry(Context(), receipt, "id5").wa->conversation(),
              "5");

    // The retry store keeps sent messages across the ring.
    client.UseRetryMessageStore = true;
    // Stored under the phone number and then pushed out of the ring by exactly 256 further
    // messages. The lookup below uses the LID, so it has to go through the store and the address
    // pair.
    client.sender().addRecentMessage(Context(), pn, "kept", text("kept"));
    for (int i = 0; i < 256; ++i)
      client.sender().addRecentMessage(Context(), pn, "more" + std::to_string(i), text("x"));
    receipt.Chat = lid;
    EXPECT_EQ(client.sender().getMessageForRetry(Context(), receipt, "kept").wa->conversation(),
              "kept");
    std::exception_ptr failure;
    try {
      MessageSender::parseRecentMessage("xml", {});
    } catch (...) {
      failure = std::current_exception();
    }
    // An unknown format must be reported by name and not read as an empty message.
    EXPECT_EQ(errorOf(failure), "unknown format in retry store: xml");
    co_await s.w.shutdown();
  });
}

using WAConsumerApplication::ConsumerApplication;

TEST(SendMessenger, ConsumerMessagesGiveTheirNodeAttributes) {
  struct Case {
    std::string name;
    std::function<void(ConsumerApplication&)> fill;
    std::string type, media, edit, decryptFail;
  };
  // Two rows rest on defaults. An empty view-once message has no media inside and counts as text.
  // A revoke without a key reads fromme as false, the protobuf default, and so gives the same
  // result as a revoke by another.
  const std::vector<Case> cases{
      {"text",
       [](ConsumerApplication& m) {
         m.mutable_payload()->mutable_content()->mutable_messagetext()->set_text("hi");
       },
       "text", "", "", ""},
      {"voice",
       [](ConsumerApplication& m) {
         m.mutable_payload()->mutable_content()->mutable_audiomessage()->set_ptt(true);
       },
       "media", "ptt", "", ""},
      {"empty view once",
       [](ConsumerApplication& m) {
         m.mutable_payload()->mutable_content()->mutable_viewoncemessage();
       },
       "text", "", "", ""},
      {"reaction",
       [](ConsumerApplication& m) {
         m.mutable_payload()->mutable_content()->mutable_reactionmessage();
       },
       "reaction", "", "", "hide"},
      {"revoke by another",
       [](ConsumerApplication& m) {
         m.mutable_payload()
             ->mutable_applicationdata()
             ->mutable_revoke()
             ->mutable_key()
             ->set_fromme(false);
       },
       "text", "", "8", "hide"},
      {"revoke without key",
       [](ConsumerApplication& m) {
         m.mutable_payload()->mutable_applicationdata()->mutable_revoke();
       },
       "text", "", "8", "hide"},
  };
  for (const auto& c : cases) {
    ConsumerApplication m;
    c.fill(m);
    const fbMessageAttributes a = getAttrsFromFBMessage(&m);
    EXPECT_EQ(a.NodeType, c.type) << c.name;
    EXPECT_EQ(a.NodeMediaType, c.media) << c.name;
    EXPECT_EQ(a.EditCode, c.edit) << c.name;
    EXPECT_EQ(a.DecryptFail, c.decryptFail) << c.name;
  }
  // A null message is allowed and counts as text.
  EXPECT_EQ(getAttrsFromFBMessage(nullptr).NodeType, "text");
}

// Places a Messenger message straight into the recent messages and asks for it with a retry
// receipt, so the resend is the only message the server gets. The test then recomputes the tag and
// unpacks the transport.
TEST(SendMessenger, MessengerMessageIsResentAsATransportWithItsFrankingTag) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SendWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    auto& client = *s.w.client;
    const JID chat = types::NewJID("123456789012", types::LIDServer);

    // Without a session or bundle the error is exactly the no-session one.
    std::string noSession;
    try {
      WAMsgTransport::MessageTransport_Payload none;
      client.sender().encryptMessageForDeviceV3(Context(), none, nullptr, nullptr, chat,
                                                std::nullopt, {});
    } catch (const std::exception& e) {
      noSession = e.what();
    }
    // Compared for equality, since this call must give the error without added context.
    EXPECT_EQ(noSession, ErrNoSession.text());

    ConsumerApplication consumer;
    consumer.mutable_payload()->mutable_content()->mutable_messagetext()->set_text("hi");
    auto fb = std::make_shared<WAMsgApplication::MessageApplication>();
    auto* sub = fb->mutable_payload()->mutable_subprotocol()->mutable_consumermessage();
    // The message is nested as bytes: the consumer message is serialized into the subprotocol
    // payload, and the application message around it is serialized again for the transport.
    sub->set_payload(consumer.SerializeAsString());
    sub->set_version(1);
    fb->mutable_metadata()->set_frankingkey("franking key");
    // The plain message pointer is null and fb is set, which makes the resend take the Messenger
    // form.
    client.sender().addRecentMessage(Context(), chat, "3EB0FB", nullptr, fb);

    // There is no session with the contact yet, so the keys in the receipt are what the resend is
    // encrypted with.
    const WireNode receipt = retryReceipt(s.contact, "3EB0FB", 1, true);
    co_await client.sender().tryHandleRetryReceipt(Context(), receiptFrom(s.contact, "3EB0FB"),
                                                   handOver(s.w.server, receipt));
    CO_REQUIRE(co_await s.w.until([&] { return !s.w.server.sent("message").empty(); }));
    const WireNode resend = s.w.server.sent("message").back();
    EXPECT_EQ(resend.attr("type"), "text");
    const WireNode* enc = resend.child("enc");
    CO_REQUIRE(enc);
    EXPECT_EQ(enc->attr("v"), "3");
    EXPECT_EQ(enc->attr("count"), "1");
    EXPECT_FALSE(enc->has("mediatype"));
    // The tag and the payload check below both use these bytes, so the client has to send and sign
    // the same serialization.
    const std::string serialized = fb->SerializeAsString();
    const WireNode* tag =
        resend.child("franking") ? resend.child("franking")->child("franking_tag") : nullptr;
    CO_REQUIRE(tag && tag->bytes());
    std::string expected(32, '\0');
    unsigned int length = 0;
    // The key length 12 is that of "franking key" without its terminating zero. HMAC with SHA-256
    // yields 32 bytes, which fill expected completely.
    HMAC(EVP_sha256(), "franking key", 12,
         reinterpret_cast<const unsigned char*>(serialized.data()), serialized.size(),
         reinterpret_cast<unsigned char*>(expected.data()), &length);
    EXPECT_EQ(*tag->bytes(), expected);

    WAMsgTransport::MessageTransport transport;
    // The decrypted bytes are a MessageTransport and not a Message, so parsePlain doesn't fit
    // here.
    CO_REQUIRE(transport.ParseFromString(s.contact.decrypt(*enc, s.from())));
    EXPECT_EQ(transport.payload().applicationpayload().payload(), serialized);
    EXPECT_EQ(transport.payload().applicationpayload().version(), 2);
    const std::string& padding = transport.protocol().integral().padding();
    CO_REQUIRE(!padding.empty() && padding.size() <= 15);
    // Each padding byte holds the padding's length, so a padding of three bytes is 03 03 03. The
    // length lies between 1 and 15.
    EXPECT_EQ(padding, std::string(padding.size(), static_cast<char>(padding.size())));
    co_await s.w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
