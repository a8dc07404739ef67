// A fixture for the agent tool surface: an engine whose owners a test may
// set, calls made as an agent makes them, and a few chats in the store.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

namespace parlorix::testing {

inline const Account account{"+15550001"};
inline constexpr const char* group = "120363000000000001@g.us";
inline constexpr const char* ana = "15550002@s.whatsapp.net";
inline constexpr const char* ben = "15550003@s.whatsapp.net";

// A call in flight, for tests that answer the person or cancel it.
struct Pending {
  bool done = false;
  std::optional<Envelope> result;
};

class ToolFixture : public ::testing::Test {
 protected:
  ToolFixture() { engine = h.makeEngine<Engine>(); }

  // Builds the engine again over the same store (after changing settings or
  // stored handles).
  void rebuild() { engine = h.makeEngine<Engine>(); }

  // co_spawn needs a result type that can be made empty.
  static boost::asio::awaitable<std::optional<Envelope>> optional(
      boost::asio::awaitable<Envelope> call) {
    co_return co_await std::move(call);
  }

  Envelope call(const std::string& name, hublet::JSONObject arguments,
                std::optional<std::string> client = std::string("Claude")) {
    return *h.run(
        optional(engine->call(name, hublet::JSON(std::move(arguments)), std::move(client))));
  }
  Envelope callRaw(const std::string& name, hublet::JSON arguments) {
    return *h.run(optional(engine->call(name, std::move(arguments), std::string("Claude"))));
  }

  // Starts a call without waiting for it; cancelling the signal cancels it.
  std::shared_ptr<Pending> start(const std::string& name, hublet::JSONObject arguments,
                                 boost::asio::cancellation_slot slot = {}) {
    auto pending = std::make_shared<Pending>();
    boost::asio::co_spawn(
        h.io,
        optional(engine->call(name, hublet::JSON(std::move(arguments)), std::string("Claude"))),
        boost::asio::bind_cancellation_slot(
            slot, [pending](std::exception_ptr failure, std::optional<Envelope> result) {
              ASSERT_FALSE(failure);
              pending->result = std::move(result);
              pending->done = true;
            }));
    h.drain();
    return pending;
  }
  Envelope finish(const std::shared_ptr<Pending>& pending) {
    h.runUntil([&] { return pending->done; });
    return *pending->result;
  }

  // A new session; its token.
  std::string session(const std::string& purpose = "Plan dinner") {
    auto result = call("parlorix_session_create", {{"purpose", purpose}});
    EXPECT_TRUE(result.ok) << result.summary;
    return *(*result.data)["session"]->stringValue();
  }
  std::string digestOf(const std::string& token) { return HandleToken::digest(token); }
  const HandleRecord& record(const std::string& token) {
    return engine->handles().at(digestOf(token));
  }

  // Stores a chat and gives its reference.
  std::string chat(const std::string& jid, std::optional<std::string> name = std::nullopt,
                   bool archived = false) {
    h.store->upsertChats(account, {Wire::Chat{jid, std::move(name), WhatsAppID::isGroup(jid),
                                              std::nullopt, archived}});
    return h.store->chatRef(account, jid);
  }
  void defaultReach(Reach reach, bool hideArchived = false, bool showPhoneNumbers = false) {
    PrivacyDefaults defaults;
    defaults.chatReach = reach;
    defaults.hideArchived = hideArchived;
    defaults.showPhoneNumbers = showPhoneNumbers;
    h.store->setPrivacyDefaults(defaults);
  }

  static void expectFailure(const Envelope& result, ErrorCode code,
                            std::optional<std::string> message = std::nullopt) {
    ASSERT_FALSE(result.ok) << result.summary;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), code) << result.error->message();
    if (message) {
      EXPECT_EQ(result.error->message(), *message);
    } else {
      EXPECT_EQ(result.error->message(), meaning(code));
    }
  }

  EngineHarness h;
  std::shared_ptr<Engine> engine;
};

}  // namespace parlorix::testing
