#include <gtest/gtest.h>

#include <sstream>

#include "ParlorixCore/WireError.hpp"
#include "ParlorixXPC/XPCWhatsAppEngine.hpp"
#include "XPCVelmora/tests/FakeServiceFixture.hpp"

namespace parlorix {
namespace {

using testing::Collector;
using testing::FakeService;

VelmoraMessage message(std::string id, std::int64_t timestamp) {
  VelmoraMessage m;
  m.id = std::move(id);
  m.chat = "1@s.whatsapp.net";
  m.sender = "2@s.whatsapp.net";
  m.timestamp = timestamp;
  m.kind = "text";
  return m;
}

TEST(XPCWhatsAppEngine, StartsCallsAndConvertsEventsInOrder) {
  FakeService fake;
  XPCWhatsAppEngine engine(fake.client(R"("start":[{"events":[
        {"type":"chats","account":"1","chats":[{"jid":"g@g.us","isGroup":true,"unreadCount":2}]},
        {"type":"receipt","account":"1","chat":"c","ids":["A"],"receiptType":"read","fromMe":false}],
      "rawEvents":["{}"]}],
      "calls":{"resolve":{"reply":{"result":[{"query":"+1","jid":"1@s.whatsapp.net","isOnWhatsApp":true}]}},
               "groups":{"reply":{"error":{"code":"not_connected","message":"not now"}}}})"));
  Collector<Wire::Event> events;
  fake.run(engine.start("/data/wa.db", "Linux", [&](Wire::Event e) { events.add(std::move(e)); }));

  auto received = events.waitFor(3);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0],
            Wire::Event(Wire::Event::Chats{"1", {Wire::Chat{"g@g.us", std::nullopt, true, 2}}}));
  EXPECT_EQ(received[1], Wire::Event(Wire::Event::Receipt{"1", "c", {"A"}, "read", false}));
  auto log = std::get<Wire::Event::Log>(received[2].value);
  EXPECT_EQ(log.module, "XPCVelmora");
  EXPECT_EQ(log.message.rfind("Undecodable event (2 bytes): ", 0), 0u);

  Bytes arguments{'{', '}'};
  Bytes result = fake.run(engine.call("resolve", arguments));
  EXPECT_EQ(std::string(result.begin(), result.end()),
            R"([{"query":"+1","jid":"1@s.whatsapp.net","isOnWhatsApp":true}])");
  try {
    fake.run(engine.call("groups", arguments));
    ADD_FAILURE() << "groups succeeded";
  } catch (const WireError& error) {
    EXPECT_EQ(error.description(), "not_connected: not now");
  }
  EXPECT_EQ(fake.requests().front(),
            R"(1  {"databasePath":"/data/wa.db","deviceName":"Linux","fullHistory":true})");
  fake.run(engine.stop());
}

TEST(XPCWhatsAppEngine, AnUnreachableServiceIsAWireError) {
  FakeService fake;
  XPCWhatsAppEngine engine(fake.client("", "/nonexistent/XPCVelmoraService"));
  fake.run(engine.stop());
  try {
    fake.run(engine.start("/db", "Linux", [](Wire::Event) {}));
    ADD_FAILURE() << "start succeeded";
  } catch (const WireError& error) {
    EXPECT_EQ(error.code(), "service_unavailable");
  }
}

TEST(XPCWhatsAppEngine, LeavesOutWhatDoesNotConvertAndSaysSo) {
  // 2^53 + 1 has no exact JSON number, so it cannot be re-encoded.
  VelmoraEvent::Messages messages{
      "1", "live", {message("A", 1), message("B", (std::int64_t{1} << 53) + 1), message("C", 3)}};
  std::ostringstream errors;
  Wire::Event converted = XPCWhatsAppEngine::convert(messages, errors);
  const auto& list = std::get<Wire::Event::Messages>(converted.value).messages;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "A");
  EXPECT_EQ(list[1].id, "C");
  const std::string written = errors.str();
  EXPECT_EQ(written.rfind("Parlorix: could not convert an event: ", 0), 0u);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);

  VelmoraEvent::Messages allBad{"1", "history", {message("B", (std::int64_t{1} << 53) + 1)}};
  std::ostringstream quiet;
  EXPECT_EQ(XPCWhatsAppEngine::convert(allBad, quiet),
            Wire::Event(Wire::Event::Messages{"1", "history", {}}));
  EXPECT_EQ(XPCWhatsAppEngine::convert(VelmoraEvent::ServiceRestarted{}),
            Wire::Event(Wire::Event::ServiceRestarted{}));
  EXPECT_EQ(XPCWhatsAppEngine::convert(VelmoraEvent::ServiceInterrupted{}),
            Wire::Event(Wire::Event::ServiceInterrupted{}));
  EXPECT_EQ(XPCWhatsAppEngine::convert(VelmoraEvent::PairSuccess{"s", "1", "Ann"}),
            Wire::Event(Wire::Event::PairSuccess{"s", "1", "Ann"}));

  // Even a batch of which nothing converted keeps its number, so that it is
  // confirmed and not handed over at every start.
  VelmoraEvent numbered = allBad;
  numbered.handoff = 12;
  EXPECT_EQ(XPCWhatsAppEngine::convert(numbered, quiet).handoff, 12);
}

}  // namespace
}  // namespace parlorix
