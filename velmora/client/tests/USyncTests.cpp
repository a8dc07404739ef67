#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "velmora/client/UserDirectory.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeDirectory.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;

JID user(std::string number, std::string_view server = types::DefaultUserServer) {
  return types::NewJID(std::move(number), server);
}

JID device(std::string number, std::uint16_t id, std::string server = "s.whatsapp.net") {
  return JID{std::move(number), 0, id, 0, std::move(server)};
}

// Argument lists built outside the coroutines: braced lists inside a
// co_await expression trip the compiler.
template <class... T>
std::vector<JID> jids(T... each) {
  return std::vector<JID>{each...};
}
template <class... T>
std::vector<std::string> phones(T... each) {
  return std::vector<std::string>{each...};
}

TEST(ParticipantHash, EmptyListAndOrderIndependence) {
  EXPECT_EQ(participantListHashV2({}), "2:47DEQpj8");
  const std::vector<JID> devices{device("1555", 0), device("1555", 3), device("99", 1, "lid")};
  const std::vector<JID> shuffled{devices[2], devices[0], devices[1]};
  const std::string hash = participantListHashV2(devices);
  EXPECT_EQ(hash, participantListHashV2(shuffled));
  EXPECT_EQ(hash.size(), 10u);
  EXPECT_EQ(hash.substr(0, 2), "2:");
  EXPECT_NE(hash, participantListHashV2({devices[0], devices[1]}));
}

TEST(ParticipantHash, WritesAgentAndDeviceAlways) {
  // Expected values are the SHA-256 of the sorted "user.agent:device@server"
  // texts, computed outside the client.
  struct Case {
    std::vector<JID> devices;
    std::string hash;
  };
  const std::vector<Case> cases{
      {{device("1555", 0)}, "2:OLpfZxW/"},
      {{JID{"1555", 1, 70, 0, "lid"}, device("1555", 0)}, "2:3hMnaPHO"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(participantListHashV2(c.devices), c.hash);
}

TEST(DeviceLists, IdsAreSixteenBitsAndHostedDevicesMoveServer) {
  auto list = [](std::vector<Node> devices) {
    return Node("devices", {}, binary::NodeList{Node("device-list", {}, std::move(devices))});
  };
  const binary::NodeList entries{
      Node("device", {{"id", "0"}}),
      Node("device", {{"id", "65537"}}),
      Node("device", {{"id", "7"}, {"is_hosted", "true"}}),
      Node("device", {{"id", "x"}}),
      Node("key-index-list", {{"id", "9"}}),
      Node("device", {{"id", "8"}, {"is_hosted", "maybe"}}),
  };
  const auto pn = parseDeviceList(user("1555"), list(entries));
  EXPECT_EQ(pn, (std::vector<JID>{device("1555", 0), device("1555", 1), device("1555", 7, "hosted"),
                                  device("1555", 8)}));
  const auto lid = parseDeviceList(user("42", types::LIDServer), list(entries));
  ASSERT_EQ(lid.size(), 4u);
  EXPECT_EQ(lid[2], device("42", 7, "hosted.lid"));
  // Not a device list at all.
  EXPECT_TRUE(parseDeviceList(user("1555"), Node("devices")).empty());
  EXPECT_TRUE(parseDeviceList(user("1555"), Node("list", {}, list(entries).Content)).empty());

  const Node fb("whatever", {{"dhash", "abc"}},
                binary::NodeList{Node("device", {{"id", "65538"}}), Node("device")});
  const auto [fbDevices, hash] = parseFBDeviceList(user("77", types::MessengerServer), fb);
  EXPECT_EQ(fbDevices, (std::vector<JID>{device("77", 2, "msgr")}));
  EXPECT_EQ(hash, "abc");
}

TEST(USync, IsOnWhatsAppAsksByContactAndStoresTheLIDPair) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.accounts.push_back({"15550102030", "7700", {{0, false}}, ""});
    directory.install(w.server);

    const auto pairsBefore = w.memory->lidToPN.size();
    auto found = co_await w.client->IsOnWhatsApp(Context(), phones("+15550102030", "+15559990000"));
    const auto request = w.server.sent("iq", "usync").back();
    const WireNode* usync = request.child("usync");
    CO_REQUIRE(usync);
    EXPECT_EQ(usync->attr("mode"), "query");
    EXPECT_EQ(usync->attr("context"), "interactive");
    EXPECT_EQ(usync->attr("last"), "true");
    EXPECT_EQ(usync->attr("index"), "0");
    EXPECT_FALSE(usync->attr("sid").empty());
    const WireNode* query = usync->child("query");
    CO_REQUIRE(query && query->children());
    std::vector<std::string> protocols;
    for (const auto& q : *query->children())
      protocols.push_back(q.tag);
    EXPECT_EQ(protocols,
              (std::vector<std::string>{"contact", "business", "disappearing_mode", "username"}));
    EXPECT_EQ(query->child("contact")->attr("addressing_mode"), "lid");
    const auto& users = *usync->child("list")->children();
    CO_REQUIRE(users.size() == 2);
    EXPECT_TRUE(users[0].attrs.empty());
    EXPECT_EQ(*users[0].child("contact")->bytes(), "+15550102030@c.us");

    CO_REQUIRE(found.size() == 2);
    EXPECT_EQ(found[0].Query, "+15550102030");
    EXPECT_TRUE(found[0].IsIn);
    EXPECT_EQ(found[0].JID, user("7700", types::LIDServer));
    EXPECT_EQ(found[0].PhoneNumber, user("15550102030"));
    EXPECT_FALSE(found[0].VerifiedName.has_value());
    // Without an account: only the phone JID, which stands for both.
    EXPECT_FALSE(found[1].IsIn);
    EXPECT_EQ(found[1].JID, user("+15559990000"));
    EXPECT_EQ(found[1].PhoneNumber, found[1].JID);
    EXPECT_EQ(w.memory->lidToPN.size(), pairsBefore + 1);
    EXPECT_EQ(w.memory->lidToPN[user("7700", types::LIDServer)], user("15550102030"));

    // An empty lookup still asks, with an empty list.
    auto none = co_await w.client->IsOnWhatsApp(Context(), phones());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(directory.usyncQueries, 2);
    co_await w.shutdown();
  });
}

TEST(USync, AnswersTheClientCannotUseAreSkippedOrRefused) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    w.server.answers[{"usync", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      std::vector<WireNode> users{
          WireNode("user", {}, std::vector<WireNode>{WireNode("contact", {{"type", "in"}}, "x")}),
          WireNode("other", {{"jid", "1@s.whatsapp.net"}}),
          WireNode("user", {{"jid", "1555@s.whatsapp.net"}},
                   std::vector<WireNode>{WireNode("contact", {{"type", "in"}}, "+1555")}),
      };
      return FakeServer::result(
          iq, {WireNode("usync", {}, std::vector<WireNode>{WireNode("list", {}, users)})});
    };
    const auto pairsBefore = w.memory->lidToPN.size();
    auto found = co_await w.client->IsOnWhatsApp(Context(), phones("+1555"));
    CO_REQUIRE(found.size() == 1);
    // An echo without the server suffix comes back as it is.
    EXPECT_EQ(found[0].Query, "+1555");
    EXPECT_EQ(found[0].JID, user("1555"));
    EXPECT_EQ(w.memory->lidToPN.size(), pairsBefore);

    // No "list" in the answer.
    w.server.answers[{"usync", "get"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::result(iq, {WireNode("usync")});
    };
    std::string text;
    try {
      co_await w.client->IsOnWhatsApp(Context(), phones("+1555"));
    } catch (const Error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "missing <list> element in response to usync query");

    // A server error reaches the caller wrapped, still matching.
    FakeDirectory directory;
    directory.failWith = 403;
    directory.install(w.server);
    bool forbidden = false;
    try {
      co_await w.client->GetUserDevices(Context(), jids(user("1555")));
    } catch (const Error& e) {
      forbidden = e.is(ErrIQForbidden);
      text = e.what();
    }
    EXPECT_TRUE(forbidden);
    EXPECT_EQ(text.rfind("failed to send usync query: ", 0), 0u) << text;

    // Groups are not users: refused before anything is sent.
    const auto before = w.server.sent("iq", "usync").size();
    try {
      co_await w.client->users().usync(Context(), jids(user("123-456", types::GroupServer)),
                                       "query", "message", std::vector<Node>());
    } catch (const Error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "unknown user server 'g.us'");
    EXPECT_EQ(w.server.sent("iq", "usync").size(), before);
    co_await w.shutdown();
  });
}

TEST(USync, DeviceListsComeFromTheCacheWhenItHasThem) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.accounts.push_back({"1555", "", {{0, false}, {3, false}}, ""});
    directory.accounts.push_back({"1666", "", {}, ""});
    directory.install(w.server);

    auto none = co_await w.client->GetUserDevices(Context(), jids());
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(directory.usyncQueries, 0);

    const std::vector<JID> asked{user("1555"), user("1666")};
    auto first = co_await w.client->GetUserDevices(Context(), asked);
    EXPECT_EQ(first, (std::vector<JID>{device("1555", 0), device("1555", 3)}));
    CO_REQUIRE(directory.usyncQueries == 1);
    const auto request = w.server.sent("iq", "usync").back();
    EXPECT_EQ(request.child("usync")->attr("context"), "message");
    EXPECT_EQ(request.child("usync")->child("query")->child("devices")->attr("version"), "2");
    const auto cache = co_await w.client->users().devicesCache().snapshot();
    CO_REQUIRE(cache.count(user("1555")) == 1);
    EXPECT_EQ(cache.at(user("1555")).dhash, participantListHashV2(first));
    // The user without devices is cached, empty.
    CO_REQUIRE(cache.count(user("1666")) == 1);
    EXPECT_TRUE(cache.at(user("1666")).devices.empty());

    // The same users again: 1555 is served from the cache, the empty entry
    // counts as a miss and only 1666 is asked for.
    auto second = co_await w.client->GetUserDevices(Context(), asked);
    EXPECT_EQ(second, first);
    CO_REQUIRE(directory.usyncQueries == 2);
    const auto again =
        *w.server.sent("iq", "usync").back().child("usync")->child("list")->children();
    CO_REQUIRE(again.size() == 1);
    EXPECT_EQ(again[0].attr("jid"), "1666@s.whatsapp.net");

    // Only cached users: no query at all.
    auto third = co_await w.client->GetUserDevices(Context(), jids(user("1555")));
    EXPECT_EQ(third, first);
    EXPECT_EQ(directory.usyncQueries, 2);

    // A bot is its own device and is never asked for.
    const JID bot = user("1", types::BotServer);
    auto bots = co_await w.client->GetUserDevices(Context(), jids(bot));
    EXPECT_EQ(bots, (std::vector<JID>{bot}));
    EXPECT_EQ(directory.usyncQueries, 2);
    co_await w.shutdown();
  });
}

// One user asked, and an answer for 30,000 users of two devices each: the
// client returns and caches the asked user's devices alone, so a later
// lookup of one of the others asks the server.
TEST(USync, ADeviceAnswerFloodedWithUsersNotAskedKeepsOnlyTheAskedOne) {
  runWorld(
      [](asio::any_io_executor ex) -> awaitable<void> {
        // Real time: the answer takes a while to build and read.
        ClientWorld w(ex, DefaultTestDeviceID, 1);
        CO_REQUIRE(co_await w.login());
        int queries = 0;
        w.server.answers[{"usync", "get"}] = [&](const WireNode& iq, FakeServer::Connection&) {
          ++queries;
          const std::string asked = iq.child("usync")->child("list")->children()->at(0).attr("jid");
          std::vector<WireNode> users;
          for (int i = 0; i <= 30000; ++i) {
            const std::string jid =
                i == 15000 ? asked : std::to_string(2000000 + i) + "@s.whatsapp.net";
            std::vector<WireNode> devices{WireNode("device", {{"id", "0"}}),
                                          WireNode("device", {{"id", "2"}})};
            users.emplace_back(
                "user", std::map<std::string, std::string>{{"jid", jid}},
                std::vector<WireNode>{WireNode(
                    "devices", {}, std::vector<WireNode>{WireNode("device-list", {}, devices)})});
          }
          return FakeServer::result(
              iq, {WireNode("usync", {}, std::vector<WireNode>{WireNode("list", {}, users)})});
        };
        const auto got = co_await w.client->GetUserDevices(Context(), jids(user("1555")));
        EXPECT_EQ(got, (std::vector<JID>{device("1555", 0), device("1555", 2)}));
        const auto cache = co_await w.client->users().devicesCache().snapshot();
        EXPECT_EQ(cache.size(), 1u);
        EXPECT_EQ(cache.count(user("1555")), 1u);
        EXPECT_EQ(queries, 1);

        const auto other = co_await w.client->GetUserDevices(Context(), jids(user("2000001")));
        EXPECT_EQ(other, (std::vector<JID>{device("2000001", 0), device("2000001", 2)}));
        EXPECT_EQ(queries, 2);
        co_await w.shutdown();
      },
      std::chrono::seconds(120));
}

TEST(USync, ConcurrentDeviceQueriesWaitForTheRunningOne) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.accounts.push_back({"1555", "", {{0, false}, {2, false}}, ""});
    directory.install(w.server);
    std::vector<std::vector<JID>> results;
    auto ask = [&]() -> awaitable<void> {
      results.push_back(co_await w.client->GetUserDevices(Context(), jids(user("1555"))));
    };
    asio::co_spawn(ex, ask(), asio::detached);
    asio::co_spawn(ex, ask(), asio::detached);
    CO_REQUIRE(co_await w.until([&] { return results.size() == 2; }));
    // The second waited for the lock and found the first one's answer.
    EXPECT_EQ(directory.usyncQueries, 1);
    EXPECT_EQ(results[0], results[1]);
    co_await w.shutdown();
  });
}

TEST(USync, MessengerUsersAreAskedFifteenAtATime) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    std::vector<JID> asked;
    for (int i = 0; i < 31; ++i) {
      const std::string id = std::to_string(1000 + i);
      directory.messenger[id] = {{0, 65537}, "h" + id};
      asked.push_back(user(id, types::MessengerServer));
    }
    directory.install(w.server);
    auto devices = co_await w.client->GetUserDevices(Context(), asked);
    const auto queries = w.server.sent("iq", "fbid:devices");
    CO_REQUIRE(queries.size() == 3);
    std::vector<std::size_t> sizes;
    for (const auto& q : queries)
      sizes.push_back(q.child("users")->children()->size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{15, 15, 1}));
    EXPECT_EQ(directory.usyncQueries, 0);
    CO_REQUIRE(devices.size() == 62);
    EXPECT_EQ(devices[1], device("1000", 1, "msgr"));
    const auto cache = co_await w.client->users().devicesCache().snapshot();
    EXPECT_EQ(cache.at(asked[30]).dhash, "h1030");
    co_await w.shutdown();
  });
}

TEST(USync, UserInfoReadsEveryProtocolAndStoresTheLID) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.accounts.push_back({"1555", "4242", {{0, false}, {5, true}}, "away"});
    directory.install(w.server);
    auto info = co_await w.client->GetUserInfo(Context(), jids(user("1555")));
    const auto request = w.server.sent("iq", "usync").back();
    EXPECT_EQ(request.child("usync")->attr("mode"), "full");
    EXPECT_EQ(request.child("usync")->attr("context"), "background");
    CO_REQUIRE(info.count(user("1555")) == 1);
    const auto& u = info[user("1555")];
    EXPECT_EQ(u.Status, "away");
    EXPECT_EQ(u.LID, user("4242", types::LIDServer));
    EXPECT_EQ(u.Devices, (std::vector<JID>{device("1555", 0), device("1555", 5, "hosted")}));
    EXPECT_EQ(w.memory->lidToPN[user("4242", types::LIDServer)], user("1555"));
    // User info does not fill the device cache.
    const auto cache = co_await w.client->users().devicesCache().snapshot();
    EXPECT_TRUE(cache.empty());
    co_await w.shutdown();
  });
}

TEST(USync, BotsNameTheirPersonaAndFullQueriesCarryPrivacyTokens) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.install(w.server);
    const JID bot = user("13135550002");
    CO_REQUIRE(bot.IsBot());
    usyncOptions options;
    options.bots = {BotListInfo{user("13135550002"), "first"}, BotListInfo{user("1"), "other"},
                    BotListInfo{user("13135550002"), "last"}};
    std::vector<usyncOptions> extra(1, options);
    co_await w.client->users().usync(Context(), jids(bot, user("13135550003")), "query", "message",
                                     std::vector<Node>(), extra);
    auto list = *w.server.sent("iq", "usync").back().child("usync")->child("list")->children();
    CO_REQUIRE(list.size() == 2);
    const WireNode* profile =
        list[0].child("bot") ? list[0].child("bot")->child("profile") : nullptr;
    CO_REQUIRE(profile);
    EXPECT_EQ(profile->attr("persona_id"), "last");
    // A bot without a matching entry still names an (empty) persona.
    const WireNode* other = list[1].child("bot") ? list[1].child("bot")->child("profile") : nullptr;
    CO_REQUIRE(other);
    EXPECT_EQ(other->attr("persona_id"), "");

    std::vector<usyncOptions> two(2);
    std::string text;
    try {
      co_await w.client->users().usync(Context(), jids(bot), "query", "message",
                                       std::vector<Node>(), two);
    } catch (const Error& e) {
      text = e.what();
    }
    EXPECT_EQ(text, "only one extra parameter may be provided to usync()");

    // A full user query sends the stored privacy token of the contact.
    const Time now = w.clock.timing->wallNow();
    std::vector<store::PrivacyToken> tokens(1, store::PrivacyToken{user("1555"), {9, 9}, now, {}});
    w.memory->PutPrivacyTokens(Context(), tokens);
    co_await w.client->GetUserInfo(Context(), jids(user("1555"), user("1666")));
    list = *w.server.sent("iq", "usync").back().child("usync")->child("list")->children();
    CO_REQUIRE(list.size() == 2);
    CO_REQUIRE(list[0].child("tctoken") && list[0].child("tctoken")->bytes());
    EXPECT_EQ(*list[0].child("tctoken")->bytes(), std::string("\x09\x09"));
    EXPECT_EQ(list[1].child("tctoken"), nullptr);
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
