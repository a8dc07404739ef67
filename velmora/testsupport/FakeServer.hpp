// A chat server for tests: a websocket on 127.0.0.1 that speaks the frame
// format, answers the Noise handshake as the responder with a test
// certificate chain, and then exchanges binary nodes with the client. Its
// codec, token tables and crypto are its own (OpenSSL and the Signal
// library called directly), never the client's.
//
// It is strict, as the real server is: the login must come from the device
// the account linked (its Noise key, number and device), every request must
// carry an id unique on its connection, its namespace, type and addressee,
// the requests whose content the protocol fixes (prekey upload, passive
// mode, logout, privacy tokens and settings, the pairing countersignature,
// pairing by phone code and by passkey, group, status privacy and Messenger
// device queries) and retry receipts are checked, a presence from the
// companion is a fault,
// answers and acknowledgements must answer something the server sent, and a
// request nobody here answers is a fault. Each fault is a violation: kept in
// `violations` and reported through onViolation, which by default fails
// the running test. Every second node it sends goes deflated.
//
// It runs on the executor it was given (the test's, shared with the
// client), so tests read its captures between suspensions without locks.
// Later fakes (a phone, peers) hang off the same hooks: onNode sees every
// node the client sends, push() delivers anything to the client, and the
// answer table grows by (xmlns, type).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velmora/testsupport/ServerChain.hpp"
#include "velmora/testsupport/ServerCrypto.hpp"
#include "velmora/testsupport/WireNode.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace velmora::testsupport {

class FakeServer {
 public:
  struct Connection;
  using Bytes = std::vector<std::uint8_t>;
  // An answer to an info query: the node to send back, or a node without a
  // tag to stay silent. The connection lets a handler push or close instead.
  using IQHandler = std::function<WireNode(const WireNode& iq, Connection& conn)>;

  explicit FakeServer(boost::asio::any_io_executor executor);
  ~FakeServer();

  // ws://127.0.0.1:<port>/ws/chat
  std::string url() const;
  void stop();

  // ---- Knobs ----
  // The chain sent in the server hello; leafKey is filled with the static
  // key unless a test set it. root is what clients must trust.
  ChainPlan chain;
  crypto::KeyPair staticKey;
  // Refuse the websocket upgrade with this HTTP status (0: accept).
  int refuseUpgradeStatus = 0;
  // Read the client hello and never answer it.
  bool silent = false;
  // Decrypted static key length sent (32 for a valid server).
  std::size_t staticLength = 32;
  // What the server sends right after a finished handshake; a node without
  // a tag sends nothing. Default: <success t lid>.
  std::function<WireNode(const WAWebProtobufsWa6::ClientPayload&)> loginReply;
  // The account's LID given in the default success node.
  std::string lid = "99887766@lid";
  // Server's clock for the "t" attribute.
  std::int64_t serverTime = 1'700'000'000;
  // Prekeys the server holds for the device; uploads add to it.
  std::int64_t preKeyCount = 0;
  // The account's privacy settings as the server keeps them, by category
  // name; the privacy settings query is answered with one <category name
  // value/> for each.
  std::map<std::string, std::string> privacySettings = {
      {"calladd", "all"}, {"groupadd", "all"}, {"last", "all"},         {"messages", "all"},
      {"online", "all"},  {"profile", "all"},  {"readreceipts", "all"}, {"status", "contacts"}};
  // Answers to info queries by (xmlns, type); the defaults answer the
  // prekey count and upload, passive, keepalive and logout queries, the
  // privacy tokens and the privacy settings.
  std::map<std::pair<std::string, std::string>, IQHandler> answers;
  // Called for every node the client sends, before the answer table.
  std::function<void(const WireNode&, Connection&)> onNode;
  // Deflate every n-th node sent (0: never).
  int compressEvery = 2;

  // ---- The linked device ----
  // What the server registered for the companion: learnt from a
  // registration and its countersigned pair-success, or set by a test whose
  // device was linked before it starts. A login is checked against it.
  struct Device {
    std::string jid;  // "user:device@s.whatsapp.net"
    std::string noisePub;
    std::string identityPub;
    std::uint32_t registrationID = 0;
  };
  std::optional<Device> paired;

  // ---- Faults of the client ----
  std::vector<std::string> violations;
  // Told of each violation as it is found; by default fails the running
  // test (or writes to standard error outside a test).
  std::function<void(const std::string&)> onViolation;
  // Records a violation (for the helpers of the fake world that check
  // what they answer).
  void violation(const std::string& what);
  // The node as text, bytes in hex, for failure messages.
  static std::string text(const WireNode& node);

  // ---- Captures ----
  struct Received {
    int connection = 0;
    WireNode node;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Received> received;
  std::vector<WAWebProtobufsWa6::ClientPayload> payloads;
  // Upgrade requests seen, refused ones included.
  int upgradeAttempts = 0;
  int handshakes = 0;
  std::vector<std::map<std::string, std::string>> upgradeHeaders;

  // The received nodes with a tag (and xmlns for "iq"), in order.
  std::vector<WireNode> sent(std::string_view tag, std::string_view xmlns = {}) const;

  // ---- Actions on the current connection ----
  bool connected() const;
  // Queues a node for the client; false when nobody is connected.
  bool push(const WireNode& node);
  // Expects the client's answers to a node the test hands to the client's
  // handling itself instead of sending it.
  void handedToClient(const WireNode& node);
  // The same with the node's frame body made beforehand (encodeWireNode,
  // deflated or not: it is sent as it is, whatever compressEvery says), so
  // that a benchmark keeps the server's own encoding out of its timing.
  bool push(const WireNode& node, const std::string& body);
  // A test handed the node to the client itself, as if the server had sent
  // it: the client may answer or acknowledge it.
  void handedOver(const WireNode& node);
  // Drops the current connection from the server's side.
  void closeConnection();

  // An answer to iq: <iq id type=result from=@s.whatsapp.net> with children.
  static WireNode result(const WireNode& iq, std::vector<WireNode> children = {});
  static WireNode error(const WireNode& iq, int code, std::string text);

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  void installDefaultAnswers();
  void checkContent(const WireNode& iq, const std::string& noisePub);
  void checkGroupQuery(const WireNode& iq);
  void checkDeviceRequest(const WireNode& iq, const std::string& noisePub);
  void checkRetryReceipt(const WireNode& receipt);
  bool uploadValid(const WireNode& iq);
  void registerCompanion(const WAWebProtobufsWa6::ClientPayload& payload,
                         const std::string& noisePub);
  void offerPairing(const WireNode& iq);
  void checkDeviceSign(const WireNode& answer, const std::string& noisePub);

  // A companion that sent its registration, and the pair-success offered
  // to it (its JID and the account key that signed it).
  struct Offer {
    std::string jid;
    std::string accountKey;
  };
  std::optional<Device> registering_;
  std::optional<Offer> offered_;
  // What the client acknowledges or receipts, by (tag, id): kept across
  // connections, since a receipt may follow a reconnect.
  std::map<std::pair<std::string, std::string>, WireNode> delivered_;
  // The phone-code exchange: the account the companion's hello named, and
  // the references the server handed out.
  std::optional<std::string> linkCodeJID_;
  std::set<std::string> linkRefs_;

  boost::asio::any_io_executor executor_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Connection> current_;
  int connections_ = 0;
  bool stopped_ = false;
  // Cleared when the server goes away; its tasks check it after every wait.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::testsupport
