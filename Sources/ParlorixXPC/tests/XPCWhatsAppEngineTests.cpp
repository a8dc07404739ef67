/*
 * Runs XPCWhatsAppEngine against a scripted fake service: what the service sends must reach the
 * event sink in order, replies must come back as bytes, and failures must surface as WireError.
 * The second test points the client at a program that does not exist.
 */
#include <gtest/gtest.h>

#include "ParlorixRecords/WireError.hpp"
#include "ParlorixXPC/XPCWhatsAppEngine.hpp"
#include "XPCVelmora/tests/FakeServiceFixture.hpp"

namespace parlorix {
namespace {

using testing::Collector;
using testing::FakeService;

TEST(XPCWhatsAppEngine, StartsCallsAndPassesEventsOnInOrder) {
  FakeService fake;
  // The script answers start with two typed events and a raw one, and answers calls by method
  // name: resolve succeeds, groups fails.
  XPCWhatsAppEngine engine(fake.client(R"("start":[{"events":[
        {"type":"chats","account":"1","chats":[{"jid":"g@g.us","isGroup":true,"unreadCount":2}]},
        {"type":"receipt","account":"1","chat":"c","ids":["A"],"receiptType":"read","fromMe":false,
         "handoff":12}],
      "rawEvents":["{}"]}],
      "calls":{"resolve":{"reply":{"result":[{"query":"+1","jid":"1@s.whatsapp.net","isOnWhatsApp":true}]}},
               "groups":{"reply":{"error":{"code":"not_connected","message":"not now"}}}})"));
  Collector<Wire::Event> events;
  fake.run(engine.start("/data/wa.db", "Linux", [&](Wire::Event e) { events.add(std::move(e)); }));

  auto received = events.waitFor(3);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0],
            Wire::Event(Wire::Event::Chats{"1", {Wire::Chat{"g@g.us", std::nullopt, true, 2}}}));
  // The number an event is kept under reaches the engine, which confirms it.
  Wire::Event receipt = Wire::Event::Receipt{"1", "c", {"A"}, "read", false};
  receipt.handoff = 12;
  EXPECT_EQ(received[1], receipt);
  // The raw event {} cannot be decoded. It arrives in its place as a Log instead of being lost,
  // and its two characters are the byte count in the message.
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
  // The first request shows what start asked for: the full history, and no history span.
  EXPECT_EQ(fake.requests().front(),
            R"(1  {"databasePath":"/data/wa.db","deviceName":"Linux","fullHistory":true})");
  fake.run(engine.stop());
}

TEST(XPCWhatsAppEngine, AnUnreachableServiceIsAWireError) {
  FakeService fake;
  XPCWhatsAppEngine engine(fake.client("", "/nonexistent/XPCVelmoraService"));
  // A stop before any start must not keep the later start from being tried; that one fails because
  // the executable is missing.
  fake.run(engine.stop());
  try {
    fake.run(engine.start("/db", "Linux", [](Wire::Event) {}));
    ADD_FAILURE() << "start succeeded";
  } catch (const WireError& error) {
    EXPECT_EQ(error.code(), "service_unavailable");
  }
}

}  // namespace
}  // namespace parlorix
