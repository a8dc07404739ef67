// The messages window's port over a real engine: every answer comes back
// later on the interface thread, failures as the engine's own errors.
//
// Before any Qt header: the fake service has a member that Qt's `emit`
// keyword would rewrite.
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixUI/app/QtMessages.hpp"

namespace parlorix {
namespace {

struct PersonPortTest : ::testing::Test {
  testing::EngineHarness h;
  std::shared_ptr<Engine> engine;
  std::unique_ptr<QtPersonPort> port;
  void SetUp() override {
    h.whatsApp->answer("accounts", hublet::JSON::Array{});
    engine = h.makeEngine();
    port = std::make_unique<QtPersonPort>(engine);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      h.drain();
      QCoreApplication::processEvents();
    }
  }
};

TEST_F(PersonPortTest, ReadsAnswerLaterAndSendsFailWithTheEnginesError) {
  ChatKey chat(Account("+15550001"), "15550002@s.whatsapp.net");
  std::optional<std::size_t> chats;
  port->personChats(chat.account.text(), [&](std::vector<PersonChat> got, std::exception_ptr e) {
    EXPECT_FALSE(e);
    chats = got.size();
  });
  std::optional<PrivacyDefaults> defaults;
  port->privacyDefaults([&](PrivacyDefaults got, std::exception_ptr e) {
    EXPECT_FALSE(e);
    defaults = got;
  });
  std::optional<std::size_t> languages;
  port->languages({chat}, [&](auto got) { languages = got.size(); });
  bool suggested = false;
  port->suggestion(chat, [&](std::optional<Store::DraftRow> got) {
    suggested = true;
    EXPECT_FALSE(got);
  });
  std::exception_ptr sendFailure;
  bool sent = false;
  port->sendAsPerson(chat, std::string("hi"), std::nullopt, std::nullopt,
                     [&](std::exception_ptr e) {
                       sent = true;
                       sendFailure = e;
                     });
  h.drain();
  EXPECT_FALSE(chats);  // not inside the engine's turn
  settle();
  EXPECT_EQ(chats, 0u);
  EXPECT_EQ(defaults, PrivacyDefaults::standard());
  EXPECT_EQ(languages, 0u);
  EXPECT_TRUE(suggested);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(sendFailure);
  EXPECT_THROW(std::rethrow_exception(sendFailure), ParlorixError);
}

TEST_F(PersonPortTest, NoAnswerReachesAPortThatIsGone) {
  bool answered = false;
  port->personChats("+1", [&](std::vector<PersonChat>, std::exception_ptr) { answered = true; });
  h.drain();
  port.reset();
  settle();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace parlorix
