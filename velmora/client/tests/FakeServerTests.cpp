// The fake chat server is only worth its checks if it catches a client
// that breaks the protocol: each case below makes the client (or a test
// speaking for it) do one thing the server refuses, and expects it named.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/binary/token/Token.hpp"
#include "velmora/client/tests/TestMacros.hpp"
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
  int unknown = 0;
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
      EXPECT_EQ(wire::DoubleTokens[d][i], binary::token::DoubleByteTokens[d][i])
          << "dictionary " << d << " index " << i;
    }
  EXPECT_EQ(unknown, 5);

  EXPECT_EQ(wire::singleIndex("s.whatsapp.net"), 3);
  EXPECT_EQ(wire::singleIndex("g.us"), 28);
  EXPECT_EQ(wire::singleIndex("iq"), 25);
  EXPECT_EQ(wire::singleIndex(""), std::nullopt);
  EXPECT_EQ(wire::doubleIndex("read-self"), (std::pair{0, 0}));
  EXPECT_EQ(wire::doubleIndex("reaction"), (std::pair{0, 4}));
  EXPECT_EQ(wire::DoubleTokens[3][255], "1961");
}

InfoQuery query(std::string xmlns, std::string type, binary::NodeList content = {}) {
  InfoQuery q;
  q.Namespace = std::move(xmlns);
  q.Type = std::move(type);
  q.To = types::ServerJID;
  if (!content.empty()) q.Content = std::move(content);
  // Nobody answers some of them: give up soon.
  q.Timeout = std::chrono::seconds(5);
  q.NoRetry = true;
  return q;
}

// Sends the query and forgets it: the server's verdict is what counts.
void fire(ClientWorld& w, InfoQuery q) {
  auto client = w.client;
  asio::co_spawn(
      w.executor,
      [client, q]() -> awaitable<void> {
        try {
          co_await client->sendIQ(Context(), q);
        } catch (const std::exception&) {
        }
      },
      asio::detached);
}

// Sends a node as the client and forgets it.
void send(ClientWorld& w, Node node) {
  asio::co_spawn(w.executor, w.client->sendNode(Context(), std::move(node)), asio::detached);
}

TEST(StrictServer, NamesWhatTheClientGetsWrong) {
  struct Case {
    std::string name;
    // Spoils the world before the connection, or nothing.
    std::function<void(ClientWorld&)> before;
    // Does the wrong thing once logged in, or nothing.
    std::function<void(ClientWorld&)> after;
    std::string expected;
  };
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
         w.server.paired->registrationID = 7;
         w.server.preKeyCount = 0;
       },
       nullptr, "prekey upload: registration id 16909060 is not the linked device's 7"},
      {"prekeys signed by another identity",
       [](ClientWorld& w) {
         w.device->SignedPreKey = util::keys::CreateSignedPreKey(util::keys::NewKeyPair(), 1);
         w.server.preKeyCount = 0;
       },
       nullptr, "prekey upload: skey whose signature the identity key does not verify"},
      {"a request nobody answers", nullptr,
       [](ClientWorld& w) { fire(w, query("nobody", "get", {Node("probe")})); },
       "a request the server does not understand: <iq id="},
      {"a request id twice", nullptr,
       [](ClientWorld& w) {
         for (int i = 0; i < 2; ++i) {
           InfoQuery ping = query("w:p", "get");
           ping.ID = "same-1";
           fire(w, ping);
         }
       },
       "request id used twice on one connection"},
      {"a request without addressee", nullptr,
       [](ClientWorld& w) {
         InfoQuery ping = query("w:p", "get");
         ping.To = {};
         fire(w, ping);
       },
       "request without to"},
      {"passive mode and active at once", nullptr,
       [](ClientWorld& w) {
         fire(w, query("passive", "set", {Node("active"), Node("passive")}));
       },
       "passive mode not one empty <active/> or <passive/>"},
      {"a privacy token for one device", nullptr,
       [](ClientWorld& w) {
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
         fire(w,
              query("w:sync:app:state", "set",
                    {Node("sync", {},
                          binary::NodeList{Node("collection", {{"name", "regular"},
                                                               {"return_snapshot", "false"}})})}));
       },
       "an app-state fetch that is not one <collection name return_snapshot>"},
      {"a user sync without its list", nullptr,
       [](ClientWorld& w) {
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
         send(w, Node("receipt", {{"id", "3EB0BB"},
                                  {"type", "read"},
                                  {"to", types::ParseJID("15550102030@s.whatsapp.net")}}));
       },
       "a read receipt without its time"},
      {"a message's ack with its type", nullptr,
       [](ClientWorld& w) {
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
         send(w, Node("message",
                      {{"id", "3EB0AA"},
                       {"to", types::ParseJID("15550102030@s.whatsapp.net")},
                       {"type", "text"}},
                      binary::NodeList{
                          Node("enc", {{"v", "2"}, {"type", "pkmsg"}}, binary::Bytes{1, 2, 3})}));
       },
       "a prekey message without the device identity"},
      {"an answer to no request", nullptr,
       [](ClientWorld& w) {
         send(w, Node("iq", {{"id", "asked-never"}, {"type", "result"}, {"to", types::ServerJID}}));
       },
       "an answer to no request of the server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWorld([&c](asio::any_io_executor ex) -> awaitable<void> {
      // Outlives the world, whose server may still report as it winds down.
      std::vector<std::string> seen;
      ClientWorld w(ex);
      w.server.onViolation = [&seen](const std::string& what) { seen.push_back(what); };
      w.server.preKeyCount = 100;
      if (c.before) c.before(w);
      co_await w.client->ConnectContext(Context());
      CO_REQUIRE(co_await w.until([&] { return w.server.connected(); }));
      if (c.after) c.after(w);
      const bool named = co_await w.until([&] {
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& what) {
          return what.find(c.expected) != std::string::npos;
        });
      });
      EXPECT_TRUE(named) << (seen.empty() ? std::string("nothing seen") : seen.front());
      w.server.onViolation = nullptr;
      co_await w.shutdown();
    });
  }
}

// The server deflates nodes as its flag byte allows; a client that could
// not read them would never log in or hear an answer.
TEST(StrictServer, EveryNodeDeflatedStillReachesTheClient) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    w.server.compressEvery = 1;
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"test", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::result(iq, {WireNode("probe", {{"n", "0123456789"}, {"h", "ABCDEF1"}})});
    };
    InfoQuery probe = query("test", "get", {Node("x")});
    const Node answer = co_await w.client->sendIQ(Context(), std::move(probe));
    const binary::NodeList children = answer.GetChildren();
    CO_REQUIRE(children.size() == 1);
    // Digits and hex travel packed; both come back as the text sent.
    EXPECT_EQ(children.front().AttrGetter().OptionalString("n"), "0123456789");
    EXPECT_EQ(children.front().AttrGetter().OptionalString("h"), "ABCDEF1");
    EXPECT_TRUE(w.server.violations.empty());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
