// The bridge over the real client and SQLite store, linking against the
// fake chat server: the ports' waits, the QR stream and its cancelling.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <thread>

#include "velmora/client/Client.hpp"
#include "velmora/testsupport/FakeServer.hpp"
#include "velmora/testsupport/PlainWebSocket.hpp"
#include "velmora/testsupport/WireNode.hpp"
#include "vozudede/Bridge.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace vozudede {
namespace {

namespace asio = boost::asio;
using velmora::testsupport::FakeServer;
using velmora::testsupport::WireNode;

TEST(BridgeOverTheClient, QRLinkingStartsAndIsCancelled) {
  asio::io_context serverIO;
  auto work = asio::make_work_guard(serverIO);
  FakeServer server(serverIO.get_executor());
  server.preKeyCount = 100;
  // The bridge's clients run on the real clock.
  server.chain.intermediateNotAfter = 4'000'000'000;
  server.chain.leafNotAfter = 4'000'000'000;
  server.loginReply = [](const WAWebProtobufsWa6::ClientPayload&) {
    std::vector<WireNode> refs;
    for (const char* ref : {"ref-A", "ref-B", "ref-C"})
      refs.push_back(WireNode("ref", {}, ref));
    return WireNode("iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-1"}},
                    {WireNode("pair-device", {}, std::move(refs))});
  };
  std::thread serverThread([&] { serverIO.run(); });

  std::string pattern = (std::filesystem::temp_directory_path() / "vozudede-real-XXXXXX").string();
  std::filesystem::path folder = ::mkdtemp(pattern.data());
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto has = [&](const std::string& text) {
    for (const auto& e : events)
      if (e.find(text) != std::string::npos) return true;
    return false;
  };
  auto waitFor = [&](const std::string& text) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return has(text); });
  };
  {
    auto bridge = Bridge::make([&](const std::string& event) {
      std::lock_guard lock(mu);
      events.push_back(event);
      changed.notify_all();
    });
    auto opener = velmoraStoreOpener([&](velmora::Client& client) {
      client.URL = server.url();
      client.CertRootKey = server.chain.root.Pub;
      auto dialer = std::make_shared<velmora::testsupport::PlainWebSocketDialer>(client.executor());
      client.websocketHTTP = dialer;
      client.preLoginHTTP = dialer;
    });
    StartOptions options;
    options.databasePath = (folder / "session.db").string();
    EXPECT_TRUE(bridge->open(options, opener).empty());
    bridge->newSessionID = [] { return "real-1"; };
    EXPECT_EQ(respond([&] { return bridge->dispatch("pair_start", "{}"); }),
              R"({"result":{"session":"real-1"}})");
    // Three codes, so none is the first of a full set of six.
    EXPECT_TRUE(waitFor(R"("session":"real-1","timeoutSeconds":20,"type":"pair_qr")"));
    {
      std::lock_guard lock(mu);
      EXPECT_NE(events.back().find("#ref-A,"), std::string::npos) << events.back();
    }
    EXPECT_EQ(respond([&] { return bridge->dispatch("accounts", ""); }), R"({"result":[]})");
    EXPECT_EQ(respond([&] { return bridge->dispatch("pair_cancel", R"({"session":"real-1"})"); }),
              R"({"result":{}})");
    EXPECT_TRUE(waitFor(
        R"({"message":"pairing was cancelled","reason":"cancelled","session":"real-1","type":"pair_failed"})"));
    bridge->shutdown();
    std::lock_guard lock(mu);
    for (const auto& e : events)
      if (e.find(R"("level":"error")") != std::string::npos) ADD_FAILURE() << e;
    if (::testing::Test::HasFailure())
      for (const auto& e : events)
        std::cerr << e << '\n';
  }
  work.reset();
  serverIO.stop();
  serverThread.join();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vozudede
