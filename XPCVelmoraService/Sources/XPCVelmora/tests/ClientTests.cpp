#include <gtest/gtest.h>

#include "XPCVelmora/tests/FakeServiceFixture.hpp"

namespace parlorix {
namespace {

using testing::Collector;
using testing::FakeService;

VelmoraStartOptions options() {
  return VelmoraStartOptions{"/data/wa.db", "Linux", true, {}};
}

// The client error a failed operation gives, or none.
template <class T>
std::optional<VelmoraError> failureOf(FakeService& fake, boost::asio::awaitable<T> operation) {
  try {
    fake.run(std::move(operation));
  } catch (const VelmoraError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(VelmoraClient, ConnectsOnFirstUseAndKeepsOneService) {
  FakeService fake;
  auto client =
      fake.client(R"("calls":{"accounts":{"reply":{"result":[{"account":"4917","connected":true,)"
                  R"("loggedIn":false,"platform":"android"}]}}})");
  fake.run(client->stop());
  EXPECT_EQ(fake.launches(), 0u);

  Collector<Wire::Event> events;
  fake.run(client->start(options(), [&](Wire::Event e) { events.add(std::move(e)); }));
  auto accounts = fake.run(client->accounts());
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].platform, "android");
  EXPECT_EQ(fake.launches(), 1u);
  EXPECT_EQ(fake.requests(),
            (std::vector<std::string>{
                R"(1  {"databasePath":"/data/wa.db","deviceName":"Linux","fullHistory":true})",
                "2 accounts {}"}));

  fake.run(client->stop());
  EXPECT_EQ(fake.requests().back(), "3  ");
  EXPECT_EQ(fake.zombies(), 0);
}

TEST(VelmoraClient, TypedCallsSendTheirArgumentsAndPickTheirResults) {
  FakeService fake;
  auto client = fake.client(R"("calls":{
      "pair_start":{"reply":{"result":{"session":"abc","expires":1}}},
      "logout":{"reply":{"result":{"account":"1","unlinkedOnPhone":false}}},
      "download":{"reply":{"result":{"path":"/ignored","size":12345}}},
      "mark_read":{"reply":{"result":null}},
      "react":{"reply":{"result":{"account":"1","chat":"c","id":"R","timestamp":9}}},
      "send_media":{"reply":{"result":{"account":"1","chat":"c","id":"M","timestamp":9}}},
      "phones_for_lids":{"reply":{"result":[{"lid":"7@lid","phone":"1@s.whatsapp.net"}]}}})");
  EXPECT_EQ(fake.run(client->startPairing(std::nullopt)), "abc");
  EXPECT_EQ(fake.run(client->startPairing(std::string())), "abc");
  EXPECT_FALSE(fake.run(client->logout("1")));
  EXPECT_EQ(fake.run(client->download("1", Bytes{1, 2, 3}, "/tmp/x")), 12345);

  Wire::Message lid{"M1",
                    "1@s.whatsapp.net",
                    "2@s.whatsapp.net",
                    "5@lid",
                    "6@lid",
                    std::nullopt,
                    false,
                    false,
                    1,
                    "text"};
  Wire::Message plain = lid;
  plain.id = "M2";
  plain.rawChat.reset();
  plain.rawSender.reset();
  plain.fromMe = true;
  fake.run(client->markRead("1", "1@s.whatsapp.net", {lid, plain, lid}));
  fake.run(client->markRead("1", "c", {}));
  EXPECT_EQ(fake.run(client->react("1", lid, "")).id, "R");

  VelmoraOutgoingFile file{"/tmp/a.ogg", VelmoraOutgoingFile::Kind::voice, ""};
  file.seconds = 4;
  file.replyTo = Wire::ReplyReference{"Q", "", ""};
  EXPECT_EQ(fake.run(client->sendFile("1", "+4917", file)).id, "M");
  auto mappings = fake.run(client->phonesForLIDs("1", {"7@lid"}));
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].phone, "1@s.whatsapp.net");

  EXPECT_EQ(
      fake.requests(),
      (std::vector<std::string>{
          "2 pair_start {}",
          R"(2 pair_start {"phone":""})",
          R"(2 logout {"account":"1"})",
          R"(2 download {"account":"1","raw":"AQID","path":"/tmp/x"})",
          R"(2 mark_read {"account":"1","chat":"1@s.whatsapp.net","messages":[{"id":"M1","sender":"6@lid"},{"id":"M2","sender":"2@s.whatsapp.net"},{"id":"M1","sender":"6@lid"}]})",
          R"(2 mark_read {"account":"1","chat":"c","messages":[]})",
          R"(2 react {"account":"1","chat":"5@lid","sender":"6@lid","id":"M1","emoji":"","fromMe":false})",
          R"(2 send_media {"path":"/tmp/a.ogg","kind":"voice","mimeType":"","seconds":4,"replyTo":{"id":"Q","sender":"","text":""},"account":"1","to":"+4917"})",
          R"(2 phones_for_lids {"account":"1","lids":["7@lid"]})",
      }));
}

TEST(VelmoraClient, ReportsTheServicesErrorsAndUnreadableReplies) {
  FakeService fake;
  auto client = fake.client(R"("calls":{
      "send_text":{"reply":{"error":{"code":"not_connected",
                                     "message":"WhatsApp account 1 is not connected right now"}}},
      "pair_start":{"reply":{"result":{}}},
      "groups":{"reply":{"result":{}}},
      "contacts":{"reply":[1]}})");
  auto sendFailure = failureOf(fake, client->sendText("1", "+4917", "hi", std::nullopt));
  EXPECT_EQ(sendFailure,
            VelmoraError("not_connected", "WhatsApp account 1 is not connected right now"));
  auto unknown = failureOf(fake, client->call("nope", Bytes{'{', '}'}));
  EXPECT_EQ(unknown, VelmoraError("unknown_method", "unknown bridge method \"nope\""));

  auto pairing = failureOf(fake, client->startPairing(std::nullopt));
  ASSERT_TRUE(pairing);
  EXPECT_EQ(pairing->code(), "decoding");
  EXPECT_EQ(pairing->message().rfind("Unexpected reply to pair_start: ", 0), 0u);
  auto groups = failureOf(fake, client->groups("1"));
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->message().rfind("Unexpected reply to groups: ", 0), 0u);

  EXPECT_EQ(failureOf(fake, client->contacts("1")),
            VelmoraError("decoding", "The WhatsApp service sent an unreadable reply."));
}

TEST(VelmoraClient, HandsEventsOnInOrderAndLogsTheUnreadable) {
  FakeService fake;
  auto client = fake.client(R"("start":[{"events":[
      {"type":"account_state","account":"1","state":"connected","detail":""},
      {"type":"messages","account":"1","source":"live","messages":[
          {"id":"A","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":1,"kind":"text"},
          {"id":"B","chat":"c","sender":"s","fromMe":false,"isGroup":false,"timestamp":2,"kind":"text"}]},
      {"type":"pair_qr","session":"s","code":"q"}],
    "rawEvents":["[1]"]}])");
  Collector<Wire::Event> events;
  fake.run(client->start(options(), [&](Wire::Event e) { events.add(std::move(e)); }));
  auto received = events.waitFor(4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Wire::Event::AccountState>(received[0].value));
  auto& messages = std::get<Wire::Event::Messages>(received[1].value).messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].id, "B");
  EXPECT_EQ(received[2], Wire::Event(Wire::Event::PairQR{"s", "q"}));
  auto log = std::get<Wire::Event::Log>(received[3].value);
  EXPECT_EQ(log.level, "error");
  EXPECT_EQ(log.module, "XPCVelmora");
  EXPECT_EQ(log.message.rfind("Undecodable event (3 bytes): ", 0), 0u);
}

TEST(VelmoraClient, RestartDelaysGrowAndStopAtThirtySeconds) {
  const double expected[] = {0.5, 0.5, 1, 2, 4, 8, 16, 30, 30, 30};
  const std::int64_t attempts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1000};
  for (std::size_t i = 0; i < std::size(attempts); ++i) {
    EXPECT_EQ(VelmoraClient::restartDelay(attempts[i]).count(), expected[i]) << attempts[i];
  }
}

TEST(VelmoraClient, RestartsAnInterruptedServiceAndReportsAFailedRestartOnce) {
  FakeService fake;
  const std::string refused =
      R"({"reply":{"error":{"code":"database","message":"could not open"}}})";
  auto client = fake.client(R"("start":[{},)" + refused + "," + refused +
                            R"(,{}],"calls":{"die":{"crash":true}})");
  Collector<Wire::Event> events;
  fake.run(client->start(options(), [&](Wire::Event e) { events.add(std::move(e)); }));

  auto die = [&](std::size_t eventsAfter) {
    auto failure = failureOf(fake, client->call("die", Bytes{'{', '}'}));
    EXPECT_EQ(failure.value_or(VelmoraError("", "")).code(), "service_unavailable");
    return events.waitFor(eventsAfter);
  };
  // Each death is told at once, before the restart's wait, then the
  // restart's outcome.
  die(2);  // restarted into a refused start
  die(4);  // refused again
  die(6);  // restarted
  auto all = die(8);
  ASSERT_EQ(all.size(), 8u);
  const Wire::Event refusedLog = Wire::Event::Log{
      "error", "XPCVelmora", "Could not restart the WhatsApp service: could not open"};
  const Wire::Event gone = Wire::Event::ServiceInterrupted{};
  const Wire::Event back = Wire::Event::ServiceRestarted{};
  EXPECT_EQ(all,
            (std::vector<Wire::Event>{gone, refusedLog, gone, refusedLog, gone, back, gone, back}));
  // The count runs on across failed restarts and starts over after a good one.
  EXPECT_EQ(fake.delays().values(), (std::vector<double>{0.5, 1, 2, 0.5}));
  EXPECT_EQ(fake.launches(), 5u);
  EXPECT_EQ(fake.zombies(), 0);
  fake.run(client->stop());
}

TEST(VelmoraClient, AFailedStartKeepsItsOptionsForTheNextInterruption) {
  FakeService fake;
  auto client =
      fake.client(R"("start":[{"reply":{"error":{"code":"database","message":"locked"}}},{}],)"
                  R"("calls":{"die":{"crash":true}})");
  Collector<Wire::Event> events;
  EXPECT_EQ(failureOf(fake, client->start(options(), [&](Wire::Event e) { events.add(e); })),
            VelmoraError("database", "locked"));
  failureOf(fake, client->call("die", {}));
  EXPECT_EQ(events.waitFor(2), (std::vector<Wire::Event>{Wire::Event::ServiceInterrupted{},
                                                         Wire::Event::ServiceRestarted{}}));
}

TEST(VelmoraClient, RefusesAnOversizeFrameAndStartsAFreshService) {
  FakeService fake;
  auto client = fake.client(R"("calls":{"big":{"oversize":true}})");
  auto failure = failureOf(fake, client->call("big", {}));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), "service_unavailable");
  EXPECT_NE(failure->message().find("larger than the 268435456 bytes allowed"), std::string::npos)
      << failure->message();
  // The broken service is gone; the next request gets a new one.
  EXPECT_EQ(failureOf(fake, client->call("other", {}))->code(), "unknown_method");
  EXPECT_EQ(fake.launches(), 2u);
  EXPECT_EQ(fake.zombies(), 0);
}

TEST(VelmoraClient, AServiceThatCannotStartIsUnavailable) {
  FakeService fake;
  auto client = fake.client("", "/nonexistent/XPCVelmoraService");
  Collector<Wire::Event> events;
  auto failure = failureOf(fake, client->start(options(), [&](Wire::Event e) { events.add(e); }));
  EXPECT_EQ(failure, VelmoraError("service_unavailable",
                                  "The WhatsApp service is unavailable: could not start "
                                  "/nonexistent/XPCVelmoraService: No such file or directory"));
  // Each request tries again rather than keeping a dead connection.
  EXPECT_EQ(failureOf(fake, client->accounts())->code(), "service_unavailable");
  fake.run(client->stop());
  EXPECT_TRUE(events.values().empty());
}

}  // namespace
}  // namespace parlorix
