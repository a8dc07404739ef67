#include <gtest/gtest.h>

#include "velmora/testsupport/TestWorld.hpp"

// Inside a test coroutine: stop the test here when cond is false.
#define CO_REQUIRE(cond)                      \
  do {                                        \
    if (!(cond)) {                            \
      ADD_FAILURE() << "required: " << #cond; \
      co_return;                              \
    }                                         \
  } while (0)

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

std::string be(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The ids a client gives its queries: its prefix, then 1, 2, 3...
std::string idPrefix(const std::string& id) {
  return id.substr(0, id.find('-') + 1);
}

TEST(ClientLogin, FreshLoginCountsUploadsGoesActiveThenReportsConnected) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    std::vector<std::string> order;
    w.server.onNode = [&](const WireNode& node, FakeServer::Connection&) {
      // Keepalive pings may fall in between.
      if (node.tag == "iq" && node.attr("xmlns") != "w:p")
        order.push_back(node.attr("xmlns") + "/" + node.attr("type"));
    };
    bool connectedSeenByServerFirst = false;
    w.client->AddEventHandler([&](const events::Event& e) {
      if (std::any_cast<events::Connected>(&e))
        connectedSeenByServerFirst = w.server.sent("iq", "passive").size() == 1;
    });
    co_await w.client->ConnectContext(Context());
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() == 1; }));
    EXPECT_TRUE(w.client->IsLoggedIn());
    EXPECT_TRUE(connectedSeenByServerFirst);

    EXPECT_EQ(order, (std::vector<std::string>{"encrypt/get", "encrypt/set", "encrypt/get",
                                               "passive/set"}));
    const auto iqs = w.server.sent("iq");
    CO_REQUIRE(iqs.size() >= 4u);
    const std::string prefix = idPrefix(iqs[0].attr("id"));
    EXPECT_FALSE(prefix.empty());
    for (std::size_t i = 0; i < iqs.size(); ++i)
      EXPECT_EQ(iqs[i].attr("id"), prefix + std::to_string(i + 1));
    EXPECT_EQ(iqs[0].attr("to"), "@s.whatsapp.net");
    CO_REQUIRE(iqs[0].child("count"));

    // A device with nothing uploaded anywhere sends the large first batch.
    const WireNode& upload = iqs[1];
    CO_REQUIRE(upload.children());
    std::vector<std::string> tags;
    for (const auto& child : *upload.children())
      tags.push_back(child.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"registration", "type", "identity", "list", "skey"}));
    EXPECT_EQ(*upload.child("registration")->bytes(), be(0x01020304, 4));
    EXPECT_EQ(*upload.child("type")->bytes(), std::string(1, '\x05'));
    const auto& keys = *upload.child("list")->children();
    EXPECT_EQ(keys.size(), 812u);
    EXPECT_EQ(*keys.front().child("id")->bytes(), be(1, 3));
    EXPECT_EQ(*keys.back().child("id")->bytes(), be(812, 3));
    EXPECT_EQ(keys.front().child("value")->bytes()->size(), 32u);
    EXPECT_EQ(upload.child("skey")->child("signature")->bytes()->size(), 64u);
    EXPECT_EQ(w.memory->UploadedPreKeyCount(Context()), 812);
    EXPECT_TRUE(w.client->PreKeysUploaded->isSet());

    const auto passive = w.server.sent("iq", "passive");
    CO_REQUIRE(passive.size() == 1u);
    CO_REQUIRE(passive[0].children());
    EXPECT_EQ(passive[0].children()->at(0).tag, "active");

    // The LID from the success node is stored and mapped to the phone number.
    EXPECT_EQ(w.device->LID.String(), "99887766@lid");
    EXPECT_EQ(w.memory->saves, 1);
    EXPECT_EQ(w.memory->GetPNForLID(Context(), w.device->LID).String(),
              "15550001111:3@s.whatsapp.net");

    // The login payload as the server read it.
    CO_REQUIRE(w.server.payloads.size() == 1u);
    const auto& payload = w.server.payloads[0];
    EXPECT_EQ(payload.username(), 15550001111u);
    EXPECT_EQ(payload.device(), 3u);
    EXPECT_TRUE(payload.passive());
    EXPECT_TRUE(payload.pull());
    EXPECT_TRUE(payload.liddbmigrated());
    EXPECT_EQ(payload.lc(), 1);
    EXPECT_FALSE(payload.has_devicepairingdata());
    co_await w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
