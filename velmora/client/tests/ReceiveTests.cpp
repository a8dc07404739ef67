// Receiving against the fake server and a fake peer: messages come out
// decrypted as events and each node gets the answer it should.
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "velmora/binary/Decoder.hpp"
#include "velmora/client/MessagePadding.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/ReceiveInternal.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/store/sqlstore/tests/TempDir.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waMsgApplication/WAMsgApplication.pb.h"
#include "waMsgTransport/WAMsgTransport.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using binary::Bytes;
using boost::asio::awaitable;
namespace events = types::events;

const std::string Group = "120363000000000001@g.us";

// A client with a real session database, linked and connected, whose
// prekeys were uploaded to the fake server, and a peer holding them.
struct Receiving {
  // Protocol time runs slower than in other client tests: the session
  // database's writes take real time that a keepalive must not outrun.
  explicit Receiving(boost::asio::any_io_executor ex) : w(ex, DefaultTestDeviceID, 25) {
    // The order matters: the account fields are filled before PutDevice writes the device to the
    // database, and only then is the device pointed at an SQLStore over the same container. Tests
    // that read through w.device afterwards see what the client stored there.
    container = store::sqlstore::Container::New({}, "sqlite3", dir.file("whatsapp.db"));
    w.device->Account.set_details("details");
    w.device->Account.set_accountsignature(std::string(64, 'a'));
    w.device->Account.set_accountsignaturekey(std::string(32, 'k'));
    w.device->Account.set_devicesignature(std::string(64, 'd'));
    container->PutDevice({}, *w.device);
    w.device->SetStores(std::make_shared<store::sqlstore::SQLStore>(container, *w.device->ID));
  }

  awaitable<bool> start() {
    // Few enough on the server for an ordinary upload of fresh prekeys.
    w.server.preKeyCount = 2;
    co_await w.connect();
    // Both conditions are needed. Connected alone does not mean the prekeys have arrived, and
    // startSession below dereferences the uploaded bundle.
    const bool up = co_await w.until([&] {
      return w.events.count<events::Connected>() > 0 && FakePeer::uploadedBundle(w.server);
    });
    if (!up) co_return false;
    // From here on the peer can encrypt to the client. Each test that calls peer.encrypt has to
    // await start() first and stop when it gives false.
    peer.startSession(own(), *FakePeer::uploadedBundle(w.server));
    co_return true;
  }

  std::string own() const { return w.device->GetJID().String(); }

  // Encrypting moves the peer's session forward, so two calls with the same text give two
  // different ciphertexts. A test that wants a redelivery keeps the node and pushes it twice.
  WireNode textTo(const std::string& id, const std::string& text) {
    return peer.messageFrom(id,
                            {FakePeer::encNode(peer.encrypt(own(), FakePeer::textMessage(text)))});
  }

  // Filters everything the server has recorded under the tag so far and returns copies. An empty
  // result means "not yet" inside a wait, but "did not happen" only once something later has been
  // seen or enough time has passed.
  std::vector<WireNode> sentWithID(std::string_view tag, const std::string& id) const {
    std::vector<WireNode> out;
    for (const auto& node : w.server.sent(tag))
      if (node.attr("id") == id) out.push_back(node);
    return out;
  }

  // A message event without conversation text contributes an empty string, so the result has one
  // entry for each Message event, not for each text.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : w.events.all<events::Message>())
      out.push_back(m.Message->conversation());
    return out;
  }

  ClientWorld w;
  // The directory holds whatsapp.db. Several tests open that same path through a second Container
  // to see what has been committed.
  store::sqlstore::testing::TempDir dir;
  std::shared_ptr<store::sqlstore::Container> container;
  FakePeer peer;
};

TEST(Receive, APrekeyMessageBecomesAMessageEventAndADeliveryReceipt) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    r.w.server.push(r.textTo("m1", "hello"));
    // The receipt is the last thing to arrive for a message that was handled, so the event can be
    // checked right after it without a second wait.
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "m1").empty(); }));
    EXPECT_EQ(r.texts(), std::vector<std::string>{"hello"});
    const auto message = r.w.events.all<events::Message>().at(0);
    EXPECT_EQ(message.Info.Sender.String(), r.peer.jid());
    // The sender's LID came with the message and is the address decrypted as.
    EXPECT_EQ(message.Info.SenderAlt.String(), r.peer.lidJID());
    const auto receipt = r.sentWithID("receipt", "m1").at(0);
    EXPECT_EQ(receipt.attr("to"), r.peer.jid());
    // In these tests "inactive" marks an ordinary delivery and "retry" a request to send again.
    // The receipt stands in for the ack, so none may follow for this id.
    EXPECT_EQ(receipt.attr("type"), "inactive");
    EXPECT_TRUE(r.sentWithID("ack", "m1").empty());

    // The session the prekey message set up carries the next one.
    r.w.server.push(r.textTo("m2", "again"));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "m2").empty(); }));
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"hello", "again"}));
    co_await r.w.shutdown();
  });
}

TEST(Receive, AGarbledCiphertextAsksForTheMessageAgain) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    auto ciphertext = r.peer.encrypt(r.own(), FakePeer::textMessage("lost"));
    // XOR with a value that is not zero is certain to change the byte, and the length stays the
    // same. The node itself is therefore still well formed and the failure comes from decrypting
    // it.
    ciphertext.data[ciphertext.data.size() / 2] ^= 0x55;
    r.w.server.push(r.peer.messageFrom("bad1", {FakePeer::encNode(ciphertext)}));
    // A failed decryption has three results: a retry receipt, a plain ack and an event. They are
    // waited for together because the test relies on no order among them.
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("receipt", "bad1").empty() && !r.sentWithID("ack", "bad1").empty() &&
             r.w.events.count<events::UndecryptableMessage>() == 1;
    }));
    const auto receipt = r.sentWithID("receipt", "bad1").at(0);
    EXPECT_EQ(receipt.attr("type"), "retry");
    const WireNode* retry = receipt.child("retry");
    CO_REQUIRE(retry);
    EXPECT_EQ(retry->attr("count"), "1");
    EXPECT_EQ(retry->attr("v"), "1");
    const WireNode* registration = receipt.child("registration");
    CO_REQUIRE(registration && registration->bytes());
    // The registration id travels as four raw bytes. The explicit length in the string compares
    // exactly those four.
    EXPECT_EQ(*registration->bytes(), std::string("\x01\x02\x03\x04", 4));
    // A first retry for a one-to-one message carries no keys. They come with the second one, as
    // the test that counts retry receipts shows.
    EXPECT_EQ(receipt.child("keys"), nullptr);
    const auto ack = r.sentWithID("ack", "bad1").at(0);
    EXPECT_EQ(ack.attr("class"), "message");
    // The ack only confirms that the node arrived. The failure is reported by the receipt, so the
    // ack carries neither an error nor a type.
    EXPECT_FALSE(ack.has("error"));
    EXPECT_FALSE(ack.has("type"));
    EXPECT_TRUE(r.w.events.all<events::Message>().empty());
    co_await r.w.shutdown();
  });
}

TEST(Receive, NodesWithoutAUsableCiphertextGetTheirErrorAck) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    struct Case {
      WireNode node;
      std::string error;
    };
    std::vector<Case> cases;
    // The three errors come from three stages: 488 when the message has no encrypted child at all,
    // 487 when its source cannot be worked out, and 491 when it decrypts but its content does not
    // parse. The bytes ff ff ff cannot parse because each of them announces that another byte of
    // the number follows.
    cases.push_back({r.peer.messageFrom("none", {}), "488"});
    // A group message must name its sender.
    cases.push_back(
        {WireNode("message", {{"id", "nosender"}, {"from", Group}, {"t", "1700000000"}}), "487"});
    // A version 2 payload that is no protobuf.
    cases.push_back({r.peer.messageFrom("junk", {FakePeer::encNode(r.peer.encrypt(
                                                    r.own(), std::string("\xff\xff\xff", 3)))}),
                     "491"});
    for (const auto& c : cases)
      r.w.server.push(c.node);
    // The nodes are pushed together and then looked up by id, so the check does not depend on the
    // order of the answers. The empty receipt list shows that none of them is requested again.
    for (const auto& c : cases) {
      const std::string id = c.node.attr("id");
      CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("ack", id).empty(); }));
      EXPECT_EQ(r.sentWithID("ack", id).at(0).attr("error"), c.error) << id;
      EXPECT_TRUE(r.sentWithID("receipt", id).empty()) << id;
    }
    EXPECT_TRUE(r.w.events.all<events::Message>().empty());
    co_await r.w.shutdown();
  });
}

TEST(Receive, AGroupMessageWaitsForTheSendersKeyAndThenDecrypts) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    // Hand the peer's prekey session to the client first, so the group
    // message below is the first thing it cannot open.
    r.w.server.push(r.textTo("dm", "hi"));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "dm").empty(); }));

    // The client has not been given the peer's sender key for this group, so this text cannot be
    // opened and is expected to be lost: no later step delivers it again.
    r.w.server.push(r.peer.groupMessageFrom(
        Group, "g1",
        {FakePeer::encNode(r.peer.groupEncrypt(Group, FakePeer::textMessage("early")))}));
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("receipt", "g1").empty() &&
             r.w.events.count<events::UndecryptableMessage>() == 1;
    }));
    const auto retry = r.sentWithID("receipt", "g1").at(0);
    EXPECT_EQ(retry.attr("type"), "retry");
    // The receipt concerns a group, so it has to name the member whose message failed.
    EXPECT_EQ(retry.attr("participant"), r.peer.jid());
    // Unlike the garbled one-to-one message, a group message without its sender key gets the key
    // bundle with the very first retry. Each listed child must be there.
    const WireNode* keys = retry.child("keys");
    CO_REQUIRE(keys);
    for (const char* tag : {"type", "identity", "key", "skey", "device-identity"})
      EXPECT_NE(keys->child(tag), nullptr) << tag;
    EXPECT_TRUE(r.w.events.all<events::UndecryptableMessage>().at(0).IsUnavailable);

    // The distribution comes one-to-one beside the next group message.
    WAWebProtobufsE2E::Message distribution;
    // The group id inside the distribution ties the key to this group; the message carries no
    // conversation text of its own.
    distribution.mutable_senderkeydistributionmessage()->set_groupid(Group);
    distribution.mutable_senderkeydistributionmessage()->set_axolotlsenderkeydistributionmessage(
        r.peer.senderKeyDistribution(Group));
    // One message holds two ciphertexts, and their order matters: the first brings the sender key,
    // the second is encrypted with it. Both belong to id g2, which is answered by a single
    // "inactive" receipt.
    r.w.server.push(r.peer.groupMessageFrom(
        Group, "g2",
        {FakePeer::encNode(r.peer.encrypt(r.own(), distribution.SerializeAsString())),
         FakePeer::encNode(r.peer.groupEncrypt(Group, FakePeer::textMessage("to the group")))}));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "g2").empty(); }));
    EXPECT_EQ(r.sentWithID("receipt", "g2").at(0).attr("type"), "inactive");
    const auto texts = r.texts();
    // The check for empty comes first because back() on an empty vector is undefined. Only the
    // last text is compared, so an event for the key distribution would not disturb the test.
    CO_REQUIRE(!texts.empty());
    EXPECT_EQ(texts.back(), "to the group");
    EXPECT_EQ(r.w.events.all<events::Message>().back().Info.Chat.String(), Group);
    co_await r.w.shutdown();
  });
}

TEST(Receive, AMessageWhoseHandlerFailedStaysBufferedAndUnanswered) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->EnableDecryptedEventBuffer = true;
    bool fail = true;
    int seen = 0;
    // The return value tells the client whether the event was handled. Other events report
    // success, so that only the message is held back, and fail is captured by reference so that
    // the test can change the outcome later.
    r.w.client->AddEventHandlerWithSuccessStatus([&](const events::Event& event) {
      if (!std::any_cast<events::Message>(&event)) return true;
      ++seen;
      return !fail;
    });
    CO_REQUIRE(co_await r.start());
    // The ciphertext is kept apart from the node because the buffer entry is looked up by its
    // hash. The same node is pushed three times below, byte for byte.
    const auto ciphertext = r.peer.encrypt(r.own(), FakePeer::textMessage("keep me"));
    const WireNode node = r.peer.messageFrom("kept", {FakePeer::encNode(ciphertext)});
    r.w.server.push(node);
    CO_REQUIRE(co_await r.w.until([&] { return seen == 1; }));
    // That something is missing cannot be waited for. Ten seconds of protocol time give a wrong
    // receipt or ack the chance to show up before the two checks.
    co_await r.w.pass(std::chrono::seconds(10));
    EXPECT_TRUE(r.sentWithID("receipt", "kept").empty());
    EXPECT_TRUE(r.sentWithID("ack", "kept").empty());
    // The key of the buffer entry is made from the ciphertext together with its kind and the
    // sender's address. The address is the LID, because that is the one the message was decrypted
    // under; with the phone number the lookup would miss.
    const auto hash = ciphertextHash(Bytes(ciphertext.data.begin(), ciphertext.data.end()),
                                     {"prekey", r.peer.lidJID()});
    const auto buffered = r.w.device->EventBuffer->GetBufferedEvent({}, hash);
    CO_REQUIRE(buffered.has_value());
    EXPECT_TRUE(buffered->Plaintext.has_value());

    // Delivered again, the saved plaintext is handled without a second
    // decryption, and only now is the message receipted.
    fail = false;
    // A one-time session message cannot be decrypted twice, so a second Message event for the same
    // bytes has to come from the saved plaintext.
    r.w.server.push(node);
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "kept").empty(); }));
    EXPECT_EQ(seen, 2);
    // The entry itself remains and only its plaintext is gone. That is how a handled message is
    // told from one still waiting for its handler, and what lets the third delivery be recognised.
    EXPECT_FALSE(r.w.device->EventBuffer->GetBufferedEvent({}, hash)->Plaintext.has_value());

    // Once handled, a third delivery is recognised and only receipted.
    r.w.server.push(node);
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "kept").size() == 2; }));
    EXPECT_EQ(seen, 2);
    co_await r.w.shutdown();
  });
}

TEST(Receive, ARepeatInABurstIsHandedOverOnceAndEveryPlaintextIsClearedAfterIt) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    // Both switches are set before start(), so that they already apply to the first node the
    // client receives.
    r.w.client->EnableDecryptedEventBuffer = true;
    r.w.client->SynchronousAck = true;
    std::vector<std::string> seen;
    r.w.client->AddEventHandlerWithSuccessStatus([&](const events::Event& event) {
      if (const auto* message = std::any_cast<events::Message>(&event))
        seen.push_back(message->Info.ID);
      return true;
    });
    CO_REQUIRE(co_await r.start());
    // The two texts are encrypted in the order they will arrive, "one" before "two", although the
    // node for "two" is only built at its push.
    const auto first = r.peer.encrypt(r.own(), FakePeer::textMessage("one"));
    const WireNode node = r.peer.messageFrom("one", {FakePeer::encNode(first)});
    const auto second = r.peer.encrypt(r.own(), FakePeer::textMessage("two"));
    // The repeat comes while the first one's plaintext may still wait to be
    // cleared.
    r.w.server.push(node);
    // The repeat has to be answered but not handed over: two receipts for "one", yet a single
    // entry for it in seen.
    r.w.server.push(node);
    r.w.server.push(r.peer.messageFrom("two", {FakePeer::encNode(second)}));
    CO_REQUIRE(co_await r.w.until([&] {
      return r.sentWithID("receipt", "one").size() == 2 && !r.sentWithID("receipt", "two").empty();
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    // Nothing more arrives: the waiting clears are written.
    auto cleared = [&](const FakePeer::Ciphertext& ciphertext) {
      // The hash depends on the kind of ciphertext, so the kind is taken from what the peer
      // produced: "pkmsg" is hashed as "prekey" and the rest as "normal".
      const auto hash =
          ciphertextHash(Bytes(ciphertext.data.begin(), ciphertext.data.end()),
                         {ciphertext.type == "pkmsg" ? "prekey" : "normal", r.peer.lidJID()});
      const auto buffered = r.w.device->EventBuffer->GetBufferedEvent({}, hash);
      // Both halves matter. A missing entry would mean the message was not recorded at all, and
      // must not pass for a cleared one.
      return buffered.has_value() && !buffered->Plaintext.has_value();
    };
    // The receipts may go out before the plaintexts are cleared, so this is a wait of its own and
    // not a plain check.
    EXPECT_TRUE(co_await r.w.until([&] { return cleared(first) && cleared(second); }));
    co_await r.w.shutdown();
  });
}

// Message nodes that waited together are decrypted and handed over in one
// unit of work, each receipted only once that unit has committed; a node
// that needs more (a protocol part, a failed decryption) is handled alone,
// in its place, and so are the nodes after it.
TEST(Receive, MessagesThatWaitedTogetherShareOneCommitAndAreReceiptedOnlyOnceItHoldsThem) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->EnableDecryptedEventBuffer = true;
    r.w.client->SynchronousAck = true;
    CO_REQUIRE(co_await r.start());
    // Another connection sees only what has committed.
    auto other = store::sqlstore::Container::New({}, "sqlite3", r.dir.file("whatsapp.db"));
    store::sqlstore::SQLStore committed(other, *r.w.device->ID);
    std::map<std::string, store::Hash32> hashes;
    // Reads through the second connection, so the result stays empty while the client's unit of
    // work is still open. at() throws for an id that has no hash, which makes a mistyped id fail
    // loudly.
    auto buffered = [&](const std::string& id) {
      return committed.GetBufferedEvent({}, hashes.at(id));
    };

    // A revoke is a protocol message, the kind of content that takes a node out of the shared
    // unit.
    WAWebProtobufsE2E::Message revoke;
    revoke.mutable_protocolmessage()->set_type(WAWebProtobufsE2E::ProtocolMessage::REVOKE);
    revoke.mutable_protocolmessage()->mutable_key()->set_id("m1");
    std::vector<Node> nodes;
    // The order of the ids is the test. m1, m2 and fails can share a unit; rev ends it, bad fails
    // to decrypt, and m3 and m4 show that the nodes behind those two keep their places.
    for (const std::string id : {"m1", "m2", "fails", "rev", "m3", "bad", "m4"}) {
      auto ciphertext = r.peer.encrypt(
          r.own(), id == "rev" ? revoke.SerializeAsString() : FakePeer::textMessage(id));
      // The byte is changed before the hash is taken, so that the hash fits the ciphertext the
      // client really receives.
      if (id == "bad") ciphertext.data[ciphertext.data.size() / 2] ^= 0x55;
      hashes[id] =
          ciphertextHash(Bytes(ciphertext.data.begin(), ciphertext.data.end()),
                         {ciphertext.type == "pkmsg" ? "prekey" : "normal", r.peer.lidJID()});
      const WireNode node = r.peer.messageFrom(id, {FakePeer::encNode(ciphertext)});
      // These nodes go straight to the receiver and not through push, so the server has to be told
      // about them here.
      r.w.server.handedToClient(node);
      // Encoding, unpacking and unmarshalling turn the test's WireNode into the Node type the
      // receiver takes, by way of the real wire format.
      const std::string frame = encodeWireNode(node);
      nodes.push_back(binary::Unmarshal(binary::Unpack(Bytes(frame.begin(), frame.end()))));
    }
    // What each handler saw: whether the first message had committed yet.
    std::vector<std::string> seen;
    r.w.client->AddEventHandlerWithSuccessStatus([&](const events::Event& event) {
      // While m1 cannot be seen from the other connection, its unit has not committed, so a
      // handler running at that moment runs inside it. The suffix " with m1" records this.
      const bool withFirst = !buffered("m1").has_value();
      if (const auto* m = std::any_cast<events::Message>(&event))
        seen.push_back(m->Info.ID + (withFirst ? " with m1" : ""));
      if (const auto* u = std::any_cast<events::UndecryptableMessage>(&event))
        seen.push_back(u->Info.ID + " undecryptable");
      const auto* m = std::any_cast<events::Message>(&event);
      // Only the message "fails" is reported as not handled; the undecryptable event and the other
      // messages count as handled.
      return !m || m->Info.ID != "fails";
    });
    std::vector<std::string> receipts;
    // Runs as each node reaches the server, so it catches a receipt that was sent too early and
    // not just one that is missing. "bad" is exempt because a message that was not decrypted
    // leaves no buffer entry.
    r.w.server.onNode = [&](const WireNode& node, auto&) {
      if (node.tag != "receipt") return;
      const std::string id = node.attr("id");
      receipts.push_back(id + " " + node.attr("type") +
                         (id != "bad" && !buffered(id) ? " before its commit" : ""));
    };

    co_await r.w.client->receiver().handleMessageBurst(Context(), nodes);
    // Seven nodes give six receipts: "fails" gets none because its handler refused it. The ack for
    // "bad" is waited for separately, since it comes in addition to its retry receipt.
    CO_REQUIRE(co_await r.w.until(
        [&] { return receipts.size() == 6 && !r.sentWithID("ack", "bad").empty(); }));
    // The first three ran before their common commit. From rev on the suffix is gone, so the unit
    // was committed before the node that needed more was handled.
    EXPECT_EQ(seen, (std::vector<std::string>{"m1 with m1", "m2 with m1", "fails with m1", "rev",
                                              "m3", "bad undecryptable", "m4"}));
    EXPECT_EQ(receipts, (std::vector<std::string>{"m1 inactive", "m2 inactive", "rev inactive",
                                                  "m3 inactive", "bad retry", "m4 inactive"}));
    // The one its handler failed stays buffered for its next delivery.
    CO_REQUIRE(buffered("fails").has_value());
    // Although "fails" shared its unit with m1 and m2, the refusal neither undid them nor lost its
    // own plaintext.
    EXPECT_TRUE(buffered("fails")->Plaintext.has_value());
    EXPECT_FALSE(buffered("bad").has_value());
    other->Close();
    co_await r.w.shutdown();
  });
}

// The session and identity stores as the device reaches them, counted.
struct CountedSignalStores : store::SessionStore, store::IdentityStore {
  explicit CountedSignalStores(std::shared_ptr<store::sqlstore::SQLStore> real)
      : real(std::move(real)) {}
  // The reading and writing methods add to a counter and pass the call on unchanged, so the client
  // works with real sessions while the test watches how often the database is asked.
  std::optional<Bytes> GetSession(const Context& ctx, const std::string& address) override {
    ++sessionReads;
    return real->GetSession(ctx, address);
  }
  bool HasSession(const Context& ctx, const std::string& address) override {
    ++sessionReads;
    return real->HasSession(ctx, address);
  }
  std::map<std::string, std::optional<Bytes>> GetManySessions(
      const Context& ctx, const std::vector<std::string>& addresses) override {
    // A batch counts as many reads as it has addresses. Fetching one session through the batch
    // call therefore weighs the same as a single GetSession, and the expected count does not
    // depend on which of them the client uses.
    sessionReads += static_cast<int>(addresses.size());
    return real->GetManySessions(ctx, addresses);
  }
  void PutSession(const Context& ctx, const std::string& address, const Bytes& session) override {
    ++sessionWrites;
    real->PutSession(ctx, address, session);
  }
  void PutManySessions(const Context& ctx, const std::map<std::string, Bytes>& sessions) override {
    sessionWrites += static_cast<int>(sessions.size());
    real->PutManySessions(ctx, sessions);
  }
  // Deletions and the move from phone number to LID are passed on without being counted; the test
  // makes no claim about them.
  void DeleteAllSessions(const Context& ctx, const std::string& user) override {
    real->DeleteAllSessions(ctx, user);
  }
  void DeleteSession(const Context& ctx, const std::string& address) override {
    real->DeleteSession(ctx, address);
  }
  void MigratePNToLID(const Context& ctx, const types::JID& pn, const types::JID& lid) override {
    real->MigratePNToLID(ctx, pn, lid);
  }
  void PutIdentity(const Context& ctx, const std::string& address,
                   const store::Key32& key) override {
    // Saving an identity and asking whether it is trusted share one counter, which is why a single
    // sender is expected to add 2 to it.
    ++identityCalls;
    real->PutIdentity(ctx, address, key);
  }
  void DeleteAllIdentities(const Context& ctx, const std::string& user) override {
    real->DeleteAllIdentities(ctx, user);
  }
  void DeleteIdentity(const Context& ctx, const std::string& address) override {
    real->DeleteIdentity(ctx, address);
  }
  bool IsTrustedIdentity(const Context& ctx, const std::string& address,
                         const store::Key32& key) override {
    ++identityCalls;
    return real->IsTrustedIdentity(ctx, address, key);
  }

  std::shared_ptr<store::sqlstore::SQLStore> real;
  int sessionReads = 0, sessionWrites = 0, identityCalls = 0;
};

// A burst from one sender reads the sender's session and identity from the
// store once and writes the session back once, before the unit commits:
// what the next message handled alone, and another connection, then find
// is the session after the burst's last message.
TEST(Receive, ABurstReadsAndWritesItsSendersSessionOnce) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->EnableDecryptedEventBuffer = true;
    r.w.client->SynchronousAck = true;
    CO_REQUIRE(co_await r.start());
    // The counting store wraps a new SQLStore over the same container, so it sees the sessions
    // already saved. It is put in place after start(), which keeps the work of connecting out of
    // the counts.
    auto counted = std::make_shared<CountedSignalStores>(
        std::make_shared<store::sqlstore::SQLStore>(r.container, *r.w.device->ID));
    r.w.device->Sessions = counted;
    r.w.device->Identities = counted;
    // The first message sets the session up; the burst comes after it.
    r.w.server.push(r.textTo("m0", "first"));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "m0").empty(); }));
    // Handled alone, the first message read and wrote through the store.
    EXPECT_GE(counted->sessionWrites, 1);
    // Sessions are stored under the signal address of the sender's LID, so the lookup has to use
    // that form and not the phone number.
    const std::string address = types::ParseJID(r.peer.lidJID()).SignalAddress().String();
    // Keeps the session as it was before the burst, for comparison with the one found afterwards.
    // An empty string stands for no session.
    const std::string stored = [&] {
      auto document = counted->real->GetSession({}, address);
      return document ? std::string(document->begin(), document->end()) : std::string();
    }();
    // The first message already read and wrote, so the counters start again from zero. Without
    // this the exact counts below would include its share.
    counted->sessionReads = counted->sessionWrites = counted->identityCalls = 0;

    std::vector<Node> nodes;
    for (const std::string id : {"m1", "m2", "m3", "m4", "m5"}) {
      const WireNode node = r.textTo(id, id);
      r.w.server.handedToClient(node);
      const std::string frame = encodeWireNode(node);
      nodes.push_back(binary::Unmarshal(binary::Unpack(Bytes(frame.begin(), frame.end()))));
    }
    co_await r.w.client->receiver().handleMessageBurst(Context(), nodes);
    // Six receipts: one for m0, which is already there, and five for the burst.
    CO_REQUIRE(co_await r.w.until([&] { return r.w.server.sent("receipt").size() == 6; }));
    EXPECT_EQ(r.texts(), (std::vector<std::string>{"first", "m1", "m2", "m3", "m4", "m5"}));
    // Five messages, one read and one write: within the burst the session passes from message to
    // message in memory. A higher count means that the sharing was lost.
    EXPECT_EQ(counted->sessionReads, 1);
    EXPECT_EQ(counted->sessionWrites, 1);
    // Asked whether the key is trusted, then saved, once each.
    EXPECT_EQ(counted->identityCalls, 2);

    // Another connection holds the session the burst left.
    auto other = store::sqlstore::Container::New({}, "sqlite3", r.dir.file("whatsapp.db"));
    store::sqlstore::SQLStore committed(other, *r.w.device->ID);
    const auto after = committed.GetSession({}, address);
    CO_REQUIRE(after.has_value());
    // Every decryption changes the session, so a document equal to the earlier one would mean that
    // the burst's result was not written.
    EXPECT_NE(std::string(after->begin(), after->end()), stored);
    other->Close();
    // Sent through the ordinary path, m6 opens only if the session left by m5 is what the client
    // now works with.
    r.w.server.push(r.textTo("m6", "after"));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "m6").empty(); }));
    EXPECT_EQ(r.texts().back(), "after");
    co_await r.w.shutdown();
  });
}

// The handler loop gathers the message nodes waiting behind the one it
// takes, up to the first node of another kind, which it handles next.
TEST(Receive, TheLoopHandsWaitingMessagesOverTogetherUpToANodeOfAnotherKind) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->EnableDecryptedEventBuffer = true;
    r.w.client->SynchronousAck = true;
    std::vector<std::string> trace;
    bool release = false;
    // Replaces the handler for "ib" nodes with one that does not finish until release is set. The
    // coroutine takes the node by value, because it is still needed after the waiting, and the
    // timer gives control back on each round so that other work can go on.
    r.w.client->frames().nodeRouter().set("ib", [&](Context, Node node) -> awaitable<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::steady_timer timer(executor);
      while (!release) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      trace.push_back("ib " + node.AttrGetter().OptionalString("n"));
    });
    CO_REQUIRE(co_await r.start());
    auto other = store::sqlstore::Container::New({}, "sqlite3", r.dir.file("whatsapp.db"));
    store::sqlstore::SQLStore committed(other, *r.w.device->ID);
    // A vector and not a map, because the ids are joined in the order they were pushed: with m1
    // and m2 committed, m3 notes "m3:m1m2".
    std::vector<std::pair<std::string, store::Hash32>> hashes;
    // Each message notes which of the ones before it had committed.
    r.w.client->AddEventHandler([&](const events::Event& event) {
      // The lookup runs on the second connection while the handler is active, so a message of the
      // same open unit does not show up in the note.
      const auto* m = std::any_cast<events::Message>(&event);
      if (!m) return;
      std::string seen = m->Info.ID + ":";
      for (const auto& [id, hash] : hashes)
        if (id != m->Info.ID && committed.GetBufferedEvent({}, hash)) seen += id;
      trace.push_back(seen);
    });
    // The first node keeps the loop busy while the others queue behind it.
    r.w.server.push(WireNode("ib", {{"n", "first"}}));
    for (const std::string id : {"m1", "m2", "mid", "m3", "m4"}) {
      // "mid" is a node of another kind between two pairs of messages and is the point where the
      // gathering has to stop.
      if (id == "mid") {
        r.w.server.push(WireNode("ib", {{"n", "mid"}}));
        continue;
      }
      const auto ciphertext = r.peer.encrypt(r.own(), FakePeer::textMessage(id));
      // All the messages are hashed as "prekey" here. If the peer produced another kind, the
      // lookups would miss and the committed ids would be absent from the trace.
      hashes.emplace_back(id, ciphertextHash(Bytes(ciphertext.data.begin(), ciphertext.data.end()),
                                             {"prekey", r.peer.lidJID()}));
      r.w.server.push(r.peer.messageFrom(id, {FakePeer::encNode(ciphertext)}));
    }
    // Gives all the nodes time to queue up behind the blocked one. Released too early, the loop
    // could find fewer messages waiting and make smaller groups.
    co_await r.w.pass(std::chrono::seconds(1));
    release = true;
    CO_REQUIRE(co_await r.w.until([&] { return r.w.server.sent("receipt").size() == 4; }));
    // m2 does not list m1, so the two shared an open unit. m3 lists both, so that unit was
    // committed by the time "mid" was done. m4 lists m1 and m2 but not m3, with which it shares
    // the second unit.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"ib first", "m1:", "m2:", "ib mid", "m3:m1m2", "m4:m1m2"}));
    other->Close();
    co_await r.w.shutdown();
  });
}

TEST(Receive, ReceiptsBecomeEventsWithAllTheirIDs) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    // These ids go into the list child. The receipt's own id "a" is not repeated there, yet it
    // must come first in the event's ids.
    std::vector<WireNode> items;
    for (const char* id : {"b", "c", "d"})
      items.emplace_back("item", std::map<std::string, std::string>{{"id", id}});
    r.w.server.push(WireNode(
        "receipt", {{"id", "a"}, {"from", r.peer.jid()}, {"t", "1700000100"}, {"type", "read"}},
        {WireNode("list", {}, std::move(items))}));
    // Grouped: one message, one event per member.
    r.w.server.push(WireNode(
        "receipt", {{"id", "x"}, {"from", Group}, {"t", "1700000100"}},
        {WireNode(
            "participants", {{"key", "g7"}},
            {WireNode("user", {{"jid", "15550103333@s.whatsapp.net"}, {"t", "1700000101"}}),
             WireNode("user", {{"jid", "15550104444@s.whatsapp.net"}, {"t", "1700000102"}})})}));
    // Not grouped and without a time: refused.
    r.w.server.push(WireNode("receipt", {{"id", "y"}, {"from", r.peer.jid()}}));
    // Three events come from two receipts: one for the read receipt and one for each of the two
    // members in the grouped one. The third receipt gives no event, only its error ack.
    CO_REQUIRE(co_await r.w.until([&] {
      return r.w.events.count<events::Receipt>() == 3 && !r.sentWithID("ack", "y").empty();
    }));
    const auto receipts = r.w.events.all<events::Receipt>();
    EXPECT_EQ(receipts[0].MessageIDs, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(receipts[0].Type, "read");
    // In a grouped receipt the message is named by the participants' key, so the event must show
    // "g7" and not the receipt's own id "x".
    EXPECT_EQ(receipts[1].MessageIDs, std::vector<std::string>{"g7"});
    EXPECT_EQ(receipts[1].Sender.User, "15550103333");
    EXPECT_EQ(receipts[2].Sender.User, "15550104444");
    // The ack may come later than the event and is waited for on its own. It repeats the type of
    // the receipt it answers.
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("ack", "a").empty(); }));
    EXPECT_EQ(r.sentWithID("ack", "a").at(0).attr("type"), "read");
    EXPECT_EQ(r.sentWithID("ack", "y").at(0).attr("error"), "487");
    co_await r.w.shutdown();
  });
}

TEST(Receive, ChatStatesAndCallsBecomeTheirEvents) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    r.w.server.push(WireNode("chatstate", {{"from", r.peer.jid()}},
                             {WireNode("composing", {{"media", "audio"}})}));
    // A chat state is expected to hold exactly one child. This one has two and must give no event,
    // which the count of 1 below checks.
    r.w.server.push(WireNode("chatstate", {{"from", r.peer.jid()}},
                             {WireNode("composing"), WireNode("paused")}));
    r.w.server.push(WireNode("call", {{"id", "c1"}, {"from", r.peer.jid()}, {"t", "1700000200"}},
                             {WireNode("offer", {{"call-id", "abc"},
                                                 {"call-creator", r.peer.lidJID()},
                                                 {"caller_pn", r.peer.jid()}})}));
    // The call is pushed last, so once it has been answered both chat states before it have been
    // dealt with and counting their events is meaningful.
    CO_REQUIRE(co_await r.w.until([&] {
      return r.w.events.count<events::CallOffer>() == 1 && !r.sentWithID("ack", "c1").empty();
    }));
    const auto states = r.w.events.all<events::ChatPresence>();
    CO_REQUIRE(states.size() == 1u);
    EXPECT_EQ(states[0].State, "composing");
    EXPECT_EQ(states[0].Media, "audio");
    EXPECT_EQ(states[0].Sender.String(), r.peer.jid());
    const auto offer = r.w.events.all<events::CallOffer>().at(0);
    EXPECT_EQ(offer.CallID, "abc");
    EXPECT_EQ(offer.CallCreatorAlt.String(), r.peer.jid());
    EXPECT_EQ(r.sentWithID("ack", "c1").at(0).attr("class"), "call");
    co_await r.w.shutdown();
  });
}

TEST(Receive, AChangedIdentityIsAcceptedOnlyWhenAllowedAndNeverSilently) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    // This message makes the client store the peer's identity. Without a stored key there would be
    // nothing for the later identities to differ from.
    r.w.server.push(r.textTo("first", "before"));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "first").empty(); }));
    // The same contact reinstalled: new identity, fresh session from one of
    // the client's prekeys not used yet.
    auto bundle = *FakePeer::uploadedBundle(r.w.server);
    // bundle is a local copy, so taking out a prekey changes only what the new peer will pick, not
    // what the server holds. The next peer drops another one for the same reason.
    bundle.preKeys.erase(bundle.preKeys.begin());
    FakePeer reinstalled;
    reinstalled.startSession(r.own(), bundle);

    // With the switch off, the changed identity is treated like a failed decryption: a retry
    // receipt goes out and no IdentityChange is reported.
    r.w.client->AutoTrustIdentity = false;
    r.w.server.push(reinstalled.messageFrom(
        "refused", {FakePeer::encNode(reinstalled.encrypt(r.own(), FakePeer::textMessage("x")))}));
    CO_REQUIRE(co_await r.w.until([&] { return !r.sentWithID("receipt", "refused").empty(); }));
    EXPECT_EQ(r.sentWithID("receipt", "refused").at(0).attr("type"), "retry");
    EXPECT_EQ(r.w.events.count<events::IdentityChange>(), 0u);

    r.w.client->AutoTrustIdentity = true;
    // A third peer is used because the refused attempt already took a prekey; this one starts its
    // own session from the next.
    FakePeer again;
    bundle.preKeys.erase(bundle.preKeys.begin());
    again.startSession(r.own(), bundle);
    r.w.server.push(again.messageFrom(
        "accepted", {FakePeer::encNode(again.encrypt(r.own(), FakePeer::textMessage("after")))}));
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("receipt", "accepted").empty() &&
             r.w.events.count<events::IdentityChange>() == 1;
    }));
    EXPECT_EQ(r.sentWithID("receipt", "accepted").at(0).attr("type"), "inactive");
    EXPECT_EQ(r.texts().back(), "after");
    const auto change = r.w.events.all<events::IdentityChange>().at(0);
    // The change was noticed through a message and not announced by the server, which is what
    // Implicit stands for here. The log line must appear as well, exactly once.
    EXPECT_TRUE(change.Implicit);
    EXPECT_EQ(change.JID.String(), again.lidJID());
    EXPECT_EQ(r.w.log->containing("Identity key of " + again.lidJID() + " changed"), 1u);
    co_await r.w.shutdown();
  });
}

TEST(Receive, RetryReceiptsCountUpAndThePhoneIsAskedOnce) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->AutomaticMessageRerequestFromPhone = true;
    CO_REQUIRE(co_await r.start());
    // Each call encrypts afresh before spoiling a byte, so two calls with one id are two different
    // ciphertexts for the same message. The extra attributes go on the encrypted child.
    auto garbled = [&](const std::string& id, std::map<std::string, std::string> extra = {}) {
      auto ciphertext = r.peer.encrypt(r.own(), FakePeer::textMessage("lost"));
      ciphertext.data[ciphertext.data.size() / 2] ^= 0x55;
      return r.peer.messageFrom(id, {FakePeer::encNode(ciphertext, std::move(extra))});
    };
    r.w.server.push(garbled("r1"));
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "r1").size() == 1; }));
    // The count belongs to the message id: the second failure of r1 is reported as 2, and this
    // time with the keys.
    r.w.server.push(garbled("r1"));
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "r1").size() == 2; }));
    const auto receipts = r.sentWithID("receipt", "r1");
    EXPECT_EQ(receipts[0].child("retry")->attr("count"), "1");
    EXPECT_EQ(receipts[0].child("keys"), nullptr);
    EXPECT_EQ(receipts[1].child("retry")->attr("count"), "2");
    EXPECT_NE(receipts[1].child("keys"), nullptr);

    // The sender's own resend number carries on; the fifth is not sent.
    r.w.server.push(garbled("r3", {{"count", "3"}}));
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "r3").size() == 1; }));
    // The sender says this was resend 3, so the client goes on from there and answers with 4. The
    // next failure of r3 would be number 5 and is only logged.
    EXPECT_EQ(r.sentWithID("receipt", "r3").at(0).child("retry")->attr("count"), "4");
    r.w.server.push(garbled("r3"));
    CO_REQUIRE(co_await r.w.until(
        [&] { return r.w.log->count("Not sending any more retry receipts for r3") == 1; }));

    // A message decrypted after all cancels its pending request.
    r.w.server.push(garbled("r4"));
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "r4").size() == 1; }));
    // The two receipts for r4 are the retry and then the delivery. The successful one has to
    // cancel the request to the phone before its delay runs out.
    r.w.server.push(r.textTo("r4", "found"));
    CO_REQUIRE(co_await r.w.until([&] { return r.sentWithID("receipt", "r4").size() == 2; }));
    // Waiting for twice the delay makes sure that a request for r4, had it not been cancelled,
    // would have been tried by now.
    co_await r.w.pass(RequestFromPhoneDelay * 2);
    // This world has no session with the own phone, so the request is tried
    // once and fails to encrypt; what matters here is that it is tried once.
    auto asked = [&](const std::string& id) {
      // Adds the success and the failure message, so the sum is the number of attempts whichever
      // way they end.
      return r.w.log->count("Requested message " + id + " from phone") +
             r.w.log->containing("Failed to send request for unavailable message " + id +
                                 " to phone");
    };
    CO_REQUIRE(co_await r.w.until([&] { return asked("r1") == 1; }));
    EXPECT_EQ(asked("r1"), 1u);
    EXPECT_EQ(asked("r4"), 0u);
    EXPECT_EQ(r.w.log->count("Cancelled delayed request for message r4 from phone"), 1u);
    co_await r.w.shutdown();
  });
}

TEST(Receive, NewsletterMessagesArriveInTheClearAndStatusesAreOnlyAcknowledged) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    const std::string channel = "120363999@newsletter";
    r.w.server.push(WireNode("message", {{"id", "n1"}, {"from", channel}, {"t", "1700000300"}},
                             {WireNode("plaintext", {}, FakePeer::textMessage("news")),
                              WireNode("meta", {{"original_msg_t", "1700000299"}})}));
    // Two ff bytes are no protobuf, so n2 gives no event. Unlike the encrypted junk message, which
    // gets 491, it is acknowledged without an error.
    r.w.server.push(WireNode("message", {{"id", "n2"}, {"from", channel}, {"t", "1700000301"}},
                             {WireNode("plaintext", {}, std::string("\xff\xff", 2))}));
    r.w.server.push(
        WireNode("status", {{"id", "s1"}, {"from", r.peer.jid()}, {"t", "1700000302"}}));
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("ack", "n1").empty() && !r.sentWithID("ack", "n2").empty() &&
             !r.sentWithID("ack", "s1").empty();
    }));
    EXPECT_EQ(r.texts(), std::vector<std::string>{"news"});
    const auto message = r.w.events.all<events::Message>().at(0);
    CO_REQUIRE(message.NewsletterMeta.has_value());
    // The original time comes from the meta child and is one second earlier than the message's own
    // t, so the two cannot be mixed up unnoticed.
    EXPECT_EQ(message.NewsletterMeta->OriginalTS, UnixTime(1700000299));
    for (const char* id : {"n1", "n2", "s1"})
      EXPECT_FALSE(r.sentWithID("ack", id).at(0).has("error")) << id;
    co_await r.w.shutdown();
  });
}

TEST(Receive, MarkReadNamesEveryMessageAndTheGroupMember) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    // Whether a plain read receipt may go out depends on the account's readreceipts setting; with
    // "all" the group receipt keeps the type "read".
    w.server.answers[{"privacy", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::result(
          iq, {WireNode("privacy", {},
                        {WireNode("category", {{"name", "readreceipts"}, {"value", "all"}})})});
    };
    const Time t = UnixTime(1700000400);
    // Named first: braced lists inside a co_await are miscompiled.
    std::vector<std::string> three{"a", "b", "c"}, one{"n"}, other{"z"};
    std::vector<types::ReceiptType> two{"read", "played"};
    const JID group = types::ParseJID(Group), channel = types::ParseJID("1203@newsletter");
    const JID member = types::ParseJID("15550102030:4@s.whatsapp.net");
    co_await w.client->MarkRead(Context(), three, t, group, member);
    co_await w.client->MarkRead(Context(), one, t, channel, JID());
    bool refused = false;
    try {
      // More than one receipt type is refused with an exception. As only two receipts reach the
      // server, nothing was sent before the refusal.
      co_await w.client->MarkRead(Context(), other, t, group, JID(), two);
    } catch (const Error& e) {
      refused = std::string(e.what()) == "too many receipt types specified";
    }
    EXPECT_TRUE(refused);
    CO_REQUIRE(co_await w.until([&] { return w.server.sent("receipt").size() == 2; }));
    const auto receipts = w.server.sent("receipt");
    EXPECT_EQ(receipts[0].attr("id"), "a");
    EXPECT_EQ(receipts[0].attr("type"), "read");
    EXPECT_EQ(receipts[0].attr("participant"), "15550102030@s.whatsapp.net");
    EXPECT_EQ(receipts[0].attr("t"), "1700000400");
    // Of the ids a, b and c the first becomes the receipt's own id and the other two go into the
    // list. With a single id there is no list, as the second receipt shows.
    const WireNode* list = receipts[0].child("list");
    CO_REQUIRE(list && list->children() && list->children()->size() == 2u);
    EXPECT_EQ(list->children()->at(1).attr("id"), "c");
    // The channel gets "read-self" although the setting allows "read", so the type also depends on
    // the kind of chat.
    EXPECT_EQ(receipts[1].attr("type"), "read-self");
    EXPECT_EQ(receipts[1].child("list"), nullptr);
    // Two receipts, one query: the second call used the settings fetched for the first.
    EXPECT_EQ(w.server.sent("iq", "privacy").size(), 1u);
    co_await w.shutdown();
  });
}

TEST(Receive, BotAnswersOpenWithThePromptsSecret) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    const std::string bot = "1807055946647697@bot";
    const std::string secret(32, '\x07');
    const std::string ownLID = r.w.device->GetLID().ToNonAD().String();
    // The secret is filed under the bot's chat, the own LID without a device and the id of the
    // prompt. The answers point to it with target_id, so all three have to match for it to be
    // found.
    r.w.device->MsgSecrets->PutMessageSecret({}, types::ParseJID(bot),
                                             r.w.device->GetLID().ToNonAD(), "prompt1",
                                             Bytes(secret.begin(), secret.end()));
    auto answer = [&](const std::string& id, std::string payload) {
      return WireNode("message", {{"id", id}, {"from", bot}, {"t", "1700000500"}},
                      {WireNode("meta", {{"target_id", "prompt1"}}),
                       WireNode("enc", {{"type", "msmsg"}, {"v", "2"}}, std::move(payload))});
    };
    // The message id is part of what the payload is sealed with, so it is passed in here as well
    // as put on the node. b2 below differs in just this: sealed for "other" but sent as "b2".
    r.w.server.push(answer("b1", FakePeer::botSecretMessage(secret, "b1", ownLID, bot,
                                                            FakePeer::textMessage("answer"))));
    // Keyed for another message id: it cannot be opened.
    r.w.server.push(answer("b2", FakePeer::botSecretMessage(secret, "other", ownLID, bot,
                                                            FakePeer::textMessage("lost"))));
    // And one the server reports as unavailable.
    r.w.server.push(r.peer.messageFrom("u1", {WireNode("unavailable", {{"type", "view_once"}})}));
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("receipt", "b1").empty() && !r.sentWithID("ack", "b2").empty() &&
             !r.sentWithID("ack", "u1").empty() &&
             r.w.events.count<events::UndecryptableMessage>() == 2;
    }));
    EXPECT_EQ(r.texts(), std::vector<std::string>{"answer"});
    // A bot answer that cannot be opened gets an error ack and no retry receipt. The unavailable
    // message is acknowledged without an error.
    EXPECT_EQ(r.sentWithID("ack", "b2").at(0).attr("error"), "495");
    EXPECT_TRUE(r.sentWithID("receipt", "b2").empty());
    EXPECT_FALSE(r.sentWithID("ack", "u1").at(0).has("error"));
    const auto undecryptable = r.w.events.all<events::UndecryptableMessage>();
    // The two events are told apart by id, so the test does not depend on which was reported
    // first.
    const auto& unavailable =
        undecryptable[0].Info.ID == "u1" ? undecryptable[0] : undecryptable[1];
    EXPECT_TRUE(unavailable.IsUnavailable);
    EXPECT_EQ(unavailable.UnavailableType, "view_once");
    co_await r.w.shutdown();
  });
}

TEST(Receive, MessengerPayloadsDecodeIntoTheirEvents) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    // Wraps the application bytes in the outer transport message with a chosen version, so that a
    // wrong version can be tested apart from wrong content.
    auto transport = [](std::int32_t version, const std::string& application) {
      WAMsgTransport::MessageTransport t;
      t.mutable_payload()->mutable_applicationpayload()->set_version(version);
      t.mutable_payload()->mutable_applicationpayload()->set_payload(application);
      return t.SerializeAsString();
    };
    WAMsgApplication::MessageApplication voip;
    voip.mutable_payload()->mutable_subprotocol()->mutable_voip()->set_payload("call");
    WAMsgApplication::MessageApplication consumer;
    consumer.mutable_payload()->mutable_subprotocol()->mutable_consumermessage()->set_version(2);
    struct Case {
      std::string id, plaintext;
      bool event;  // else: acknowledged with 491
    };
    const std::vector<Case> cases{
        {"voip", transport(2, voip.SerializeAsString()), true},
        {"badversion", transport(4, ""), false},
        {"consumer2", transport(2, consumer.SerializeAsString()), false},
    };
    // These payloads are marked version 3, whose bytes unpadMessage returns as they are. The
    // padding test at the end has a case for this.
    for (const auto& c : cases)
      r.w.server.push(r.peer.messageFrom(
          c.id, {FakePeer::encNode(r.peer.encrypt(r.own(), c.plaintext, false), {{"v", "3"}})}));
    for (const auto& c : cases) {
      // Waits for either answer, so a case that goes the wrong way fails at the check below and
      // not by running out of time.
      CO_REQUIRE(co_await r.w.until([&] {
        return !r.sentWithID("receipt", c.id).empty() || !r.sentWithID("ack", c.id).empty();
      }));
      if (c.event)
        EXPECT_FALSE(r.sentWithID("receipt", c.id).empty()) << c.id;
      else
        EXPECT_EQ(r.sentWithID("ack", c.id).at(0).attr("error"), "491") << c.id;
    }
    const auto fb = r.w.events.all<events::FBMessage>();
    CO_REQUIRE(fb.size() == 1u);
    EXPECT_EQ(fb[0].Info.ID, "voip");
    // The event holds its message through a base pointer. The cast gives null for another type, so
    // it is checked before the payload is read.
    const auto* raw = dynamic_cast<const WACommon::SubProtocol*>(fb[0].Message.get());
    CO_REQUIRE(raw);
    EXPECT_EQ(raw->payload(), "call");
    EXPECT_EQ(r.w.log->containing("unsupported subprotocol version 4 in MessageTransport"), 1u);
    co_await r.w.shutdown();
  });
}

TEST(Receive, SynchronousAcksWaitForTheHandlersExceptForCalls) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    r.w.client->SynchronousAck = true;
    // Refuses receipts and call offers and accepts the rest. With synchronous acks a refusal keeps
    // the ack back, except for calls.
    r.w.client->AddEventHandlerWithSuccessStatus([](const events::Event& event) {
      return !std::any_cast<events::Receipt>(&event) && !std::any_cast<events::CallOffer>(&event);
    });
    CO_REQUIRE(co_await r.start());
    r.w.server.push(
        WireNode("receipt", {{"id", "rc"}, {"from", r.peer.jid()}, {"t", "1700000600"}}));
    r.w.server.push(WireNode("call", {{"id", "cl"}, {"from", r.peer.jid()}, {"t", "1700000600"}},
                             {WireNode("offer", {{"call-id", "x"}})}));
    // Has no time and is therefore refused with 487. Being the last node, its ack also shows that
    // "rc" was already dealt with, which gives the missing ack below its meaning.
    r.w.server.push(
        WireNode("receipt", {{"id", "after"}, {"from", r.peer.jid()}, {"type", "played"}}));
    CO_REQUIRE(co_await r.w.until([&] {
      return !r.sentWithID("ack", "cl").empty() && !r.sentWithID("ack", "after").empty();
    }));
    EXPECT_TRUE(r.sentWithID("ack", "rc").empty());
    EXPECT_EQ(r.sentWithID("ack", "after").at(0).attr("error"), "487");
    co_await r.w.shutdown();
  });
}

TEST(Receive, HistoryKeepsMessageSecretsAndPrivacyTokens) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    const JID pn = types::ParseJID("15550102030@s.whatsapp.net");
    const JID lid = types::ParseJID("123456789012@lid");
    // The conversation is named by phone number but its token is read back by LID further down.
    // This mapping connects the two.
    r.w.memory->PutLIDMapping({}, lid, pn);
    std::vector<WAWebProtobufsHistorySync::Conversation> conversations(2);
    conversations[0].set_id(pn.String());
    conversations[0].set_tctoken("token");
    conversations[0].set_tctokentimestamp(1700000000);
    // A direct chat's message names no participant, so the sender has to be taken from the
    // conversation id.
    auto* direct = conversations[0].add_messages()->mutable_message();
    direct->mutable_key()->set_id("d1");
    direct->set_messagesecret(std::string(32, 's'));
    conversations[1].set_id(Group);
    // In a group the conversation id is no sender. Without a participant nobody can be named, so
    // this secret must not be stored.
    auto* anonymous = conversations[1].add_messages()->mutable_message();
    anonymous->mutable_key()->set_id("g1");
    anonymous->set_messagesecret(std::string(32, 't'));
    auto* member = conversations[1].add_messages()->mutable_message();
    member->mutable_key()->set_id("g2");
    member->set_participant(lid.String());
    member->set_messagesecret(std::string(32, 'u'));
    r.w.client->receiver().storeHistoricalMessageSecrets({}, conversations);

    auto secret = [&](const std::string& chat, const JID& sender, const std::string& id) {
      return r.w.device->MsgSecrets->GetMessageSecret({}, types::ParseJID(chat), sender, id).first;
    };
    EXPECT_EQ(secret(pn.String(), pn, "d1"), Bytes(32, 's'));
    EXPECT_FALSE(secret(Group, lid, "g1").has_value());
    EXPECT_EQ(secret(Group, lid, "g2"), Bytes(32, 'u'));
    const auto token = r.w.device->PrivacyTokens->GetPrivacyToken({}, lid);
    CO_REQUIRE(token.has_value());
    EXPECT_EQ(token->Token, Bytes({'t', 'o', 'k', 'e', 'n'}));
    // The body awaits nothing, and this statement is what makes the lambda a coroutine. Without it
    // the function would end without returning its awaitable.
    co_return;
  });
}

TEST(Receive, MessagesToTheBotChatAreSealedUnderItsRootSecret) {
  runWorld([](boost::asio::any_io_executor ex) -> awaitable<void> {
    Receiving r(ex);
    CO_REQUIRE(co_await r.start());
    const JID chat = types::ParseJID("1807055946647697@bot");
    WAWebProtobufsE2E::Message message;
    message.set_conversation("question");
    auto& client = *r.w.client;
    // Returns the text of the error, or an empty string if the call went through, so an unexpected
    // success shows up as a mismatch.
    auto failure = [&](const WAWebProtobufsE2E::Message& m) -> std::string {
      try {
        client.sender().encryptWASAMessage({}, chat, "q1", m);
      } catch (const Error& e) {
        return e.what();
      }
      return {};
    };
    EXPECT_EQ(failure(message), "no active WASA root secret for 1807055946647697@bot");
    // The root secret is found in two steps: the chat's settings give the id "root1", and the
    // secret is stored under that id. This one has 16 bytes and is refused, while the one of 32
    // bytes below is accepted.
    r.w.device->ChatSettings->PutWASARootSecretID({}, chat, "root1");
    const JID own = r.w.device->GetLID().ToNonAD();
    r.w.device->MsgSecrets->PutMessageSecret({}, chat, own, "root1", Bytes(16, 1));
    EXPECT_EQ(failure(message), "invalid WASA root secret for 1807055946647697@bot");

    // A fresh chat whose root secret is whole.
    const JID other = types::ParseJID("1807055946647698@bot");
    const std::string root(32, '\x09');
    r.w.device->ChatSettings->PutWASARootSecretID({}, other, "root2");
    r.w.device->MsgSecrets->PutMessageSecret({}, other, own, "root2",
                                             Bytes(root.begin(), root.end()));
    const Bytes sealed = client.sender().encryptWASAMessage({}, other, "q2", message);
    // The peer opens the message with the same root secret, message id and pair of addresses. If
    // the sender had used any other value for one of them, opening would fail.
    const std::string inner = FakePeer::openBotChatMessage(
        root, "q2", own.String(), other.String(), std::string(sealed.begin(), sealed.end()));
    WAWebProtobufsE2E::Message opened;
    CO_REQUIRE(opened.ParseFromString(inner));
    EXPECT_EQ(opened.conversation(), "question");
    // The test did not set this field, so it was added on the way out.
    EXPECT_TRUE(opened.messagecontextinfo().botmetadata().has_capabilitymetadata());

    WAWebProtobufsE2E::Message feedback;
    feedback.mutable_protocolmessage()->set_type(
        WAWebProtobufsE2E::ProtocolMessage_Type_BOT_FEEDBACK_MESSAGE);
    // Feedback leaves as plain serialized bytes. It goes to the chat whose root secret was just
    // refused, so the success also shows that the secret is not needed for it.
    const Bytes plain = client.sender().encryptWASAMessage({}, chat, "f1", feedback);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), feedback.SerializeAsString());
    co_await r.w.shutdown();
  });
}

TEST(ReceivePadding, OnlyWholePaddingIsRemoved) {
  struct Case {
    Bytes in;
    std::int64_t version;
    std::optional<Bytes> out;
  };
  // In version 2 the last byte gives the number of padding bytes. After 41 42, three bytes of 3
  // are whole and are removed; two of them are one short and throw. A last byte of 0 removes
  // nothing, empty input throws, and version 3 is returned untouched.
  const std::vector<Case> cases{
      {{0x41, 0x42, 3, 3, 3}, 2, Bytes{0x41, 0x42}},
      {{0x41, 0x42, 3, 3}, 2, std::nullopt},
      {{0x41, 0x00}, 2, Bytes{0x41, 0x00}},
      {{}, 2, std::nullopt},
      {{0x41, 0x42, 3, 3, 3}, 3, Bytes{0x41, 0x42, 3, 3, 3}},
  };
  for (const auto& c : cases) {
    if (c.out) {
      EXPECT_EQ(unpadMessage(c.in, c.version), *c.out);
    } else {
      EXPECT_THROW(unpadMessage(c.in, c.version), Error);
    }
  }
  // The amount of padding varies, so one round would prove little. Three bytes of content in a
  // result of 4 to 18 bytes means 1 to 15 bytes of padding.
  for (int i = 0; i < 50; ++i) {
    const Bytes padded = padMessage({1, 2, 3});
    EXPECT_GE(padded.size(), 4u);
    EXPECT_LE(padded.size(), 18u);
    EXPECT_EQ(unpadMessage(padded, 2), (Bytes{1, 2, 3}));
  }
}

TEST(ReceiveSource, SendersAndTheirOtherIdentities) {
  auto memory = std::make_shared<MemoryStore>();
  auto device = makeDevice(memory, DefaultTestDeviceID);
  device->LID = types::ParseJID("99887766:3@lid");
  // The context is not run: parsing the source is an ordinary call, and the client only needs an
  // executor to be built.
  boost::asio::io_context io;
  auto client = Client::NewClient(io.get_executor(), device);
  struct Case {
    std::map<std::string, binary::AttrValue> attrs;
    std::string chat, sender, senderAlt;
    bool fromMe;
  };
  const JID pn = types::ParseJID("15550102030:2@s.whatsapp.net");
  const JID lid = types::ParseJID("123456789012@lid");
  const JID group = types::ParseJID(Group);
  // Among the group cases, participant_pn wins over participant_lid when both are given. With
  // addressing mode "lid" a lone participant_lid is not used as the alternate. Without the mode it
  // is, and takes over device 2 from the participant. For messages from the own account the chat
  // is the recipient or, without one, the own address with the device removed. A "hosted" address
  // comes out on s.whatsapp.net.
  const std::vector<Case> cases{
      {{{"from", group}, {"participant", pn}, {"participant_pn", pn}, {"participant_lid", lid}},
       Group,
       pn.String(),
       pn.String(),
       false},
      {{{"from", group}, {"participant", pn}, {"participant_lid", lid}, {"addressing_mode", "lid"}},
       Group,
       pn.String(),
       "",
       false},
      {{{"from", group}, {"participant", pn}, {"participant_lid", lid}},
       Group,
       pn.String(),
       "123456789012:2@lid",
       false},
      {{{"from", lid}, {"sender_pn", types::ParseJID("15550102030@s.whatsapp.net")}},
       lid.String(),
       lid.String(),
       "15550102030@s.whatsapp.net",
       false},
      {{{"from", types::ParseJID("15550001111:5@s.whatsapp.net")}, {"recipient", pn.ToNonAD()}},
       pn.ToNonAD().String(),
       "15550001111:5@s.whatsapp.net",
       "",
       true},
      {{{"from", types::ParseJID("15550001111:5@s.whatsapp.net")}},
       "15550001111@s.whatsapp.net",
       "15550001111:5@s.whatsapp.net",
       "",
       true},
      {{{"from", types::ParseJID("15550102030@hosted")}},
       "15550102030@s.whatsapp.net",
       "15550102030@s.whatsapp.net",
       "",
       false},
  };
  for (const auto& c : cases) {
    Node node("message", binary::AttrMap(c.attrs.begin(), c.attrs.end()));
    auto [source, error] = client->receiver().parseMessageSource(node, true);
    EXPECT_FALSE(error);
    EXPECT_EQ(source.Chat.String(), c.chat);
    EXPECT_EQ(source.Sender.String(), c.sender);
    EXPECT_EQ(source.SenderAlt.String(), c.senderAlt);
    EXPECT_EQ(source.IsFromMe, c.fromMe);
  }
}

}  // namespace
}  // namespace velmora
