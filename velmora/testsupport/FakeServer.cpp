/*
 * Plays the server's end of a client connection, from the HTTP upgrade through the Noise handshake
 * to encrypted nodes, and reports what the client does against the protocol. acceptLoop starts
 * serve for a socket; serve hands messages to Connection::onMessage, which cuts out frames for
 * onFrame, and onFrame decodes, records, checks and answers each node. Outgoing nodes are
 * remembered before they are sent, so later acks, receipts and results can be matched with them.
 * Linking moves from registering_ and offered_ to paired, against which logins, uploads and retry
 * receipts are compared. Nothing here locks, so the executor must not run its handlers in
 * parallel.
 */
#include "velmora/testsupport/FakeServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "velmora/socket/tests/NoiseReference.hpp"
#include "waAdv/WAAdv.pb.h"
#include "waCompanionReg/WACompanionReg.pb.h"

namespace velmora::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Ref = velmora::socket::testing::NoiseReference;
using Bytes = FakeServer::Bytes;

namespace {

// The client's frames never come near this; a runaway length ends the
// connection instead of growing the buffer.
constexpr std::size_t MaxFrame = 1 << 24;

Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string toString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The server's own address has no user part, and requests to it must carry exactly this text.
const std::string ServerJID = "@s.whatsapp.net";

std::string userOf(const std::string& jid) {
  return jid.substr(0, jid.find_first_of(".:@"));
}
std::string deviceOf(const std::string& jid) {
  const auto colon = jid.find(':');
  const auto at = jid.find('@');
  if (colon == std::string::npos || at == std::string::npos || colon > at) return "0";
  return jid.substr(colon + 1, at - colon - 1);
}

// A missing child reads as empty, so the length checks below report absent and wrongly sized parts
// alike.
std::string childBytes(const WireNode& node, std::string_view tag) {
  const WireNode* child = node.child(tag);
  return child && child->bytes() ? *child->bytes() : std::string();
}

// Byte content or no content counts as zero children.
std::size_t childCount(const WireNode& node) {
  const auto* list = node.children();
  return list ? list->size() : 0;
}

// Neither attributes nor content. A node holding an empty list or an empty byte string has content
// and does not pass.
bool isEmpty(const WireNode& node) {
  return node.attrs.empty() && std::holds_alternative<std::monostate>(node.content);
}

// Comparing this with a vector checks presence, number and order of the parts at once. After a
// match, child() finds each named part, and the checks below dereference it without another test.
std::vector<std::string> childTags(const WireNode& node) {
  std::vector<std::string> tags;
  if (const auto* children = node.children())
    for (const auto& child : *children)
      tags.push_back(child.tag);
  return tags;
}

// Comparing this with a set demands exactly those attributes, whatever their order: an extra one
// fails as a missing one does.
std::set<std::string> attrNames(const WireNode& node) {
  std::set<std::string> names;
  for (const auto& [key, value] : node.attrs)
    names.insert(key);
  return names;
}

// At most 18 digits, so the number always fits a signed 64-bit integer.
bool isDecimal(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// A one-time or signed prekey as the upload carries it: a three-byte id, a
// 32-byte key and, signed, a 64-byte signature by the identity key over
// 0x05 and the key.
std::string checkKeyNode(const WireNode& key, bool isSigned, const std::string& identity) {
  // Returns what is wrong, or an empty text. Callers put their own context in front and report it.
  if (childBytes(key, "id").size() != 3) return key.tag + " without a three-byte id";
  const std::string value = childBytes(key, "value");
  if (value.size() != 32) return key.tag + " without a 32-byte value";
  // A one-time key may have nothing but its id and value, so one that carries a signature is
  // reported.
  if (!isSigned) return childCount(key) == 2 ? "" : "key with children besides id and value";
  const std::string signature = childBytes(key, "signature");
  if (signature.size() != 64) return "skey without a 64-byte signature";
  if (!crypto::verify(identity, "\x05" + value, signature))
    return "skey whose signature the identity key does not verify";
  return {};
}

}  // namespace

// One websocket and its handshake and cipher state. serve, current_ and a running drain share
// ownership, so it can outlive its place as the current connection. The server is held by
// reference, which is why serve looks at the alive flag before it hands on a message.
struct FakeServer::Connection : std::enable_shared_from_this<FakeServer::Connection> {
  Connection(FakeServer& s, tcp::socket socket, int n) : server(s), ws(std::move(socket)), id(n) {}

  FakeServer& server;
  websocket::stream<beast::tcp_stream> ws;
  int id;
  // Turned off by close, by a failed write and at the end of serve. drain stops on it, and onFrame
  // then sends no more answers.
  bool open = true;
  // Frames in the order they were sealed. They must leave in that order, because the counter in
  // the nonce is not sent along.
  std::deque<std::string> outbox;
  // True while a drain runs for this connection.
  bool writing = false;

  // Handshake and transport state.
  int stage = 0;
  // The four-byte connection header comes once, before the first frame.
  bool headerSeen = false;
  // Bytes of a frame that has not arrived in full yet, kept from one websocket message to the
  // next.
  Bytes buffer;
  std::optional<Ref> noise;
  crypto::KeyPair ephemeral = crypto::newKeyPair();
  // Named from the server's side: readKey opens what the client sealed, writeKey seals what goes
  // to the client.
  Bytes readKey, writeKey;
  // Each direction counts its frames from zero, and the count makes the nonce. Skipping or
  // repeating a number makes the next frame fail to open.
  std::uint32_t readCounter = 0, writeCounter = 0;
  int nodesSent = 0;
  // The client's Noise key, as the handshake proved it.
  std::string clientStatic;
  // Request ids the client used on this connection.
  std::set<std::string> requestIDs;
  // The server's own requests, by id, which the client answers on the
  // connection they came on.
  std::map<std::string, WireNode> serverRequests;

  // Puts a three-byte length, highest byte first, before the payload: 300 bytes get the prefix 00
  // 01 2C.
  void sendFrame(const Bytes& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(payload.size() >> 16));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size()));
    frame.append(payload.begin(), payload.end());
    outbox.push_back(std::move(frame));
    // A running drain picks up the new frame by itself. A second one would start a write while
    // another is pending, which a websocket stream does not allow.
    if (writing) return;
    writing = true;
    asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
  }

  // Takes the shared pointer by value, so the coroutine keeps the connection alive through its
  // writes. It touches nothing of the server and may finish after the server is gone.
  static asio::awaitable<void> drain(std::shared_ptr<Connection> self) {
    while (!self->outbox.empty() && self->open) {
      // Moved out before the wait: the bytes must stay in place during the write, while sendFrame
      // may add to the queue.
      std::string next = std::move(self->outbox.front());
      self->outbox.pop_front();
      auto [ec, n] =
          co_await self->ws.async_write(asio::buffer(next), asio::as_tuple(asio::use_awaitable));
      // After a failed write the loop ends, and the frames still queued are dropped.
      if (ec) self->open = false;
    }
    // There is no wait between finding the queue empty and this line, so no frame can slip in and
    // stay unsent.
    self->writing = false;
  }

  // With a body, those bytes are sealed in place of the encoded node, and the node serves just for
  // remember.
  void sendNode(const WireNode& node, const std::string* body = nullptr) {
    // Must come before sending, so the record exists when the client answers.
    remember(node);
    ++nodesSent;
    // With compressEvery at 3, the 3rd, 6th and 9th nodes of the connection are compressed; 0
    // turns it off. A node sent with its own body counts too, but its bytes go out unchanged.
    const bool deflate = server.compressEvery > 0 && nodesSent % server.compressEvery == 0;
    const std::string plain = body ? *body : encodeWireNode(node, deflate);
    const Bytes sealed = Ref::seal(writeKey, Ref::nonceFor(writeCounter++), toBytes(plain), {});
    sendFrame(sealed);
  }

  // Drops the TCP connection without a websocket closing handshake. A second call does nothing,
  // and socket errors are ignored because the peer may be gone already.
  void close() {
    if (!open) return;
    open = false;
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  // Works by stage: 0 waits for the client's hello, 1 for its finish, and 2 carries encrypted
  // nodes. Malformed input throws, and serve then closes the connection.
  void onFrame(const Bytes& frame) {
    if (stage == 0) {
      // The hello is taken but not answered and the stage stays 0, so the client is left waiting
      // in its handshake.
      if (server.silent) return;
      WAWebProtobufsWa6::HandshakeMessage hello;
      if (!hello.ParseFromString(toString(frame))) throw std::runtime_error("bad client hello");
      const Bytes clientE = toBytes(hello.clienthello().ephemeral());
      if (clientE.size() != 32) throw std::runtime_error("client ephemeral key is not 32 bytes");
      const Bytes header{'W', 'A', 6, 3};
      // The protocol name has 28 characters and is filled to the hash length of 32 with zeros. The
      // length is given because a plain C string would end at the first zero. The header enters
      // the handshake as well, so both sides must have used the same one.
      noise.emplace(std::string_view("Noise_XX_25519_AESGCM_SHA256\0\0\0\0", 32), header);
      auto& nh = *noise;
      // From here the steps must mirror the client's exactly: its ephemeral key, ours, their
      // shared secret, then the static key and its shared secret. Each one changes the running
      // hash or key, so a different order makes the next decryption fail.
      nh.mixHash(clientE);
      nh.mixHash(ephemeral.Pub);
      nh.mixKey(Ref::x25519(ephemeral.Priv, clientE));
      // staticLength cuts the key or fills it with zeros. Only the copy that is sent changes; the
      // key agreement below still uses the real key.
      Bytes staticPlain(server.staticKey.Pub.begin(), server.staticKey.Pub.end());
      staticPlain.resize(server.staticLength);
      const Bytes encryptedStatic = nh.encryptAndHash(staticPlain);
      nh.mixKey(Ref::x25519(server.staticKey.Priv, clientE));
      // Encrypted after the static key was mixed in, so the client can read the certificate only
      // if the static key it received is the one used here.
      const Bytes encryptedCert = nh.encryptAndHash(toBytes(server.chain.build()));
      WAWebProtobufsWa6::HandshakeMessage reply;
      auto* serverHello = reply.mutable_serverhello();
      serverHello->set_ephemeral(std::string(ephemeral.Pub.begin(), ephemeral.Pub.end()));
      serverHello->set_static_(toString(encryptedStatic));
      serverHello->set_payload(toString(encryptedCert));
      sendFrame(toBytes(reply.SerializeAsString()));
      stage = 1;
      return;
    }
    if (stage == 1) {
      auto& nh = *noise;
      WAWebProtobufsWa6::HandshakeMessage finish;
      if (!finish.ParseFromString(toString(frame))) throw std::runtime_error("bad client finish");
      // The static key has to be decrypted first, because the key agreement two steps on needs it.
      // Decrypting also moves the hash on for the payload.
      const Bytes clientKey = nh.decryptAndHash(toBytes(finish.clientfinish().static_()));
      if (clientKey.size() != 32) throw std::runtime_error("client static key is not 32 bytes");
      // Kept as the client's identity on this connection: logins, registrations and device
      // signatures are tied to it.
      clientStatic = toString(clientKey);
      // After this step the payload opens only if the client holds the private half of the static
      // key it sent.
      nh.mixKey(Ref::x25519(ephemeral.Priv, clientKey));
      const Bytes payloadBytes = nh.decryptAndHash(toBytes(finish.clientfinish().payload()));
      WAWebProtobufsWa6::ClientPayload payload;
      if (!payload.ParseFromString(toString(payloadBytes)))
        throw std::runtime_error("bad client payload");
      // The first key is for the direction from client to server, so it becomes the server's read
      // key.
      auto [clientWrite, clientRead] = nh.split();
      readKey = clientWrite;
      writeKey = clientRead;
      // Set before the login reply goes out, since from now on frames are encrypted with the new
      // keys and connected() is true.
      stage = 2;
      ++server.handshakes;
      // Recorded before the check, so a test finds the payload even when checkPayload reports it.
      server.payloads.push_back(payload);
      checkPayload(payload);
      // A test's loginReply replaces the standard success node. A reply with an empty tag sends
      // nothing.
      WireNode login = server.loginReply
                           ? server.loginReply(payload)
                           : WireNode("success", {{"t", std::to_string(server.serverTime)},
                                                  {"lid", server.lid}});
      if (!login.tag.empty()) sendNode(login);
      return;
    }
    const Bytes plain = Ref::open(readKey, Ref::nonceFor(readCounter++), frame, {});
    WireNode node =
        decodeWireNode(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    // Recorded before the checks and before onNode, so a callback already finds this node through
    // sent().
    server.received.push_back({id, node, std::chrono::steady_clock::now()});
    check(node);
    // Runs before the answer and may close the connection, hence the tests of open behind it.
    if (server.onNode) server.onNode(node, *this);
    if (node.tag != "iq" || !open) return;
    const std::string type = node.attr("type");
    // Results and errors are the client's answers to the server and get no reply.
    if (type != "get" && type != "set") return;
    // Handlers are found by namespace and type. A request without one is reported and left
    // unanswered.
    auto it = server.answers.find({node.attr("xmlns"), type});
    if (it == server.answers.end()) {
      server.violation("a request the server does not understand: " + text(node));
      return;
    }
    // A handler that returns a node with an empty tag leaves the request open; a test can answer
    // it later with push.
    WireNode answer = it->second(node, *this);
    if (!answer.tag.empty() && open) sendNode(answer);
  }

  // What the client will answer or acknowledge of a node the server sends.
  void remember(const WireNode& node) {
    const std::string nodeID = node.attr("id");
    if (nodeID.empty()) return;
    const std::string type = node.attr("type");
    // Kept per connection, while delivered_ belongs to the server. A message may thus be
    // acknowledged after a reconnect, but a request may not be answered on another connection.
    if (node.tag == "iq" && (type == "get" || type == "set")) serverRequests[nodeID] = node;
    if (node.tag == "message" || node.tag == "receipt" || node.tag == "notification" ||
        node.tag == "call" || node.tag == "status" || node.tag == "appdata")
      server.delivered_[{node.tag, nodeID}] = node;
    // A pairing is noted as it goes out, because the client's signature is later checked against
    // the account key in it.
    if (node.tag == "iq" && node.child("pair-success")) server.offerPairing(node);
    // The phone-code exchange's reference, handed out in the answer to the
    // companion's hello and again in the phone's notification.
    if (const WireNode* reg = node.child("link_code_companion_reg"))
      if (const WireNode* ref = reg->child("link_code_pairing_ref"); ref && ref->bytes())
        server.linkRefs_.insert(*ref->bytes());
  }

  // A breach is reported and the node is processed further all the same: checking does not change
  // what the client gets back.
  void check(const WireNode& node) {
    if (node.tag == "iq") return checkIQ(node);
    if (node.tag == "ack") return checkAck(node);
    if (node.tag == "receipt" || node.tag == "message") {
      for (const char* key : {"id", "to"})
        if (node.attr(key).empty())
          server.violation(node.tag + " without " + key + ": " + text(node));
      if (node.tag == "receipt") checkDelivery(node);
      if (node.tag == "message") checkMessage(node);
      return;
    }
    if (node.tag == "presence") {
      // The companion only hears presences: it has none of its own to
      // announce, and one sent would show the account online.
      return server.violation("a presence from the companion: " + text(node));
    }
    if (node.tag == "ib") {
      // The session number is milliseconds into a week.
      const WireNode* session = node.child("unified_session");
      const std::string number = session ? session->attr("id") : std::string();
      // The length and digit tests stand before stoll, so it cannot overflow or throw. The limit
      // is 7 * 24 * 3600 * 1000 milliseconds, and the number must stay below it.
      if (!node.attrs.empty() || childCount(node) != 1 || !session || number.empty() ||
          number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos ||
          std::stoll(number) >= 604'800'000)
        server.violation("ib that is not one <unified_session id> of a week's milliseconds: " +
                         text(node));
      return;
    }
    if (node.tag == "chatstate") {
      if (node.attr("to").empty() || childCount(node) != 1)
        server.violation("chatstate without one state for one chat: " + text(node));
      return;
    }
    server.violation("a node the server does not understand: " + text(node));
  }

  // Separates answers to the server's requests from the client's own requests. Only requests go on
  // to checkContent.
  void checkIQ(const WireNode& iq) {
    const std::string iqID = iq.attr("id");
    const std::string type = iq.attr("type");
    if (iqID.empty()) return server.violation("iq without id: " + text(iq));
    if (type == "result" || type == "error") {
      // An answer to the server's own request: once, with its id.
      auto asked = serverRequests.find(iqID);
      if (asked == serverRequests.end())
        return server.violation("an answer to no request of the server: " + text(iq));
      // A copy, because the entry is erased next. Erasing it makes a second answer with the same
      // id a violation.
      const WireNode request = asked->second;
      serverRequests.erase(asked);
      if (request.child("pair-success")) {
        // The companion refuses a pairing it cannot verify with an error.
        const WireNode* refusal = iq.child("error");
        if (type == "error" && (!refusal || refusal->attr("code").empty()))
          server.violation("a refused pairing without an error code: " + text(iq));
        // Only a result carries the device signature, and a good one completes the linking.
        if (type == "result") server.checkDeviceSign(iq, clientStatic);
      }
      return;
    }
    if (type != "get" && type != "set")
      return server.violation("iq of type " + type + ": " + text(iq));
    // insert reports an id already present. The set starts empty on each connection, so a
    // reconnected client may use its ids again.
    if (!requestIDs.insert(iqID).second)
      server.violation("request id used twice on one connection: " + text(iq));
    if (iq.attr("xmlns").empty()) server.violation("request without xmlns: " + text(iq));
    if (iq.attr("to").find('@') == std::string::npos)
      server.violation("request without to: " + text(iq));
    server.checkContent(iq, clientStatic);
  }

  // What an answer to a node the server sent copies of it: whom it goes
  // to (the node's sender) and the attributes named.
  void checkCopied(const WireNode& answer, const WireNode& sent,
                   std::initializer_list<const char*> copied) {
    // Skipped when the node sent had no sender to compare with.
    if (!sent.attr("from").empty() && answer.attr("to") != sent.attr("from"))
      server.violation("an " + answer.tag + " not addressed to the sender of " + text(sent) + ": " +
                       text(answer));
    // An attribute absent on both sides compares equal; one the client adds or leaves out is
    // reported.
    for (const char* key : copied)
      if (answer.attr(key) != sent.attr(key))
        server.violation(std::string("an ") + answer.tag + " whose " + key + " is not the one of " +
                         text(sent) + ": " + text(answer));
  }

  // A delivery receipt answers a message the server delivered; read,
  // played and retry receipts may name older messages.
  void checkDelivery(const WireNode& receipt) {
    const std::string type = receipt.attr("type");
    if (type == "read" || type == "read-self" || type == "played") {
      const std::string t = receipt.attr("t");
      if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
        server.violation("a " + type + " receipt without its time: " + text(receipt));
    }
    if (type == "retry") return server.checkRetryReceipt(receipt);
    // Receipts without a type and the three types named here count as delivery receipts and must
    // match a message. Other types end here.
    if (!type.empty() && type != "inactive" && type != "sender" && type != "peer_msg") return;
    auto it = server.delivered_.find({"message", receipt.attr("id")});
    if (it == server.delivered_.end())
      return server.violation("a delivery receipt for no message the server delivered: " +
                              text(receipt));
    // The record is not removed, so the ack and the receipt for one message both find it.
    checkCopied(receipt, it->second, {"participant", "recipient"});
  }

  // The class names the tag of the node being acknowledged, so class and id together form the key
  // under which remember stored it.
  void checkAck(const WireNode& ack) {
    const std::string cls = ack.attr("class");
    auto it = server.delivered_.find({cls, ack.attr("id")});
    if (it == server.delivered_.end())
      return server.violation("an acknowledgement of nothing the server sent: " + text(ack));
    const WireNode& sent = it->second;
    // A bot's recipient may be named by its mapped JID instead.
    const bool bot = sent.attr("recipient").ends_with("@bot");
    // The ack of a message must carry no type, while other acks repeat the type of the node they
    // answer.
    if (cls == "message") {
      checkCopied(ack, sent, {"participant"});
      if (ack.has("type")) server.violation("a message's ack with a type: " + text(ack));
    } else {
      checkCopied(ack, sent, {"participant", "type"});
    }
    if (!bot && ack.attr("recipient") != sent.attr("recipient"))
      server.violation("an ack whose recipient is not the one of " + text(sent) + ": " + text(ack));
  }

  // A message carries an id, its kind and addressee, and each device's
  // ciphertext in an <enc v="2">; one that starts a session (pkmsg) comes
  // with the sender's signed device identity, except over Messenger.
  void checkMessage(const WireNode& message) {
    // First gathers the ciphertexts, both those directly in the message and those in its
    // participant list, then checks all of them by the same rules.
    static const std::set<std::string> kinds{"text", "media", "reaction", "poll"};
    if (!kinds.count(message.attr("type")))
      server.violation("a message of type \"" + message.attr("type") + "\": " + text(message));
    std::vector<const WireNode*> encs;
    if (const auto* children = message.children())
      for (const auto& child : *children) {
        if (child.tag == "enc") encs.push_back(&child);
        if (child.tag != "participants" || !child.children()) continue;
        for (const auto& to : *child.children()) {
          const WireNode* enc = to.child("enc");
          // Each participant names one device and holds exactly one ciphertext. A malformed one is
          // reported and skipped, and the rest are still checked.
          if (to.tag != "to" || to.attr("jid").empty() || childCount(to) != 1 || !enc) {
            server.violation("a participant that is not <to jid><enc/></to>: " + text(message));
            continue;
          }
          encs.push_back(enc);
        }
      }
    // Messenger-family transports travel as v3 and never name the device.
    bool startsSession = false;
    for (const WireNode* enc : encs) {
      static const std::set<std::string> encTypes{"msg", "pkmsg", "skmsg", "msmsg"};
      const std::string version = enc->attr("v");
      if ((version != "2" && version != "3") || !encTypes.count(enc->attr("type")) ||
          !enc->bytes() || enc->bytes()->empty())
        server.violation("an enc that is not a v2 or v3 ciphertext: " + text(message));
      // One v2 pkmsg among all the ciphertexts is enough to require the device identity; v3
      // ciphertexts do not ask for it.
      startsSession = startsSession || (enc->attr("type") == "pkmsg" && version == "2");
    }
    if (startsSession && !message.child("device-identity") &&
        !message.attr("to").ends_with("@msgr"))
      server.violation("a prekey message without the device identity: " + text(message));
  }

  // The client's first payload either registers a new companion or logs in a linked one.
  // Registration is sorted out first, because the login rules, such as the user name, do not apply
  // to it.
  void checkPayload(const WAWebProtobufsWa6::ClientPayload& payload) {
    if (payload.has_devicepairingdata()) return server.registerCompanion(payload, clientStatic);
    if (!payload.has_username())
      return server.violation("a client payload that neither logs in nor registers");
    // The opposite of a registration, where both flags must be present and false.
    if (!payload.passive() || !payload.pull())
      server.violation("a login payload without passive and pull");
    // Filled by checkDeviceSign at the end of linking. Until it is set, each login is reported.
    if (!server.paired)
      return server.violation("a login from device " + std::to_string(payload.username()) + ":" +
                              std::to_string(payload.device()) + " the account never linked");
    const Device& device = *server.paired;
    if (userOf(device.jid) != std::to_string(payload.username()) ||
        deviceOf(device.jid) != std::to_string(payload.device()))
      server.violation("a login as " + std::to_string(payload.username()) + ":" +
                       std::to_string(payload.device()) + " by the device linked as " + device.jid);
    // The linked device is tied to the Noise key it registered with, so a client that makes a new
    // key for its login is caught here.
    if (clientStatic != device.noisePub)
      server.violation("a login with another Noise key than the linked device's");
  }

  // Cuts whole frames out of the websocket messages.
  void onMessage(const std::string& message) {
    std::string_view data = message;
    if (!headerSeen) {
      // The header must arrive whole in the first message. Its four bytes are the ones mixed into
      // the handshake in onFrame.
      if (data.size() < 4 || data.substr(0, 4) != std::string_view("WA\x06\x03", 4))
        throw std::runtime_error("missing connection header");
      headerSeen = true;
      data.remove_prefix(4);
    }
    buffer.insert(buffer.end(), data.begin(), data.end());
    // Frame and message borders are independent: one message may hold several frames or part of
    // one. The loop goes on until the buffer holds no whole frame.
    for (;;) {
      if (buffer.size() < 3) return;
      // The bytes 00 01 2C give 256 + 44 = 300, so the frame is complete once 303 bytes are in the
      // buffer.
      const std::size_t length =
          (std::size_t{buffer[0]} << 16) | (std::size_t{buffer[1]} << 8) | buffer[2];
      if (length > MaxFrame) throw std::runtime_error("frame too large");
      if (buffer.size() < 3 + length) return;
      // The frame is copied and cut from the buffer before it is handled, so the buffer already
      // starts at the next frame when onFrame runs.
      Bytes frame(buffer.begin() + 3, buffer.begin() + 3 + static_cast<std::ptrdiff_t>(length));
      buffer.erase(buffer.begin(), buffer.begin() + 3 + static_cast<std::ptrdiff_t>(length));
      onFrame(frame);
    }
  }
};

// Listens on the loopback address at port 0, which lets the system pick a free port; url() reads
// the number back. Servers in parallel tests therefore do not collide.
FakeServer::FakeServer(asio::any_io_executor executor)
    : staticKey(crypto::newKeyPair()),
      executor_(executor),
      acceptor_(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // The certificate chain must name the same key the handshake uses.
  chain.leafKey = staticKey.Pub;
  // Fails the running test by default. Outside a test there is nothing to fail, so the text goes
  // to stderr. A test that expects a violation can replace this callback.
  onViolation = [](const std::string& what) {
    if (::testing::UnitTest::GetInstance()->current_test_info())
      ADD_FAILURE() << "fake server: " << what;
    else
      std::fprintf(stderr, "fake server: %s\n", what.c_str());
  };
  installDefaultAnswers();
  asio::co_spawn(executor_, acceptLoop(), asio::detached);
}

// The flag is cleared before the sockets close. Coroutines that resume afterwards hold their own
// copy of it and leave without touching the destroyed server.
FakeServer::~FakeServer() {
  *alive_ = false;
  stop();
}

// May be called more than once; the destructor calls it again.
void FakeServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  beast::error_code ec;
  acceptor_.close(ec);
  if (current_) current_->close();
}

// Reads the port from the open acceptor, so it has to be called before stop(), after which asking
// for the endpoint throws.
std::string FakeServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws/chat";
}

// Gives the routine requests an answer. Tests can replace an entry or add one for a request not
// listed here.
void FakeServer::installDefaultAnswers() {
  // Only the count query has a standard answer. Fetching keys needs a test's own handler; without
  // one it is reported and refused with 501.
  answers[{"encrypt", "get"}] = [this](const WireNode& iq, Connection&) -> WireNode {
    if (iq.child("count"))
      return result(iq, {WireNode("count", {{"value", std::to_string(preKeyCount)}})});
    violation("a key fetch no test answers: " + text(iq));
    return error(iq, 501, "feature-not-implemented");
  };
  // A refused upload leaves the count alone. A good one adds its keys, so a count of 0 becomes 812
  // after a full upload; uploadValid made sure the list exists.
  answers[{"encrypt", "set"}] = [this](const WireNode& iq, Connection&) -> WireNode {
    if (!uploadValid(iq)) return error(iq, 400, "bad-request");
    preKeyCount += static_cast<std::int64_t>(childCount(*iq.child("list")));
    return result(iq);
  };
  // An empty result is all these requests need; their content is checked in checkContent.
  auto ok = [](const WireNode& iq, Connection&) -> WireNode { return result(iq); };
  answers[{"passive", "set"}] = ok;
  answers[{"w:p", "get"}] = ok;
  answers[{"md", "set"}] = ok;
  answers[{"privacy", "set"}] = ok;
  answers[{"privacy", "get"}] = [this](const WireNode& iq, Connection&) -> WireNode {
    // Its shape was checked with the content of every request.
    if (childTags(iq) != std::vector<std::string>{"privacy"} || !isEmpty(*iq.child("privacy")))
      return error(iq, 400, "bad-request");
    std::vector<WireNode> categories;
    for (const auto& [name, value] : privacySettings)
      categories.emplace_back("category",
                              std::map<std::string, std::string>{{"name", name}, {"value", value}});
    return result(iq, {WireNode("privacy", {}, std::move(categories))});
  };
}

// Recorded first, then passed to the callback, so violations is complete even when the callback is
// empty. It does not throw or close the connection.
void FakeServer::violation(const std::string& what) {
  violations.push_back(what);
  if (onViolation) onViolation(what);
}

// What the protocol fixes of a request's content, checked whoever answers.
void FakeServer::checkContent(const WireNode& iq, const std::string& noisePub) {
  // Each namespace has its own branch, and one without a branch passes here. Whether a request is
  // answered is decided separately in onFrame.
  const std::string xmlns = iq.attr("xmlns");
  const std::string type = iq.attr("type");
  const std::string to = iq.attr("to");
  const auto* children = iq.children();
  // Whom each kind of request goes to: the server itself, or a group on the
  // group server.
  static const std::set<std::string> toServer{"encrypt", "passive",         "w:p",   "md",
                                              "privacy", "status",          "usync", "fbid:devices",
                                              "w:m",     "w:sync:app:state"};
  if (toServer.count(xmlns) && to != ServerJID)
    violation("a " + xmlns + " request not to the server: " + text(iq));
  // Matches both the bare "@g.us" and a single group's JID; checkGroupQuery tells them apart.
  if (xmlns == "w:g2" && !to.ends_with("@g.us"))
    violation("a group request not to the group server: " + text(iq));
  if (xmlns == "passive" && type == "set") {
    // The tests run in this order because front() needs a list with an element.
    if (!children || children->size() != 1 ||
        (children->front().tag != "active" && children->front().tag != "passive") ||
        !std::holds_alternative<std::monostate>(children->front().content) ||
        !children->front().attrs.empty())
      violation("passive mode not one empty <active/> or <passive/>: " + text(iq));
  } else if (xmlns == "w:p" && type == "get") {
    if (!std::holds_alternative<std::monostate>(iq.content))
      violation("keepalive ping with content: " + text(iq));
  } else if (xmlns == "encrypt") {
    // Uploads are not checked at this point: their handler calls uploadValid.
    if (type == "get" && !(children && children->size() == 1 &&
                           (children->front().tag == "count" || children->front().tag == "key")))
      violation("prekey query without one <count/> or <key>: " + text(iq));
  } else if (xmlns == "privacy" && type == "set") {
    const WireNode* tokens = iq.child("tokens");
    // Requires at least one token, which also means the children looped over below exist.
    bool good = children && children->size() == 1 && tokens && childCount(*tokens) > 0;
    if (good)
      for (const WireNode& token : *tokens->children()) {
        // A JID with a colon names a single device, and tokens belong to whole accounts.
        const std::string jid = token.attr("jid");
        const std::string t = token.attr("t");
        good = good && token.tag == "token" && token.attr("type") == "trusted_contact" &&
               jid.find('@') != std::string::npos && jid.find(':') == std::string::npos &&
               !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
      }
    if (!good)
      violation(
          "privacy tokens not <tokens> of trusted_contact <token jid t> for whole "
          "accounts: " +
          text(iq));
  } else if (xmlns == "usync" && type == "get") {
    // The attributes last and index must describe a single page, and the query must stand before
    // the list.
    const WireNode* usync = iq.child("usync");
    const auto* parts = usync ? usync->children() : nullptr;
    if (childCount(iq) != 1 || !usync || usync->attr("sid").empty() ||
        usync->attr("mode").empty() || usync->attr("context").empty() ||
        usync->attr("last") != "true" || usync->attr("index") != "0" || !parts ||
        parts->size() != 2 || (*parts)[0].tag != "query" || (*parts)[1].tag != "list")
      violation(
          "a user sync that is not one <usync sid mode context last index> of a query "
          "and a list: " +
          text(iq));
  } else if (xmlns == "w:m" && type == "set") {
    const WireNode* conn = iq.child("media_conn");
    if (childCount(iq) != 1 || !conn || !conn->attrs.empty() ||
        !std::holds_alternative<std::monostate>(conn->content))
      violation("a media connection query that is not one empty <media_conn/>: " + text(iq));
  } else if (xmlns == "w:sync:app:state" && type == "set") {
    static const std::set<std::string> names{"critical_block", "critical_unblock_low",
                                             "regular_high", "regular_low", "regular"};
    const WireNode* sync = iq.child("sync");
    const WireNode* collection = sync ? sync->child("collection") : nullptr;
    bool good = childCount(iq) == 1 && sync && childCount(*sync) == 1 && collection &&
                names.count(collection->attr("name"));
    if (good) {
      // The two forms exclude each other: return_snapshot "true" must come without a version, and
      // "false" needs a decimal one, such as "12".
      const std::string snapshot = collection->attr("return_snapshot");
      const std::string version = collection->attr("version");
      good = snapshot == "true" ? !collection->has("version")
                                : snapshot == "false" && !version.empty() &&
                                      version.find_first_not_of("0123456789") == std::string::npos;
    }
    if (!good)
      violation(
          "an app-state fetch that is not one <collection name return_snapshot> (with "
          "its version unless a snapshot is asked): " +
          text(iq));
  } else if (xmlns == "md") {
    checkDeviceRequest(iq, noisePub);
  } else if (xmlns == "w:g2") {
    checkGroupQuery(iq);
  } else if (xmlns == "status") {
    // The tag comparison stands first, so child("privacy") is not null when it is dereferenced.
    if (type != "get" || childTags(iq) != std::vector<std::string>{"privacy"} ||
        !isEmpty(*iq.child("privacy")))
      violation("a status privacy query that is not a get of one empty <privacy/>: " + text(iq));
  } else if (xmlns == "privacy" && type == "get") {
    if (childTags(iq) != std::vector<std::string>{"privacy"} || !isEmpty(*iq.child("privacy")))
      violation("a privacy settings query that is not one empty <privacy/>: " + text(iq));
  } else if (xmlns == "fbid:devices") {
    // Messenger users, fifteen at most to a query, named by their JID only.
    const WireNode* users = iq.child("users");
    // The users pointer is used only after the tag comparison has shown that it is there.
    bool good = type == "get" && childTags(iq) == std::vector<std::string>{"users"} &&
                users->attrs.empty() && childCount(*users) >= 1 && childCount(*users) <= 15;
    if (good)
      for (const WireNode& user : *users->children())
        good = good && user.tag == "user" && attrNames(user) == std::set<std::string>{"jid"} &&
               user.attr("jid").ends_with("@msgr") && !user.attr("jid").starts_with("@") &&
               std::holds_alternative<std::monostate>(user.content);
    if (!good)
      violation(
          "a Messenger device query that is not a get of one <users> of 1 to 15 empty "
          "<user jid> on msgr: " +
          text(iq));
  }
}

// The two group queries the companion makes: the groups the account is in,
// asked of the group server, and one group's metadata, asked of the group.
void FakeServer::checkGroupQuery(const WireNode& iq) {
  const std::string to = iq.attr("to");
  if (iq.attr("type") != "get") return violation("a group request that is not a get: " + text(iq));
  // The bare group server address means the list of groups; any other address must name one group.
  if (to == "@g.us") {
    const WireNode* list = iq.child("participating");
    const auto* asked = list ? list->children() : nullptr;
    // Both levels of tags are compared before asked is indexed, so its two elements exist by then.
    if (childTags(iq) != std::vector<std::string>{"participating"} || !list->attrs.empty() ||
        childTags(*list) != std::vector<std::string>{"participants", "description"} ||
        !isEmpty((*asked)[0]) || !isEmpty((*asked)[1]))
      violation(
          "a group list query that is not one <participating> of empty <participants/> and "
          "<description/>: " +
          text(iq));
    return;
  }
  const WireNode* query = iq.child("query");
  // A leading "@" would be an address without a group in front of it.
  if (to.starts_with("@") || childTags(iq) != std::vector<std::string>{"query"} ||
      query->attrs != std::map<std::string, std::string>{{"request", "interactive"}} ||
      !std::holds_alternative<std::monostate>(query->content))
    violation("a group info query that is not one <query request=\"interactive\"/> to a group: " +
              text(iq));
}

// What the companion asks of its own account: to be unlinked, to be linked
// by a code typed on the phone, or by a passkey.
void FakeServer::checkDeviceRequest(const WireNode& iq, const std::string& noisePub) {
  const auto tags = childTags(iq);
  const std::string type = iq.attr("type");
  // Set only when the request has exactly one part. The branches below rely on it and do not look
  // for others.
  const WireNode* only = tags.size() == 1 ? &iq.children()->front() : nullptr;
  auto bytesOf = [](const WireNode& node) { return node.bytes() ? *node.bytes() : std::string(); };
  if (type == "get") {
    if (!only || only->tag != "passkey_request_options" || !isEmpty(*only))
      violation("a device query that is not one empty <passkey_request_options/>: " + text(iq));
    return;
  }
  if (type != "set" || !only)
    return violation("a device request that is not one part: " + text(iq));
  if (only->tag == "remove-companion-device") {
    // A logout before any device was linked is a violation too, as there is no JID it could match.
    if (!paired || only->attr("jid") != paired->jid || only->attr("reason") != "user_initiated" ||
        attrNames(*only) != std::set<std::string>{"jid", "reason"} ||
        !std::holds_alternative<std::monostate>(only->content))
      violation("a logout not for the linked device, user initiated: " + text(iq));
    return;
  }
  if (only->tag == "companion_nonce") {
    if (!only->attrs.empty() || bytesOf(*only).empty())
      violation("a passkey companion nonce that is not bare bytes: " + text(iq));
    return;
  }
  if (only->tag == "encrypted_pairing_request") {
    WACompanionReg::EncryptedPairingRequest request;
    // The payload must be longer than the 16-byte GCM tag, as otherwise it would carry no
    // ciphertext at all.
    if (!only->attrs.empty() || !only->bytes() || !request.ParseFromString(*only->bytes()) ||
        request.iv().size() != 12 || request.encryptedpayload().size() <= 16)
      violation("a passkey pairing request that is not a GCM ciphertext with its 12-byte nonce: " +
                text(iq));
    return;
  }
  if (only->tag != "link_code_companion_reg")
    return violation("a device request the server does not understand: " + text(iq));
  const WireNode& reg = *only;
  const std::string stage = reg.attr("stage");
  const std::string jid = reg.attr("jid");
  std::string problem;
  if (stage == "companion_hello") {
    // Serves both as the required order and as the names for the checks below, which index into
    // it.
    const std::vector<std::string> order{"link_code_pairing_wrapped_companion_ephemeral_pub",
                                         "companion_server_auth_key_pub", "companion_platform_id",
                                         "companion_platform_display", "link_code_pairing_nonce"};
    const std::string push = reg.attr("should_show_push_notification");
    // Everything before the "@", a device part included. "15550001111:7" therefore fails the digit
    // test, since the hello must name the account and not a device. At least seven digits and no
    // leading zero are required.
    const std::string user = jid.substr(0, jid.find('@'));
    if (attrNames(reg) != std::set<std::string>{"jid", "stage", "should_show_push_notification"})
      problem = "attributes not jid, stage and should_show_push_notification";
    else if (jid != user + "@s.whatsapp.net" || user.size() < 7 || !isDecimal(user) ||
             user[0] == '0')
      problem = "jid not an international number's account";
    else if (push != "true" && push != "false")
      problem = "should_show_push_notification neither true nor false";
    else if (childTags(reg) != order)
      problem = "parts not the wrapped key, auth key, platform id, display and nonce in order";
    else if (childBytes(reg, order[0]).size() != 80)
      problem = "wrapped ephemeral key not 80 bytes";
    else if (childBytes(reg, order[1]) != noisePub)
      problem = "auth key not the Noise key of this connection";
    else if (childBytes(reg, order[2]).empty() || childBytes(reg, order[3]).empty())
      problem = "no platform id or display name";
    else if (childBytes(reg, order[4]) != std::string(1, '\0'))
      problem = "nonce not the single byte 0";
    // Remembered only from a correct hello. The finish must name the same account, so a finish
    // without a good hello before it is reported.
    if (problem.empty()) linkCodeJID_ = jid;
  } else if (stage == "companion_finish") {
    const std::vector<std::string> order{"link_code_pairing_wrapped_key_bundle",
                                         "companion_identity_public", "link_code_pairing_ref"};
    // Salt, nonce, then the sealed companion identity, primary identity
    // and random value with the GCM tag.
    const std::size_t bundle = childBytes(reg, order[0]).size();
    const std::string identity = childBytes(reg, order[1]);
    // The first fault ends the chain. The shortest bundle accepted is 32 + 12 + 96 + 16 = 156
    // bytes. The identity is compared with the registration only if this server saw one, and the
    // ref must be one that remember stored.
    if (attrNames(reg) != std::set<std::string>{"jid", "stage"})
      problem = "attributes not jid and stage";
    else if (!linkCodeJID_ || jid != *linkCodeJID_)
      problem = "jid not the one of the companion's hello";
    else if (childTags(reg) != order)
      problem = "parts not the wrapped key bundle, identity and ref in order";
    else if (bundle < 32 + 12 + 32 + 32 + 32 + 16)
      problem = "wrapped key bundle of " + std::to_string(bundle) + " bytes, too short";
    else if (identity.size() != 32 || (registering_ && identity != registering_->identityPub))
      problem = "identity not the one the companion registered with";
    else if (!linkRefs_.count(childBytes(reg, order[2])))
      problem = "ref not one the server handed out";
  } else {
    problem = "stage \"" + stage + "\"";
  }
  if (!problem.empty()) violation("phone-code pairing: " + problem + ": " + text(iq));
}

// A retry receipt asks the sender to encrypt a message again: it names the
// message the server delivered and carries the companion's registration,
// from the second attempt on with its keys for a new session.
void FakeServer::checkRetryReceipt(const WireNode& receipt) {
  const WireNode* retry = receipt.child("retry");
  const WireNode* keys = receipt.child("keys");
  const auto tags = childTags(receipt);
  std::string problem;
  const std::set<std::string> allowed{"id", "to", "type", "recipient", "participant", "category"};
  for (const auto& name : attrNames(receipt))
    if (!allowed.count(name)) problem = "attribute " + name;
  const std::string count = retry ? retry->attr("count") : std::string();
  auto it = delivered_.find({"message", receipt.attr("id")});
  // Left empty on purpose: an attribute fault found above ends the chain and is the one reported.
  if (!problem.empty()) {
  } else if (receipt.has("category") && receipt.attr("category") != "peer") {
    problem = "category not peer";
  } else if (tags != std::vector<std::string>{"retry", "registration"} &&
             tags != std::vector<std::string>{"retry", "registration", "keys"}) {
    // Once this test has passed, retry is not null, and the next branch can read its attributes.
    problem = "parts not retry, registration and perhaps keys";
  } else if (attrNames(*retry) != std::set<std::string>{"count", "id", "t", "v"} ||
             retry->attr("id") != receipt.attr("id") || retry->attr("v") != "1" ||
             !isDecimal(retry->attr("t"))) {
    problem = "retry not <retry count id t v=1> for this message";
  } else if (count != "1" && count != "2" && count != "3" && count != "4") {
    // Compared as text, so forms such as "02" are refused as well.
    problem = "retry count " + count + " outside 1 to 4";
  } else if (childBytes(receipt, "registration").size() != 4) {
    problem = "registration not 4 bytes";
  } else if (count != "1" && !keys) {
    // The first attempt may leave the keys out; attempts 2 to 4 may not.
    problem = "attempt " + count + " without the keys";
  } else if (it == delivered_.end()) {
    problem = "no message the server delivered";
  } else if (retry->attr("t") != it->second.attr("t")) {
    problem = "t not the message's";
  }
  if (problem.empty() && paired) {
    // Four bytes, highest first: 00 00 10 92 gives 4242. Without a linked device there is nothing
    // to compare, and only the length counts.
    std::uint32_t id = 0;
    for (char c : childBytes(receipt, "registration"))
      id = (id << 8) | static_cast<std::uint8_t>(c);
    if (id != paired->registrationID) problem = "registration not the linked device's";
  }
  if (problem.empty() && keys) {
    const std::string identity = childBytes(*keys, "identity");
    WAAdv::ADVSignedDeviceIdentity signedIdentity;
    // The key checks further down assign problem inside their conditions. Each runs only if the
    // ones before it passed, and a good key leaves problem empty.
    if (childTags(*keys) !=
        std::vector<std::string>{"type", "identity", "key", "skey", "device-identity"})
      problem = "keys not type, identity, key, skey and device-identity in order";
    else if (childBytes(*keys, "type") != std::string(1, '\x05'))
      problem = "key type not the single byte 5";
    else if (identity.size() != 32 ||
             (paired && !paired->identityPub.empty() && identity != paired->identityPub))
      problem = "identity not the linked device's";
    else if (!(problem = checkKeyNode(*keys->child("key"), false, {})).empty())
      problem = "keys: " + problem;
    else if (!(problem = checkKeyNode(*keys->child("skey"), true, identity)).empty())
      problem = "keys: " + problem;
    else if (!signedIdentity.ParseFromString(childBytes(*keys, "device-identity")) ||
             signedIdentity.details().empty())
      problem = "device-identity not a signed device identity";
  }
  if (!problem.empty()) return violation("retry receipt: " + problem + ": " + text(receipt));
  // Whom it goes to and for which part of a group, as the message came.
  const WireNode& message = it->second;
  // These must equal what the message carried, so the request reaches the device that encrypted
  // it.
  if (receipt.attr("to") != message.attr("from") ||
      receipt.attr("participant") != message.attr("participant") ||
      receipt.attr("recipient") != message.attr("recipient"))
    violation("retry receipt not addressed as " + text(message) + " came: " + text(receipt));
}

// Checks from the outside in: the parts, their sizes, the linked device, then each key. Each step
// runs only while problem is empty, so the first fault is the one reported and later steps can
// rely on earlier ones.
bool FakeServer::uploadValid(const WireNode& iq) {
  const auto* children = iq.children();
  const char* order[] = {"registration", "type", "identity", "list", "skey"};
  std::string problem;
  if (!children || children->size() != 5) {
    problem = "not the five parts registration, type, identity, list, skey";
  } else {
    for (std::size_t i = 0; i < 5 && problem.empty(); ++i)
      if ((*children)[i].tag != order[i])
        problem = std::string("part ") + std::to_string(i + 1) + " is not " + order[i];
  }
  // The values are read only when the five parts are in place; otherwise they stay empty and the
  // checks on them are skipped.
  const std::string registration = problem.empty() ? childBytes(iq, "registration") : "";
  const std::string identity = problem.empty() ? childBytes(iq, "identity") : "";
  if (problem.empty() && registration.size() != 4) problem = "registration id not 4 bytes";
  if (problem.empty() && childBytes(iq, "type") != std::string(1, '\x05'))
    problem = "key type not the single byte 5";
  if (problem.empty() && identity.size() != 32) problem = "identity not 32 bytes";
  // An upload must come from the device that was linked. The identity is compared only when paired
  // holds one.
  if (problem.empty() && paired) {
    std::uint32_t id = 0;
    for (char c : registration)
      id = (id << 8) | static_cast<std::uint8_t>(c);
    if (id != paired->registrationID)
      problem = "registration id " + std::to_string(id) + " is not the linked device's " +
                std::to_string(paired->registrationID);
    else if (!paired->identityPub.empty() && identity != paired->identityPub)
      problem = "identity key is not the linked device's";
  }
  if (problem.empty()) {
    const WireNode& list = *iq.child("list");
    const std::size_t count = childCount(list);
    if (count != 50 && count != 812) problem = std::to_string(count) + " keys, not 50 or 812";
    // Holds the raw three-byte ids. Two keys with one id could not be told apart later, when a
    // session names the id it used.
    std::set<std::string> ids;
    for (std::size_t i = 0; problem.empty() && i < count; ++i) {
      const WireNode& key = (*list.children())[i];
      problem = key.tag != "key" ? "a list entry that is not a key" : checkKeyNode(key, false, {});
      if (problem.empty() && !ids.insert(childBytes(key, "id")).second)
        problem = "a key id twice in one upload";
    }
    // The signed prekey is verified with the identity key from this same upload, so the two must
    // belong together.
    if (problem.empty()) problem = checkKeyNode(*iq.child("skey"), true, identity);
  }
  if (problem.empty()) return true;
  violation("prekey upload: " + problem + ": " + text(iq));
  return false;
}

void FakeServer::registerCompanion(const WAWebProtobufsWa6::ClientPayload& payload,
                                   const std::string& noisePub) {
  const auto& data = payload.devicepairingdata();
  std::string problem;
  // The has_ tests tell a flag sent as false from one left out, and a registration must send both.
  if (payload.passive() || payload.pull() || !payload.has_passive() || !payload.has_pull())
    problem = "passive and pull not both false";
  else if (data.eregid().size() != 4)
    problem = "registration id not 4 bytes";
  else if (data.ekeytype() != std::string(1, '\x05'))
    problem = "key type not 5";
  else if (data.eident().size() != 32)
    problem = "identity not 32 bytes";
  else if (data.eskeyid().size() != 3 || data.eskeyval().size() != 32)
    problem = "signed prekey without a 3-byte id and a 32-byte key";
  else if (!crypto::verify(data.eident(), "\x05" + data.eskeyval(), data.eskeysig()))
    problem = "signed prekey whose signature the identity does not verify";
  else if (data.buildhash().size() != 16)
    problem = "build hash not 16 bytes";
  // A faulty registration changes nothing: registering_ keeps its earlier value.
  if (!problem.empty()) return violation("registration payload: " + problem);
  std::uint32_t id = 0;
  for (char c : data.eregid())
    id = (id << 8) | static_cast<std::uint8_t>(c);
  // The JID is still empty, because the device gets one only with pair-success. checkDeviceSign
  // fills it in when the linking is complete.
  registering_ = Device{{}, noisePub, data.eident(), id};
}

// Unwraps the container and the signed identity to get the account key. The HMAC is not read: it
// is made with the ADV secret, which the phone and the companion share. If something does not
// parse, the earlier offer stays.
void FakeServer::offerPairing(const WireNode& iq) {
  const WireNode* success = iq.child("pair-success");
  const WireNode* device = success ? success->child("device") : nullptr;
  WAAdv::ADVSignedDeviceIdentityHMAC container;
  WAAdv::ADVSignedDeviceIdentity identity;
  if (device && container.ParseFromString(childBytes(*success, "device-identity")) &&
      identity.ParseFromString(container.details()))
    offered_ = Offer{device->attr("jid"), identity.accountsignaturekey()};
}

// Repeats the phone's check of the countersignature with keys the server saw itself: the identity
// from the registration and the account key from the offer. It therefore needs both steps before
// it, on the same Noise key.
void FakeServer::checkDeviceSign(const WireNode& answer, const std::string& noisePub) {
  const WireNode* sign = answer.child("pair-device-sign");
  const WireNode* identityNode = sign ? sign->child("device-identity") : nullptr;
  WAAdv::ADVSignedDeviceIdentity identity;
  WAAdv::ADVDeviceIdentity details;
  std::string problem;
  if (!identityNode || !identityNode->bytes())
    problem = "no <pair-device-sign><device-identity>";
  else if (!identity.ParseFromString(*identityNode->bytes()) ||
           !details.ParseFromString(identity.details()))
    problem = "an unreadable device identity";
  else if (identity.has_accountsignaturekey())
    problem = "the account key sent back";
  else if (identityNode->attr("key-index") != std::to_string(details.keyindex()))
    problem = "key-index not the one of the details";
  else if (!registering_ || registering_->noisePub != noisePub || !offered_)
    problem = "no registration of this device to sign";
  else if (!crypto::verify(registering_->identityPub,
                           std::string("\x06\x01", 2) + identity.details() +
                               registering_->identityPub + offered_->accountKey,
                           identity.devicesignature()))
    problem = "a device signature the companion's identity does not verify";
  if (!problem.empty()) return violation("pair-device-sign: " + problem + ": " + text(answer));
  // Now the device counts as linked: the registration's keys joined with the offered JID. Later
  // logins, uploads and logouts are measured against this.
  paired = *registering_;
  paired->jid = offered_->jid;
}

// A readable form for violation messages, with children written recursively. Byte content appears
// as hex.
std::string FakeServer::text(const WireNode& node) {
  std::string out = "<" + node.tag;
  for (const auto& [key, value] : node.attrs)
    out += " " + key + "=\"" + value + "\"";
  if (const auto* children = node.children()) {
    out += ">";
    for (const auto& child : *children)
      out += text(child);
    return out + "</" + node.tag + ">";
  }
  if (const auto* bytes = node.bytes()) {
    static const char digits[] = "0123456789abcdef";
    out += ">";
    // At most 48 bytes are written, as 96 hex digits. A longer value ends with its full size, so
    // an 80-byte key still shows how long it is.
    for (std::size_t i = 0; i < bytes->size() && i < 48; ++i) {
      const auto b = static_cast<std::uint8_t>((*bytes)[i]);
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    if (bytes->size() > 48) out += "…(" + std::to_string(bytes->size()) + " bytes)";
    return out + "</" + node.tag + ">";
  }
  return out + "/>";
}

// Repeats the id of the request, by which the client finds what is being answered. Without
// children the content is left unset and does not become an empty list.
WireNode FakeServer::result(const WireNode& iq, std::vector<WireNode> children) {
  WireNode answer("iq", {{"id", iq.attr("id")}, {"type", "result"}, {"from", "@s.whatsapp.net"}});
  if (!children.empty()) answer.content = std::move(children);
  return answer;
}

// The code and the text go into an <error> child, and the iq's type says that the request failed.
WireNode FakeServer::error(const WireNode& iq, int code, std::string text) {
  WireNode answer("iq", {{"id", iq.attr("id")}, {"type", "error"}, {"from", "@s.whatsapp.net"}});
  answer.content = std::vector<WireNode>{
      WireNode("error", {{"code", std::to_string(code)}, {"text", std::move(text)}})};
  return answer;
}

// Records the node as delivered without sending it, so acks and receipts for it find a match.
// Unlike handedOver it needs no connection and does not look into pairings or refs.
void FakeServer::handedToClient(const WireNode& node) {
  delivered_[{node.tag, node.attr("id")}] = node;
}

// Copies in order of arrival, across all connections of this server. An empty xmlns matches any.
std::vector<WireNode> FakeServer::sent(std::string_view tag, std::string_view xmlns) const {
  std::vector<WireNode> out;
  for (const auto& r : received)
    if (r.node.tag == tag && (xmlns.empty() || r.node.attr("xmlns") == xmlns))
      out.push_back(r.node);
  return out;
}

// Stage 2 is required because the transport keys do not exist before the handshake has ended.
bool FakeServer::connected() const {
  return current_ && current_->open && current_->stage == 2;
}

// True means the node was sealed and queued, not that the client has received it.
bool FakeServer::push(const WireNode& node) {
  if (!connected()) return false;
  current_->sendNode(node);
  return true;
}

bool FakeServer::push(const WireNode& node, const std::string& body) {
  if (!connected()) return false;
  current_->sendNode(node, &body);
  return true;
}

// Does the full bookkeeping of a sent node, including requests the client must answer on the
// current connection. Without a connection nothing is recorded.
void FakeServer::handedOver(const WireNode& node) {
  if (current_) current_->remember(node);
}

// current_ stays set until serve sees its read end, but connected() is false at once.
void FakeServer::closeConnection() {
  if (current_) current_->close();
}

asio::awaitable<void> FakeServer::acceptLoop() {
  // A copy of the shared flag, as the member itself may be gone when a wait returns.
  auto alive = alive_;
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec || !*alive) co_return;
    // Pushes in a row reach the client at once, as from the real server.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Each socket gets its own coroutine, so a slow or silent client does not hold up the next
    // connection.
    asio::co_spawn(executor_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeServer::serve(tcp::socket socket) {
  auto alive = alive_;
  // The upgrade request is read as plain HTTP first, so its headers can be recorded and it can be
  // refused with a chosen status.
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [readError, readBytes] =
      co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  if (readError || !*alive) co_return;
  // Counts refused attempts too, unlike connections_, which numbers only the accepted ones.
  ++upgradeAttempts;
  std::map<std::string, std::string> headers;
  // If a field is repeated, the last value stays.
  for (const auto& field : request)
    headers[std::string(field.name_string())] = std::string(field.value());
  upgradeHeaders.push_back(std::move(headers));
  // With refuseUpgradeStatus at 503 every request gets a 503. At 0, only requests that are no
  // websocket upgrade are turned away, with 400.
  if (refuseUpgradeStatus != 0 || !websocket::is_upgrade(request)) {
    http::response<http::string_body> response{
        static_cast<http::status>(refuseUpgradeStatus ? refuseUpgradeStatus : 400),
        request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = "refused";
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return;
  }
  auto conn = std::make_shared<Connection>(*this, stream.release_socket(), ++connections_);
  // Only the newest connection is current. The older one is closed, and its own serve notices that
  // when its read fails.
  if (current_) current_->close();
  current_ = conn;
  conn->ws.binary(true);
  // Leaves room for the four-byte header and the three-byte length beside a frame of the largest
  // size.
  conn->ws.read_message_max(MaxFrame + 8);
  // The request was already taken off the socket above, so it is passed in and not read again.
  auto [acceptError] = co_await conn->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (acceptError || !*alive) co_return;
  for (;;) {
    beast::flat_buffer message;
    auto [ec, n] = co_await conn->ws.async_read(message, asio::as_tuple(asio::use_awaitable));
    // Checked straight after the wait, before anything that belongs to the server is used.
    if (!*alive) co_return;
    if (ec || !conn->open) break;
    try {
      conn->onMessage(beast::buffers_to_string(message.data()));
    } catch (const std::exception&) {
      // Whatever the handshake, the decoder or a handler throws ends this connection only; the
      // server goes on accepting.
      conn->close();
      break;
    }
  }
  conn->open = false;
  // A newer connection may have taken the place meanwhile, and it must not be cleared by the end
  // of the old one.
  if (current_ == conn) current_.reset();
}

}  // namespace velmora::testsupport
