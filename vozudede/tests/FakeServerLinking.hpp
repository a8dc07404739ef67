// Starts linking through the bridge over the real client and store against
// the fake chat server, reached as a product build reaches WhatsApp except
// for the server's address (the one development setting given): the chain
// is checked against whatever root key the client was built with.
#pragma once

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/testsupport/FakeServer.hpp"
#include "velmora/testsupport/WireNode.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/DevelopmentServer.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace vozudede {

struct LinkingAttempt {
  std::string answer;               // of "pair_start"
  std::vector<std::string> events;  // up to the first code or failure
  int upgradeAttempts = 0;          // websocket upgrades the server saw
};

inline LinkingAttempt linkAgainstFakeServer(
    const std::function<void(velmora::testsupport::FakeServer&)>& prepare) {
  using velmora::testsupport::FakeServer;
  using velmora::testsupport::WireNode;
  boost::asio::io_context serverIO;
  auto work = boost::asio::make_work_guard(serverIO);
  FakeServer server(serverIO.get_executor());
  server.preKeyCount = 100;
  // The bridge's clients run on the real clock.
  server.chain.intermediateNotAfter = 4'000'000'000;
  server.chain.leafNotAfter = 4'000'000'000;
  server.loginReply = [](const WAWebProtobufsWa6::ClientPayload&) {
    return WireNode("iq", {{"from", "@s.whatsapp.net"}, {"type", "set"}, {"id", "pd-1"}},
                    {WireNode("pair-device", {}, {WireNode("ref", {}, "ref-A")})});
  };
  prepare(server);
  std::thread serverThread([&] { serverIO.run(); });

  std::string pattern = (std::filesystem::temp_directory_path() / "vozudede-link-XXXXXX").string();
  const std::filesystem::path folder = ::mkdtemp(pattern.data());
  LinkingAttempt attempt;
  std::mutex mu;
  std::condition_variable changed;
  auto settled = [&] {
    for (const auto& e : attempt.events)
      if (e.find("\"pair_qr\"") != std::string::npos ||
          e.find("\"pair_failed\"") != std::string::npos)
        return true;
    return false;
  };
  {
    auto bridge = Bridge::make([&](const std::string& event) {
      std::lock_guard lock(mu);
      attempt.events.push_back(event);
      changed.notify_all();
    });
    auto opener =
        velmoraStoreOpener(developmentClientSetup({{"PARLORIX_WHATSAPP_SERVER", server.url()}}));
    StartOptions options;
    options.databasePath = (folder / "session.db").string();
    bridge->open(options, opener);
    attempt.answer = respond([&] { return bridge->dispatch("pair_start", "{}"); });
    if (attempt.answer.find("\"result\"") != std::string::npos) {
      std::unique_lock lock(mu);
      changed.wait_for(lock, std::chrono::seconds(10), settled);
    }
    bridge->shutdown();
  }
  work.reset();
  serverIO.stop();
  serverThread.join();
  attempt.upgradeAttempts = server.upgradeAttempts;
  std::filesystem::remove_all(folder);
  return attempt;
}

}  // namespace vozudede
