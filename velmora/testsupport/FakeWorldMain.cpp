// WhatsApp's side of an end-to-end run, as one process: the fake chat
// server, the account's phone, one contact (the peer) and a media host, all
// on 127.0.0.1. It prints one JSON line with what a client needs to reach
// it, then takes commands on standard input, one a line, and reports what
// happened as JSON lines on standard output:
//
//   scan <qr text>     the phone scans the code and links the companion
//   peer-text <text>   the peer sends a text message to the account
//   peer-voice <text>  the peer sends a voice note speaking the text
//   peer-burst <n> [<label>]  the peer sends n texts ("<label> <k>", the
//                      label "burst" by default) back to back
//   history-sync <n> [<chats>]  the phone sends a history sync of n past
//                      messages over that many chats (50 by default), in
//                      chunks as FakeHistory.hpp makes them; the ids are
//                      "HS<run>-<k>", <run> new for each command
//
// Like the real server, the world holds every peer message until the
// companion's delivery receipt for it arrives, and sends the ones still held
// again after each login, so a message is lost only if the companion
// receipted it and then lost it.
//
// Events: ready {server, rootKey, mediaCA}, linked {account}, peer-sent {id},
// receipted {id} (the first delivery receipt of a peer message),
// read {id, type} (a read receipt, "read" or "read-self" as the account's
// read-receipt setting makes it), peer-received {text}, history-sent
// {prefix, messages, chunks} (every chunk's notice pushed; the prefix of the
// messages' ids), error {message}. Diagnostics go to standard error.
// Anything the strict server finds wrong in the client is an error event,
// and the world then ends with status 1.
//
//   velmora_fake_world --folder <dir>
#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "HubletJSON/JSON.hpp"
#include "VoiceNote.hpp"
#include "velmora/testsupport/FakeDirectory.hpp"
#include "velmora/testsupport/FakeHistory.hpp"
#include "velmora/testsupport/FakeMediaHost.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/FakePhone.hpp"
#include "velmora/testsupport/FakeServer.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace velmora::testsupport;

// The account the phone links, and its one contact.
const std::string AccountPhone = "15550001111";
const std::string AccountLID = "99887766";
const std::string CompanionJID = AccountPhone + ":7@s.whatsapp.net";
const std::string CompanionLID = AccountLID + ":7@lid";
const std::string PeerPhone = "15550102030";
const std::string PeerLID = "123456789012";

// A command line from standard input is at most this long; a QR text is
// under 300 bytes.
constexpr std::size_t maxCommandBytes = 64 * 1024;

std::mutex outputLock;

// One event line: {"event":<name>, <key>:<text>...}.
void emit(const std::string& event, std::vector<std::pair<std::string, std::string>> fields = {}) {
  hublet::JSONObject object;
  object.set("event", event);
  for (auto& [key, value] : fields)
    object.set(key, value);
  std::string line;
  try {
    line = hublet::JSON(std::move(object)).stringified() + "\n";
  } catch (const std::exception&) {
    // Text the peer decrypted need not be UTF-8.
    line = R"({"event":"error","message":"an event was not valid UTF-8"})"
           "\n";
  }
  std::lock_guard guard(outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class World {
 public:
  World(asio::any_io_executor executor, fs::path folder)
      : executor_(executor), folder_(std::move(folder)), server_(executor), media_(executor) {
    // The service's clients run on the real clock.
    server_.chain.intermediateNotAfter = 4'000'000'000;
    server_.chain.leafNotAfter = 4'000'000'000;
    server_.serverTime = now();
    server_.lid = CompanionLID;
    server_.loginReply = [this](const WAWebProtobufsWa6::ClientPayload& payload) {
      if (payload.has_username()) {
        emit("linked", {{"account", std::to_string(payload.username())}});
        // After the success node, which the server queues once this returns.
        asio::post(executor_, [this] { redeliver(); });
        return WireNode("success", {{"t", std::to_string(now())}, {"lid", CompanionLID}});
      }
      std::vector<WireNode> refs;
      for (int i = 1; i <= 6; ++i)
        refs.push_back(WireNode("ref", {}, "ref-" + std::to_string(i) + "-" + randomHex(8)));
      return WireNode("iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-1"}},
                      {WireNode("pair-device", {}, std::move(refs))});
    };
    directory_.accounts = {
        FakeAccount{PeerPhone, PeerLID, {{0, false}}, ""},
        FakeAccount{AccountPhone, AccountLID, {{0, false}, {7, false}}, ""},
    };
    directory_.install(server_);
    // Key fetches get the peer's bundle; the prekey count keeps the
    // server's own answer.
    auto count = server_.answers[{"encrypt", "get"}];
    server_.answers[{"encrypt", "get"}] = [this, count](const WireNode& iq,
                                                        FakeServer::Connection& conn) {
      if (!iq.child("key")) return count(iq, conn);
      return FakeServer::result(iq, {keyList(iq)});
    };
    answerMediaConn(server_, {media_.host()});
    server_.onNode = [this](const WireNode& node, FakeServer::Connection&) { seen(node); };
    // What the server finds wrong in the client fails the run: it is
    // reported at once and makes the world end with status 1.
    server_.onViolation = [](const std::string& what) {
      emit("error", {{"message", "fake server: " + what}});
    };
  }

  bool clean() const { return server_.violations.empty(); }

  void ready() {
    const fs::path ca = folder_ / "media-ca.pem";
    std::ofstream(ca) << testMediaCA();
    emit("ready", {{"server", server_.url()},
                   {"rootKey", hex(server_.chain.root.Pub.data(), server_.chain.root.Pub.size())},
                   {"mediaCA", ca.string()}});
  }

  void command(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    try {
      if (verb == "scan") {
        scan(rest);
      } else if (verb == "peer-text") {
        asio::co_spawn(executor_, sendWhenKeyed(WAWebProtobufsE2E::Message(), rest),
                       asio::detached);
      } else if (verb == "peer-voice") {
        asio::co_spawn(executor_, sendWhenKeyed(voiceNote(rest), {}), asio::detached);
      } else if (verb == "peer-burst") {
        const auto gap = rest.find(' ');
        const int count = std::stoi(rest.substr(0, gap));
        if (count < 1 || count > 10'000) throw std::runtime_error("a burst is 1 to 10000 messages");
        const std::string label = gap == std::string::npos ? "burst" : rest.substr(gap + 1);
        asio::co_spawn(executor_, sendBurst(count, label), asio::detached);
      } else if (verb == "history-sync") {
        const auto gap = rest.find(' ');
        HistoryShape shape;
        shape.messages = std::stoi(rest.substr(0, gap));
        if (gap != std::string::npos) shape.chats = std::stoi(rest.substr(gap + 1));
        if (shape.messages < 1 || shape.messages > 2'000'000 || shape.chats < 1 ||
            shape.chats > 10'000)
          throw std::runtime_error("a history is 1 to 2000000 messages over 1 to 10000 chats");
        shape.idPrefix = "HS" + std::to_string(++histories_) + "-";
        asio::co_spawn(executor_, sendHistory(std::move(shape)), asio::detached);
      } else {
        emit("error", {{"message", "unknown command \"" + verb + "\""}});
      }
    } catch (const std::exception& error) {
      emit("error", {{"message", verb + ": " + error.what()}});
    }
  }

 private:
  static std::string randomHex(std::size_t bytes) {
    std::vector<std::uint8_t> random(bytes);
    RAND_bytes(random.data(), static_cast<int>(bytes));
    return hex(random.data(), bytes);
  }

  void scan(const std::string& qr) {
    auto scanned = FakePhone::scan(qr);
    if (!scanned) throw std::runtime_error("not a linking code");
    companionIdentity_ = scanned->identityPub;
    FakePhone::Pairing pairing;
    pairing.companionIdentityPub = scanned->identityPub;
    pairing.advSecret = scanned->advSecret;
    pairing.jid = CompanionJID;
    pairing.lid = CompanionLID;
    if (!server_.push(phone_.pairSuccess(pairing)))
      throw std::runtime_error("no client is connected");
  }

  // Waits until the companion's keys are on the server (a message to a
  // device whose bundle is not there yet cannot be encrypted) and the
  // companion is connected, and sets up the peer's session.
  asio::awaitable<void> waitForKeys() {
    asio::steady_timer timer(executor_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<FakePeer::Bundle> bundle;
    while (!(bundle = FakePeer::uploadedBundle(server_)) || !server_.connected()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the companion uploaded no keys within 20 s");
      timer.expires_after(std::chrono::milliseconds(50));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!peer_.hasSession(CompanionJID)) peer_.startSession(CompanionJID, *bundle);
  }

  // Encrypts one message from the peer and holds it until it is receipted;
  // it goes out now when the companion is connected, else after its login.
  void sendFromPeer(const std::string& plaintext) {
    const std::string id = "3A" + randomHex(9);
    auto node =
        peer_.messageFrom(id, {FakePeer::encNode(peer_.encrypt(CompanionJID, plaintext))}, now());
    held_.emplace_back(id, node);
    server_.push(node);
    emit("peer-sent", {{"id", id}});
  }

  asio::awaitable<void> sendWhenKeyed(WAWebProtobufsE2E::Message message, std::string text) {
    try {
      co_await waitForKeys();
      sendFromPeer(text.empty() ? message.SerializeAsString() : FakePeer::textMessage(text));
    } catch (const std::exception& error) {
      emit("error", {{"message", std::string("peer: ") + error.what()}});
    }
  }

  asio::awaitable<void> sendBurst(int count, std::string label) {
    try {
      co_await waitForKeys();
      for (int k = 1; k <= count; ++k)
        sendFromPeer(FakePeer::textMessage(label + " " + std::to_string(k)));
    } catch (const std::exception& error) {
      emit("error", {{"message", std::string("peer: ") + error.what()}});
    }
  }

  // The phone's history sync: each chunk's notice from the phone's own
  // device, encrypted to the companion, in order. The phone's device takes
  // the bundle's prekeys from the last, the peer from the first, so that
  // the two never start a session on the same one-time prekey.
  asio::awaitable<void> sendHistory(HistoryShape shape) {
    try {
      co_await waitForKeys();
      if (!phoneDevice_.hasSession(CompanionJID)) {
        auto bundle = FakePeer::uploadedBundle(server_);
        if (!bundle) throw std::runtime_error("the companion's keys are gone");
        std::reverse(bundle->preKeys.begin(), bundle->preKeys.end());
        phoneDevice_.startSession(CompanionJID, *bundle);
      }
      const auto notices = historyNotices(media_, shape);
      for (const auto& notice : notices) {
        const std::string id = "3A" + randomHex(9);
        server_.push(phoneDevice_.messageFrom(
            id, {FakePeer::encNode(phoneDevice_.encrypt(CompanionJID, notice.SerializeAsString()))},
            now()));
      }
      emit("history-sent", {{"prefix", shape.idPrefix},
                            {"messages", std::to_string(shape.messages)},
                            {"chunks", std::to_string(notices.size())}});
    } catch (const std::exception& error) {
      emit("error", {{"message", std::string("history: ") + error.what()}});
    }
  }

  // The messages still held, in the order they were first sent.
  void redeliver() {
    for (const auto& [id, node] : held_)
      if (!server_.push(node)) return;
  }

  // A delivery receipt (no type, or "inactive") ends the holding; a retry
  // receipt or a read receipt alone does not count as delivered. A read
  // receipt is reported for each message it names.
  void receipted(const WireNode& node) {
    const std::string type = node.attr("type");
    if (type == "read" || type == "read-self") {
      emit("read", {{"id", node.attr("id")}, {"type", type}});
      if (const WireNode* list = node.child("list"); list && list->children())
        for (const auto& item : *list->children())
          if (item.tag == "item") emit("read", {{"id", item.attr("id")}, {"type", type}});
      return;
    }
    if (!type.empty() && type != "inactive") return;
    const std::string id = node.attr("id");
    auto it = std::find_if(held_.begin(), held_.end(),
                           [&](const auto& entry) { return entry.first == id; });
    if (it == held_.end()) return;
    held_.erase(it);
    emit("receipted", {{"id", id}});
  }

  // An audio message as a phone sends a push-to-talk note: the Ogg Opus
  // file sealed under a fresh media key and stored on the media host.
  WAWebProtobufsE2E::Message voiceNote(const std::string& text) {
    if (text.empty()) throw std::runtime_error("no words to speak");
    auto pcm = parlorix::voice::spokenAtOpusRate(text, folder_ / "speech.wav");
    const fs::path file = folder_ / "voice.ogg";
    parlorix::voice::writeOggOpus(pcm, file);
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> ogg((std::istreambuf_iterator<char>(in)), {});
    const SealedMedia sealed = sealMedia(ogg, "WhatsApp Audio Keys");
    const std::string path = "/v/t62.7117-24/voice-" + randomHex(6) + ".enc";
    media_.files[path] = sealed.stored;
    auto bytes = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    WAWebProtobufsE2E::Message message;
    auto* audio = message.mutable_audiomessage();
    audio->set_url("https://" + media_.host() + path + "?ccb=11-4");
    audio->set_directpath(path + "?ccb=11-4");
    audio->set_mimetype("audio/ogg; codecs=opus");
    audio->set_filesha256(bytes(sealed.fileSHA256));
    audio->set_fileencsha256(bytes(sealed.fileEncSHA256));
    audio->set_filelength(ogg.size());
    audio->set_seconds(static_cast<std::uint32_t>(pcm.size() / parlorix::voice::opusRate) + 1);
    audio->set_ptt(true);
    audio->set_mediakey(bytes(sealed.mediaKey));
    audio->set_mediakeytimestamp(now());
    return message;
  }

  // <list> with a bundle of the peer when it is asked for.
  WireNode keyList(const WireNode& iq) {
    std::vector<WireNode> users;
    if (const WireNode* key = iq.child("key"); key && key->children()) {
      for (const auto& user : *key->children()) {
        const std::string jid = user.attr("jid");
        if (jid == peer_.jid() || jid == peer_.lidJID()) users.push_back(peer_.bundleNode(jid));
      }
    }
    return WireNode("list", {}, std::move(users));
  }

  void seen(const WireNode& node) {
    if (node.tag == "iq" && node.child("pair-device-sign")) {
      // The phone has the countersigned identity: the server ends the
      // registration stream, and the companion logs in anew.
      std::string problem = phone_.checkDeviceSign(node, companionIdentity_);
      if (!problem.empty()) emit("error", {{"message", "pair-device-sign: " + problem}});
      server_.push(WireNode("stream:error", {{"code", "515"}}));
      server_.closeConnection();
      return;
    }
    if (node.tag == "message") outgoing(node);
    if (node.tag == "receipt") receipted(node);
  }

  // A message from the companion: acknowledged as the server does, and what
  // is addressed to the peer decrypted with the peer's own keys.
  void outgoing(const WireNode& node) {
    std::map<std::string, std::string> ack{
        {"class", "message"}, {"id", node.attr("id")}, {"t", std::to_string(now())}};
    if (!node.attr("to").empty()) ack["from"] = node.attr("to");
    server_.push(WireNode("ack", ack));

    const WireNode* enc = nullptr;
    if (const WireNode* participants = node.child("participants");
        participants && participants->children()) {
      for (const auto& to : *participants->children())
        if (to.attr("jid") == peer_.lidJID() || to.attr("jid") == peer_.jid())
          enc = to.child("enc");
    } else if (node.attr("to") == peer_.lidJID() || node.attr("to") == peer_.jid()) {
      enc = node.child("enc");
    }
    if (!enc) return;
    // The companion writes as its LID device once it knows the peer's LID,
    // as its phone-number device before.
    std::string failure;
    for (const std::string& from : {CompanionLID, CompanionJID}) {
      if (enc->attr("type") == "msg" && !peer_.hasSession(from)) continue;
      try {
        WAWebProtobufsE2E::Message message;
        if (!message.ParseFromString(peer_.decrypt(*enc, from)))
          throw std::runtime_error("the plaintext is not a message");
        std::string text = message.has_extendedtextmessage() ? message.extendedtextmessage().text()
                                                             : message.conversation();
        emit("peer-received", {{"id", node.attr("id")}, {"text", text}});
        return;
      } catch (const std::exception& error) {
        failure += std::string(failure.empty() ? "" : "; ") + "as " + from + ": " + error.what();
      }
    }
    emit("error", {{"message", "the peer could not decrypt " + node.attr("id") + ": " + failure}});
  }

  asio::any_io_executor executor_;
  fs::path folder_;
  FakeServer server_;
  FakeMediaHost media_;
  FakeDirectory directory_;
  FakePhone phone_;
  FakePeer peer_{PeerPhone, PeerLID, 0};
  // The phone's own device, which sends the account's history.
  FakePeer phoneDevice_{AccountPhone, AccountLID, 0};
  int histories_ = 0;
  std::string companionIdentity_;
  // Peer messages not yet receipted, by id, oldest first.
  std::deque<std::pair<std::string, WireNode>> held_;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--folder") folder = argv[i + 1];
  if (!folder || !fs::is_directory(*folder)) {
    std::cerr << "usage: velmora_fake_world --folder <existing folder>\n";
    return 2;
  }
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  World world(io.get_executor(), *folder);
  asio::post(io, [&world] { world.ready(); });
  std::thread input([&] {
    std::string line;
    int c;
    bool tooLong = false;
    while ((c = std::getchar()) != EOF) {
      if (c != '\n') {
        if (line.size() < maxCommandBytes)
          line += static_cast<char>(c);
        else
          tooLong = true;
        continue;
      }
      if (tooLong) {
        emit("error", {{"message", "a command line was longer than 64 KiB"}});
      } else if (!line.empty()) {
        asio::post(io, [&world, line] { world.command(line); });
      }
      line.clear();
      tooLong = false;
    }
    // Standard input closed: the run is over.
    asio::post(io, [&io] { io.stop(); });
  });
  io.run();
  input.join();
  return world.clean() ? 0 : 1;
}
