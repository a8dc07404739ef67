// The fake chat server is only worth its checks if it catches a client
// that breaks the protocol: each case below makes the client (or a test
// speaking for it) do one thing the server refuses, and expects it named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <regex>

#include "velmora/binary/token/Token.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/PlainWebSocket.hpp"
#include "velmora/testsupport/ServerTokens.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;

// Two tables typed in apart must agree wherever both know the entry; the
// server leaves out only the service's host names, links and key.
TEST(ServerTokens, AgreeWithTheClientsAtEveryIndexTheServerKnows) {
  // Counts the gaps in the server's tables. Comparing the total with a fixed number at the end
  // keeps an entry that was emptied by accident from passing as a known gap.
  int unknown = 0;
  // Index 0 stays out of the loop and therefore out of the count of gaps.
  for (std::size_t i = 1; i < wire::SingleTokens.size(); ++i) {
    if (wire::SingleTokens[i].empty()) {
      ++unknown;
      continue;
    }
    EXPECT_EQ(wire::SingleTokens[i], binary::token::SingleByteTokens[i]) << "single " << i;
  }
  for (std::size_t d = 0; d < 4; ++d)
    for (std::size_t i = 0; i < 256; ++i) {
      if (wire::DoubleTokens[d][i].empty()) {
        ++unknown;
        continue;
      }
      // Four dictionaries of 256 entries each. The position matters as much as the text, since a
      // token travels as its index: the same word one place further would be read as another.
      EXPECT_EQ(wire::DoubleTokens[d][i], binary::token::DoubleByteTokens[d][i])
          << "dictionary " << d << " index " << i;
    }
  EXPECT_EQ(unknown, 5);

  EXPECT_EQ(wire::singleIndex("s.whatsapp.net"), 3);
  EXPECT_EQ(wire::singleIndex("g.us"), 28);
  EXPECT_EQ(wire::singleIndex("iq"), 25);
  // Gaps are stored as empty strings, so a search for "" must not hit one of them and return its
  // index.
  EXPECT_EQ(wire::singleIndex(""), std::nullopt);
  // The pair is the dictionary followed by the index within it.
  EXPECT_EQ(wire::doubleIndex("read-self"), (std::pair{0, 0}));
  EXPECT_EQ(wire::doubleIndex("reaction"), (std::pair{0, 4}));
  EXPECT_EQ(wire::DoubleTokens[3][255], "1961");
}

// Addresses the server by default; cases that need another addressee, or none, overwrite To on the
// result.
InfoQuery query(std::string xmlns, std::string type, binary::NodeList content = {}) {
  InfoQuery q;
  q.Namespace = std::move(xmlns);
  q.Type = std::move(type);
  q.To = types::ServerJID;
  // Content is set only when there is some, so a query without children leaves the field at its
  // default.
  if (!content.empty()) q.Content = std::move(content);
  // Nobody answers some of them: give up soon.
  q.Timeout = std::chrono::seconds(5);
  q.NoRetry = true;
  return q;
}

// Sends the query and forgets it: the server's verdict is what counts.
void fire(ClientWorld& w, InfoQuery q) {
  // Client and query are captured by value, because the coroutine goes on after fire() has
  // returned and its parameters are gone.
  auto client = w.client;
  asio::co_spawn(
      w.executor,
      [client, q]() -> awaitable<void> {
        // A query that is refused or times out ends in an exception here. It is dropped on
        // purpose: the test reads the verdict from onViolation.
        try {
          co_await client->infoQueries().sendIQ(Context(), q);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
}

// Sends a node as the client and forgets it.
void send(ClientWorld& w, Node node) {
  // The node is moved into the coroutine, which may still be running when this function returns.
  // No answer is awaited, unlike in fire().
  asio::co_spawn(w.executor, w.client->infoQueries().sendNode(Context(), std::move(node)),
                 asio::detached);
}

// The server delivers a message from 15550102030 and the client asks for
// it again: a retry receipt with this count, to this JID, without keys.
void retryAfterDelivery(ClientWorld& w, std::string count, const std::string& to) {
  // The count is part of the ID, so "1" and "2" give the separate messages m1 and m2.
  const std::string id = "m" + count;
  // Enters the message as delivered. Otherwise the receipt would be a retry for something the
  // server never sent, and the fault under test would not be the one reported.
  w.server.handedOver(WireNode(
      "message", {{"id", id}, {"from", "15550102030@s.whatsapp.net"}, {"t", "1700000000"}}));
  // The four registration bytes 1, 2, 3, 4 read as one big-endian number are 16909060, the
  // registration id the linked device has in the prekey case below. The receipt carries no keys
  // node, which a second attempt must have.
  send(w, Node("receipt", {{"id", id}, {"type", "retry"}, {"to", types::ParseJID(to)}},
               binary::NodeList{
                   Node("retry", {{"count", count}, {"id", id}, {"t", "1700000000"}, {"v", "1"}}),
                   Node("registration", {}, binary::Bytes{1, 2, 3, 4})}));
}

TEST(StrictServer, NamesWhatTheClientGetsWrong) {
  // One fault per case. Faults in the login or the first uploads have to be planted in before;
  // those in before or after may be null, and the loop checks for that.
  struct Case {
    std::string name;
    // Spoils the world before the connection, or nothing.
    std::function<void(ClientWorld&)> before;
    // Does the wrong thing once logged in, or nothing.
    std::function<void(ClientWorld&)> after;
    std::string expected;
  };
  // The expected texts are searched for as parts of the report, so they may stop where the rest
  // varies, as at the generated id in "<iq id=".
  const std::vector<Case> cases{
      {"login with another Noise key",
       [](ClientWorld& w) { w.server.paired->noisePub = std::string(32, 'n'); }, nullptr,
       "a login with another Noise key than the linked device's"},
      {"login as another device",
       [](ClientWorld& w) { w.server.paired->jid = "15550001111:9@s.whatsapp.net"; }, nullptr,
       "a login as 15550001111:3 by the device linked as 15550001111:9@s.whatsapp.net"},
      {"login of a device never linked", [](ClientWorld& w) { w.server.paired.reset(); }, nullptr,
       "a login from device 15550001111:3 the account never linked"},
      {"prekeys under another registration id",
       [](ClientWorld& w) {
         // The server now believes the device registered as 7, while the client uploads its real
         // 16909060.
         w.server.paired->registrationID = 7;
         // With no prekeys left on the server the client uploads new ones by itself. The loop sets
         // 100 beforehand, and with that count the upload under test would not be prompted.
         w.server.preKeyCount = 0;
       },
       nullptr, "prekey upload: registration id 16909060 is not the linked device's 7"},
      {"prekeys signed by another identity",
       [](ClientWorld& w) {
         // Signs with a key pair made on the spot while the device keeps its own identity key, so
         // the signature is well formed but does not verify against that identity.
         w.device->SignedPreKey = util::keys::CreateSignedPreKey(util::keys::NewKeyPair(), 1);
         w.server.preKeyCount = 0;
       },
       nullptr, "prekey upload: skey whose signature the identity key does not verify"},
      {"a request nobody answers", nullptr,
       [](ClientWorld& w) { fire(w, query("nobody", "get", {Node("probe")})); },
       "a request the server does not understand: <iq id="},
      {"a request id twice", nullptr,
       [](ClientWorld& w) {
         // A fixed ID replaces the generated one. Each ping alone would be fine, and only the
         // second breaks the rule.
         for (int i = 0; i < 2; ++i) {
           InfoQuery ping = query("w:p", "get");
           ping.ID = "same-1";
           fire(w, ping);
         }
       },
       "request id used twice on one connection"},
      {"a request without addressee", nullptr,
       [](ClientWorld& w) {
         // The query is otherwise the same valid ping; clearing To after query() has filled it in
         // leaves the missing addressee as the one fault.
         InfoQuery ping = query("w:p", "get");
         ping.To = {};
         fire(w, ping);
       },
       "request without to"},
      {"passive mode and active at once", nullptr,
       [](ClientWorld& w) {
         // Either child would be accepted by itself, so the fault is their being sent together.
         fire(w, query("passive", "set", {Node("active"), Node("passive")}));
       },
       "passive mode not one empty <active/> or <passive/>"},
      {"a privacy token for one device", nullptr,
       [](ClientWorld& w) {
         // The token is complete except that its JID names device 4: tokens belong to an account,
         // not to one of its devices.
         fire(w, query("privacy", "set",
                       {Node("tokens", {},
                             binary::NodeList{
                                 Node("token", {{"jid", types::ParseJID("123:4@s.whatsapp.net")},
                                                {"t", "1700000000"},
                                                {"type", "trusted_contact"}})})}));
       },
       "privacy tokens not <tokens> of trusted_contact"},
      {"an app-state fetch without its version", nullptr,
       [](ClientWorld& w) {
         // No snapshot is requested, so the server has to be told which version the client already
         // has, and that attribute is missing.
         fire(w,
              query("w:sync:app:state", "set",
                    {Node("sync", {},
                          binary::NodeList{Node("collection", {{"name", "regular"},
                                                               {"return_snapshot", "false"}})})}));
       },
       "an app-state fetch that is not one <collection name return_snapshot>"},
      {"a user sync without its list", nullptr,
       [](ClientWorld& w) {
         // All five attributes are present and the query node too; what is missing is the list of
         // users to ask about.
         fire(w, query("usync", "get",
                       {Node("usync",
                             {{"sid", "1"},
                              {"mode", "query"},
                              {"context", "interactive"},
                              {"last", "true"},
                              {"index", "0"}},
                             binary::NodeList{Node("query")})}));
       },
       "a user sync that is not one <usync sid mode context last index>"},
      {"a logout of another device", nullptr,
       [](ClientWorld& w) {
         // The linked device is 15550001111:3, as the login cases show, so a logout for device 8
         // concerns somebody else's link.
         fire(w, query("md", "set",
                       {Node("remove-companion-device",
                             {{"jid", types::ParseJID("15550001111:8@s.whatsapp.net")},
                              {"reason", "user_initiated"}})}));
       },
       "a logout not for the linked device"},
      {"an acknowledgement of nothing sent", nullptr,
       [](ClientWorld& w) {
         send(w,
              Node("ack", {{"class", "message"}, {"id", "never-sent"}, {"to", types::ServerJID}}));
       },
       "an acknowledgement of nothing the server sent: <ack class=\"message\" id=\"never-sent\""},
      {"a delivery receipt for nothing delivered", nullptr,
       [](ClientWorld& w) {
         send(w, Node("receipt", {{"id", "never-delivered"}, {"to", types::ServerJID}}));
       },
       "a delivery receipt for no message the server delivered"},
      {"a read receipt without its time", nullptr,
       [](ClientWorld& w) {
         // A read receipt has to say when the message was read, in t. The id and addressee are
         // present, so that attribute is the one left out.
         send(w, Node("receipt", {{"id", "3EB0BB"},
                                  {"type", "read"},
                                  {"to", types::ParseJID("15550102030@s.whatsapp.net")}}));
       },
       "a read receipt without its time"},
      {"a message's ack with its type", nullptr,
       [](ClientWorld& w) {
         // The message is entered as delivered first, so the acknowledgement matches something and
         // only its extra type attribute is wrong.
         w.server.handedOver(
             WireNode("message", {{"id", "m1"}, {"from", "15550102030@s.whatsapp.net"}}));
         send(w, Node("ack", {{"class", "message"},
                              {"id", "m1"},
                              {"to", types::ParseJID("15550102030@s.whatsapp.net")},
                              {"type", "text"}}));
       },
       "a message's ack with a type"},
      {"a session started without the device identity", nullptr,
       [](ClientWorld& w) {
         // A prekey message opens a session, so the recipient needs the sender's device identity
         // beside the enc node. Here the message has the enc node alone.
         send(w, Node("message",
                      {{"id", "3EB0AA"},
                       {"to", types::ParseJID("15550102030@s.whatsapp.net")},
                       {"type", "text"}},
                      binary::NodeList{
                          Node("enc", {{"v", "2"}, {"type", "pkmsg"}}, binary::Bytes{1, 2, 3})}));
       },
       "a prekey message without the device identity"},
      {"a group list asking for participants only", nullptr,
       [](ClientWorld& w) {
         // The participating node needs both empty children, participants and description; a list
         // with just one of them is refused.
         InfoQuery q = query("w:g2", "get",
                             {Node("participating", {}, binary::NodeList{Node("participants")})});
         // Group queries go to the group server, so the default addressee is replaced. Left as it
         // was, it would add a second fault.
         q.To = types::GroupServerJID;
         fire(w, q);
       },
       "a group list query that is not one <participating> of empty <participants/> and "
       "<description/>"},
      {"a group info query without its request kind", nullptr,
       [](ClientWorld& w) {
         InfoQuery q = query("w:g2", "get", {Node("query")});
         q.To = types::ParseJID("123-456@g.us");
         fire(w, q);
       },
       "a group info query that is not one <query request=\"interactive\"/>"},
      {"a status privacy query with an attribute", nullptr,
       [](ClientWorld& w) {
         fire(w, query("status", "get", {Node("privacy", {{"v", "1"}})}));
       },
       "a status privacy query that is not a get of one empty <privacy/>"},
      {"a privacy settings query with content", nullptr,
       [](ClientWorld& w) {
         fire(w, query("privacy", "get", {Node("privacy", {}, binary::NodeList{Node("x")})}));
       },
       "a privacy settings query that is not one empty <privacy/>"},
      {"sixteen Messenger users in one device query", nullptr,
       [](ClientWorld& w) {
         binary::NodeList users;
         // Sixteen users, 100 to 115, is one more than the 15 the server allows in a query.
         for (int i = 0; i < 16; ++i)
           users.emplace_back(
               "user", binary::AttrMap{{"jid", types::NewJID(std::to_string(100 + i), "msgr")}});
         fire(w, query("fbid:devices", "get", {Node("users", {}, std::move(users))}));
       },
       "a Messenger device query that is not a get of one <users> of 1 to 15"},
      {"a phone-code hello with another key than the connection's", nullptr,
       [](ClientWorld& w) {
         // The auth key has the proper 32 bytes but a made-up value, so the check that fails is
         // the comparison with the Noise key of this connection and not one of length.
         fire(w, query("md", "set",
                       {Node("link_code_companion_reg",
                             {{"jid", types::ParseJID("15550102030@s.whatsapp.net")},
                              {"stage", "companion_hello"},
                              {"should_show_push_notification", "true"}},
                             binary::NodeList{
                                 Node("link_code_pairing_wrapped_companion_ephemeral_pub", {},
                                      binary::Bytes(80, 1)),
                                 Node("companion_server_auth_key_pub", {}, binary::Bytes(32, 7)),
                                 Node("companion_platform_id", {}, binary::Bytes{'1'}),
                                 Node("companion_platform_display", {}, binary::Bytes{'C'}),
                                 Node("link_code_pairing_nonce", {}, binary::Bytes{0})})}));
       },
       "phone-code pairing: auth key not the Noise key of this connection"},
      {"a phone-code finish without a hello", nullptr,
       [](ClientWorld& w) {
         // The finish step is checked against the JID remembered from the hello. No hello came
         // before it on this connection, so even a well-formed JID matches nothing.
         fire(w,
              query(
                  "md", "set",
                  {Node("link_code_companion_reg",
                        {{"jid", types::ParseJID("15550102030@s.whatsapp.net")},
                         {"stage", "companion_finish"}},
                        binary::NodeList{
                            Node("link_code_pairing_wrapped_key_bundle", {}, binary::Bytes(156, 1)),
                            Node("companion_identity_public", {}, binary::Bytes(32, 2)),
                            Node("link_code_pairing_ref", {}, binary::Bytes{'r'})})}));
       },
       "phone-code pairing: jid not the one of the companion's hello"},
      {"a passkey pairing request that is not sealed", nullptr,
       [](ClientWorld& w) {
         // Three bytes cannot be a GCM ciphertext, whose authentication tag alone takes 16.
         fire(w, query("md", "set",
                       {Node("encrypted_pairing_request", {}, binary::Bytes{0x0a, 0x01, 0x00})}));
       },
       "a passkey pairing request that is not a GCM ciphertext"},
      {"a passkey options query with content", nullptr,
       [](ClientWorld& w) {
         fire(w, query("md", "get", {Node("passkey_request_options", {}, binary::Bytes{1})}));
       },
       "a device query that is not one empty <passkey_request_options/>"},
      {"a second retry without the keys", nullptr,
       [](ClientWorld& w) { retryAfterDelivery(w, "2", "15550102030@s.whatsapp.net"); },
       "retry receipt: attempt 2 without the keys"},
      {"a retry to another than the sender", nullptr,
       [](ClientWorld& w) { retryAfterDelivery(w, "1", "15559990000@s.whatsapp.net"); },
       "retry receipt not addressed as"},
      {"a presence of the companion's own", nullptr,
       [](ClientWorld& w) {
         send(w, Node("presence", {{"type", "available"}}));
       },
       "a presence from the companion"},
      {"an answer to no request", nullptr,
       [](ClientWorld& w) {
         // The node has the form of a proper result, but the server never asked anything under
         // this id.
         send(w, Node("iq", {{"id", "asked-never"}, {"type", "result"}, {"to", types::ServerJID}}));
       },
       "an answer to no request of the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a world of its own, so a fault, a closed connection or a used id from one
    // cannot colour the next.
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      // Outlives the world, whose server may still report as it winds down.
      std::vector<std::string> seen;
      ClientWorld w(ex);
      // Reports are collected instead of checked on the spot, because they arrive while the server
      // runs and a case can cause more than one.
      w.server.onViolation = [&seen](const std::string& what) { seen.push_back(what); };
      // Set before the case's own hook runs, so that a case can put the count back to zero to
      // force an upload.
      w.server.preKeyCount = 100;
      if (c.before) c.before(w);
      co_await w.connect();
      CO_REQUIRE(co_await w.until([&] { return w.server.connected(); }));
      if (c.after) c.after(w);
      const bool named = co_await w.until([&] {
        // Looks through all the reports, since the expected one need not come first. On failure
        // only the first is printed, as a hint to what happened instead.
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& what) {
          return what.find(c.expected) != std::string::npos;
        });
      });
      EXPECT_TRUE(named) << (seen.empty() ? std::string("nothing seen") : seen.front());
      // Detached before the shutdown, so that what the server reports while it closes is not
      // collected any more.
      w.server.onViolation = nullptr;
      co_await w.shutdown();
    });
  }
}

// The fake world as the end-to-end tests run it: its own process, told
// what to do on its standard input and heard on its standard output.
class WorldProcess {
 public:
  WorldProcess() {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string of its own
    // and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "world-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    int in[2], out[2];
    // Without O_CLOEXEC the child would inherit the writing end of its own input and never see it
    // close, and closing the input is how a run is ended. dup2 clears the flag on 0 and 1, so
    // those two survive the exec. If a pipe cannot be made, the fields stay at -1.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(VELMORA_FAKE_WORLD, "velmora_fake_world", "--folder", folder_.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed in this process by now. Were the writing end of its output still
    // open here, a read would never report the end of the output once the child is gone.
    input_ = in[1];
    output_ = out[0];
  }
  ~WorldProcess() {
    if (input_ >= 0) ::close(input_);
    // Covers a test that leaves early through an ASSERT. The check for a positive pid matters:
    // kill with -1 would signal every process this user may reach. After finish() the pid is -1
    // and nothing is left to reap.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    // Comes last, when the child is gone and can no longer write into the folder.
    std::filesystem::remove_all(folder_);
  }
  // A copy would close the same descriptors and reap the same child a second time.
  WorldProcess(const WorldProcess&) = delete;
  WorldProcess& operator=(const WorldProcess&) = delete;

  // The next event line, or nothing within the wait.
  std::optional<std::string> line(std::chrono::milliseconds wait) {
    // One deadline for the whole call: a line that arrives in pieces does not start the wait
    // afresh with each piece.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // The buffer is searched before anything is read, since one read can bring several lines.
      // The rest after the line feed stays for the next call, as does a line that is still
      // incomplete.
      if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      // The cast cuts towards zero, so with a wait of 0 the few microseconds already past still
      // give 0 and not -1. The pipe is then polled once without blocking, which the loop that
      // drains events relies on.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd readable{output_, POLLIN, 0};
      // A timeout and a failed poll both end the wait with no line. If the process never started,
      // the descriptor is -1, which poll ignores, so the call just runs out its time.
      if (left.count() < 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      // Zero means the child has closed its output. A last line without a line feed is not handed
      // out.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Closes its input, which ends the run, and gives its exit status.
  int finish() {
    ::close(input_);
    // Marked as closed at once, so the destructor does not close the same number again when it may
    // already belong to another file.
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child that died from a signal has no exit status and gives -1, which no regular exit can
    // produce, as those range from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string folder_;
  // For the pid and both descriptors -1 means there is none; the destructor tests for it before it
  // touches them.
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// Reads string values only: from {"event":"ready"} the key event gives ready. The value ends at
// the next quote, escapes are not undone, and a missing key or an unquoted value gives an empty
// string.
std::string field(const std::string& line, const std::string& key) {
  std::smatch match;
  return std::regex_search(line, match, std::regex("\"" + key + "\":\"([^\"]*)\"")) ? match[1].str()
                                                                                    : std::string();
}

// What the strict server finds wrong fails an end-to-end run through the
// world's exit status, not only through an error line a driver might skip.
TEST(StrictServer, AFaultEndsTheFakeWorldWithStatusOne) {
  {
    // The counterpart to the faulty run: a world that starts and stops without a client ends with
    // 0, so the 1 at the end of the test can be put down to the fault.
    WorldProcess clean;
    const auto ready = clean.line(std::chrono::seconds(10));
    ASSERT_TRUE(ready && field(*ready, "event") == "ready") << ready.value_or("no line");
    EXPECT_EQ(clean.finish(), 0);
  }
  WorldProcess world;
  const auto ready = world.line(std::chrono::seconds(10));
  ASSERT_TRUE(ready && field(*ready, "event") == "ready") << ready.value_or("no line");
  const std::string rootHex = field(*ready, "rootKey");
  // 64 hex digits are 32 bytes, two for each. The loop below depends on this length: byte 1, for
  // example, is read from digits 2 and 3.
  ASSERT_EQ(rootHex.size(), 64u);
  util::keys::Key32 root{};
  for (std::size_t i = 0; i < root.size(); ++i)
    root[i] = static_cast<std::uint8_t>(std::stoi(rootHex.substr(2 * i, 2), nullptr, 16));
  std::vector<std::string> errors;
  runWorld([&](asio::any_io_executor ex) -> awaitable<void> {
    // A companion that has not linked yet: the world offers it a pairing.
    auto memory = std::make_shared<MemoryStore>();
    auto client = Client::NewClient(ex, makeDevice(memory, std::nullopt), util::log::Noop());
    // Address and root key both come from the ready line, as this world lives in another process
    // and makes its own. The client checks the server's certificate against this root, so a fixed
    // key would not do.
    client->URL = field(*ready, "server");
    client->CertRootKey = root;
    auto dialer = std::make_shared<PlainWebSocketDialer>(ex);
    client->websocketHTTP = dialer;
    client->preLoginHTTP = dialer;
    // Keeps the client to one connection, so that nothing from a second login mixes with the
    // single error expected below.
    client->EnableAutoReconnect = false;
    co_await client->ConnectContext(Context());
    asio::steady_timer timer(ex);
    // 400 rounds of 25 ms are at most 10 seconds. Waiting on the timer and not with a sleep lets
    // the client go on working on the same executor.
    for (int i = 0; i < 400 && !client->IsConnected(); ++i) {
      timer.expires_after(std::chrono::milliseconds(25));
      co_await timer.async_wait(asio::use_awaitable);
    }
    CO_REQUIRE(client->IsConnected());
    // A request no server understands.
    InfoQuery probe = query("nobody", "get", {Node("probe")});
    // Spawned and not awaited: no answer will come, and awaiting the query would hold up the loop
    // that has to read the error meanwhile.
    asio::co_spawn(
        ex,
        [client, probe]() -> awaitable<void> {
          try {
            co_await client->infoQueries().sendIQ(Context(), probe);
          } catch (const std::exception&) {
          }
        },
        asio::detached);
    for (int i = 0; i < 400 && errors.empty(); ++i) {
      // Takes every line already there without blocking. A real wait would stall the executor, and
      // with it the client whose request is to cause the error.
      while (auto line = world.line(std::chrono::milliseconds(0)))
        if (field(*line, "event") == "error") errors.push_back(field(*line, "message"));
      timer.expires_after(std::chrono::milliseconds(25));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_await client->Disconnect();
  });
  // Exactly one: the single probe is reported once, and the pairing offered to the new client
  // brings no fault of its own.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("fake server: a request the server does not understand: <iq"),
            std::string::npos)
      << errors[0];
  // The world reports the fault and runs on; the status is seen only when its input closes and it
  // ends by itself.
  EXPECT_EQ(world.finish(), 1);
}

// The server deflates nodes as its flag byte allows; a client that could
// not read them would never log in or hear an answer.
TEST(StrictServer, EveryNodeDeflatedStillReachesTheClient) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    // Has to be set before the login, so that the nodes the client needs to get in are deflated as
    // well.
    w.server.compressEvery = 1;
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"test", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      // The two values take different packings, one for digits and one for hex. "ABCDEF1" has
      // seven characters, so packed in pairs its last byte holds only one, and the filler must not
      // show up in the text.
      return FakeServer::result(iq, {WireNode("probe", {{"n", "0123456789"}, {"h", "ABCDEF1"}})});
    };
    InfoQuery probe = query("test", "get", {Node("x")});
    const Node answer = co_await w.client->infoQueries().sendIQ(Context(), std::move(probe));
    const binary::NodeList children = answer.GetChildren();
    CO_REQUIRE(children.size() == 1);
    // Digits and hex travel packed; both come back as the text sent.
    EXPECT_EQ(children.front().AttrGetter().OptionalString("n"), "0123456789");
    EXPECT_EQ(children.front().AttrGetter().OptionalString("h"), "ABCDEF1");
    // Reading the answer is half of it; the server must also have found nothing wrong with what
    // the client sent in the meantime.
    EXPECT_TRUE(w.server.violations.empty());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
