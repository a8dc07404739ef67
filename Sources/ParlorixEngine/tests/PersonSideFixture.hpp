// A fixture for the service's events, accounts, linking and the person's own
// operations: an engine whose inner state a test may set and read, events
// handed to it directly, and operations started without waiting for them.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

namespace parlorix::testing {

// An operation in flight.
struct Running {
  bool done = false;
  std::exception_ptr failure;
};

class PersonSideFixture : public ::testing::Test {
 protected:
  static inline const Account account{"+15550001"};
  static constexpr const char* digits = "15550001";
  static constexpr const char* ana = "15550002@s.whatsapp.net";
  static constexpr const char* ben = "15550003@s.whatsapp.net";
  static constexpr const char* group = "120363000000000001@g.us";

  PersonSideFixture() {
    h.whatsApp->answer("accounts", hublet::JSON::Array{});
    engine = h.makeEngine<Engine>();
  }

  // Starts the engine; the calls and snapshots of the start are forgotten.
  void startEngine() {
    h.run(engine->start());
    h.snapshots.clear();
  }
  std::vector<std::string> methodsSince(std::size_t first) const {
    auto all = h.whatsApp->methods();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  void feed(Wire::Event event) { h.run(engine->handle(std::move(event))); }

  // Starts the operation and runs what is ready, without waiting for it.
  std::shared_ptr<Running> begin(boost::asio::awaitable<void> operation) {
    auto running = std::make_shared<Running>();
    boost::asio::co_spawn(h.io, std::move(operation), [running](std::exception_ptr failure) {
      running->failure = failure;
      running->done = true;
    });
    h.drain();
    return running;
  }
  void finish(const std::shared_ptr<Running>& running) {
    h.runUntil([&] { return running->done; });
  }

  // Shows the account in the engine's table.
  void hold(const std::string& state, std::optional<std::string> detail = std::nullopt,
            Account id = account) {
    Engine::AccountStatus status;
    status.account = id.text();
    status.state = AccountState::fromText(state);
    status.detail = std::move(detail);
    engine->linking().accounts().insert_or_assign(id, std::move(status));
  }

  // A session made by the person; its digest.
  std::string session(std::optional<std::vector<ChatKey>> limitedTo = std::nullopt) {
    return HandleToken::digest(h.run(engine->handOver(std::string("Test"), std::move(limitedTo))));
  }

  static Wire::Message message(std::string id, std::string chat, std::string sender,
                               std::optional<std::string> text, std::int64_t timestamp,
                               bool fromMe = false, std::string kind = "text") {
    Wire::Message m;
    m.id = std::move(id);
    m.isGroup = WhatsAppID::isGroup(chat);
    m.chat = std::move(chat);
    m.sender = std::move(sender);
    m.text = std::move(text);
    m.timestamp = timestamp;
    m.fromMe = fromMe;
    m.kind = std::move(kind);
    return m;
  }
  void store(std::vector<Wire::Message> messages, const std::string& source = "live") {
    h.store->ingest(account, messages, source);
  }

  EngineHarness h;
  std::shared_ptr<Engine> engine;
};

}  // namespace parlorix::testing
