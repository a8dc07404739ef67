// Linking a phone without a display: the screen for each attempt, the
// person's choices, and the texts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Fakes.hpp"
#include "ParlorixUI/model/Linking.hpp"

namespace parlorix {
namespace {

// Drives the linking model from both of its sides and checks what comes out, with no widget
// involved. An attempt put into the engine's snapshot by publish() decides the screen, the title
// and the published failure. What the person chooses travels the other way, through the model to
// the pairing port, which writes each call down as a word or two. The port also keeps the callback
// of every start, so a test decides when, and with which error, a start ends. The model therefore
// hears of one failure by two routes, and the tests fix which of them it shows.
struct FakePairing : PairingPort {
  std::vector<std::string> calls;
  std::vector<std::function<void(std::exception_ptr)>> starts;
  void startPairing(std::optional<std::string> phone,
                    std::function<void(std::exception_ptr)> done) override {
    // A start without a phone number is the QR way and is written as "start qr"; with a number the
    // text follows exactly as it was passed.
    calls.push_back("start " + phone.value_or("qr"));
    starts.push_back(std::move(done));
  }
  void cancelPairing() override { calls.push_back("cancel"); }
  void dismissPairing() override { calls.push_back("dismiss"); }
};

struct LinkingTest : ::testing::Test {
  testing::FakeEngine port;
  testing::FakeMain main;
  // Members are built in this order: the engine model needs the two fakes above it, and the
  // linking model needs the engine model and the pairing port.
  EngineModel engine{port, main.port()};
  FakePairing pairing;
  int dones = 0;
  LinkingModel model{engine, pairing, [this] { ++dones; }};

  // Copies the current snapshot so that fields other than the attempt stay as they were, and gives
  // the copy a revision one higher. Before the first publish there is no snapshot and a default
  // one is used.
  void publish(std::optional<EnginePairing> attempt) {
    EngineSnapshot snapshot;
    if (engine.snapshot()) snapshot = *engine.snapshot();
    snapshot.pairing = std::move(attempt);
    ++snapshot.revision;
    engine.apply(snapshot);
  }
};

TEST_F(LinkingTest, TheEnginesAttemptChoosesTheScreen) {
  using S = LinkingModel::Screen;
  // Nothing has been published yet, so this is the screen without any snapshot.
  EXPECT_EQ(model.screen(), S::intro);
  EXPECT_FALSE(model.failure());
  struct Case {
    std::optional<EnginePairing> attempt;
    S screen;
  };
  // Failed maps back to the intro, where the person can try again. It has to stay the last case,
  // because the failure text checked after the loop is the one this case leaves behind.
  const Case cases[] = {
      {std::nullopt, S::intro},
      {EnginePairing{EnginePairing::Starting{}}, S::waiting},
      {EnginePairing{EnginePairing::QR{"2@abc"}}, S::qr},
      {EnginePairing{EnginePairing::Code{"ABCD1234"}}, S::code},
      {EnginePairing{EnginePairing::Linked{"34600000000", "Ana"}}, S::linked},
      {EnginePairing{EnginePairing::Failed{"WhatsApp refused the code."}}, S::intro},
  };
  for (const auto& c : cases) {
    publish(c.attempt);
    EXPECT_EQ(model.screen(), c.screen);
  }
  EXPECT_EQ(model.failure(), "WhatsApp refused the code.");
  // Without a name the title falls back to the number alone; with one, the name comes first.
  publish(EnginePairing{EnginePairing::Linked{"34600000000", std::nullopt}});
  EXPECT_EQ(model.linkedTitle(), "Linked 34600000000");
  publish(EnginePairing{EnginePairing::Linked{"34600000000", "Ana"}});
  EXPECT_EQ(model.linkedTitle(), "Linked Ana · 34600000000");
}

TEST_F(LinkingTest, PairingCodesAreSplitOnlyWhenPlain) {
  // Eight plain characters get a dash in the middle. Nine characters stay whole, and so does
  // "ABC-1234", which is eight long but has a dash of its own.
  EXPECT_EQ(LinkingModel::displayCode("ABCD1234"), "ABCD-1234");
  EXPECT_EQ(LinkingModel::displayCode("ABCD12345"), "ABCD12345");
  EXPECT_EQ(LinkingModel::displayCode("ABC-1234"), "ABC-1234");
  EXPECT_EQ(LinkingModel::displayCode(""), "");
}

TEST_F(LinkingTest, ANumberAttemptKeepsItsEntryThroughAFailure) {
  model.useCode();
  // Five digits are too few, sixteen too many, and letters or an empty entry are no number.
  // startWithPhone is called all the same, to show that the model itself refuses and does not rely
  // on a disabled button.
  for (const char* refused : {"12345", "1234567890123456", "+34 600 abc", ""}) {
    model.setPhone(refused);
    EXPECT_FALSE(model.canSubmit()) << refused;
    model.startWithPhone();
  }
  EXPECT_TRUE(pairing.calls.empty());
  // Spaces, brackets, dashes, dots and a leading plus are allowed around the digits. The second
  // entry has eleven digits; the last has seven, against the five refused above.
  for (const char* accepted : {"+34 600 000 000", " +1 (415) 555-01.23 ", "1234567"}) {
    model.setPhone(accepted);
    EXPECT_TRUE(model.canSubmit()) << accepted;
  }
  model.setPhone("+34 600 000 000");
  model.startWithPhone();
  EXPECT_EQ(pairing.calls, (std::vector<std::string>{"start +34 600 000 000"}));
  publish(EnginePairing{EnginePairing::Failed{"The number is not on WhatsApp."}});
  // Ends the start made above with an error of its own, after the engine has already published one
  // for the same attempt. The two stay apart as problem and failure.
  pairing.starts[0](std::make_exception_ptr(std::runtime_error("no such number")));
  EXPECT_EQ(model.screen(), LinkingModel::Screen::intro);
  EXPECT_TRUE(model.usingCode());
  EXPECT_EQ(model.phone(), "+34 600 000 000");
  EXPECT_EQ(model.failure(), "The number is not on WhatsApp.");
  EXPECT_EQ(model.problem(), "no such number");
  // One fault, one error: the attempt's as the engine published it.
  EXPECT_EQ(model.error(), "The number is not on WhatsApp.");

  model.back();
  // Going back leaves the number entry but does not wipe the error of the last call.
  EXPECT_FALSE(model.usingCode());
  EXPECT_EQ(model.problem(), "no such number");
  // Without a published failure the call's own is the error.
  publish(std::nullopt);
  EXPECT_EQ(model.error(), "no such number");
  // A new attempt drops the old call's error before anything is known about its own outcome.
  model.showQR();
  EXPECT_FALSE(model.problem());
  EXPECT_EQ(pairing.calls.back(), "start qr");
}

TEST_F(LinkingTest, CancelSwitchAndDone) {
  model.showQR();
  publish(EnginePairing{EnginePairing::QR{"2@abc"}});
  model.switchToCode();
  EXPECT_TRUE(model.usingCode());
  model.cancel();
  EXPECT_FALSE(model.usingCode());
  model.done();
  model.notNow();
  // Between them switchToCode and cancel send two cancels. Then done and notNow send one dismiss
  // together, while the callback runs for both, which makes two.
  EXPECT_EQ(pairing.calls, (std::vector<std::string>{"start qr", "cancel", "cancel", "dismiss"}));
  EXPECT_EQ(dones, 2);

  // Built without a callback, done must still work and not call an empty function.
  LinkingModel alone(engine, pairing);
  EXPECT_FALSE(alone.hasDone());
  alone.done();
  EXPECT_EQ(pairing.calls.back(), "dismiss");
}

TEST(QRCodeMatrix, LevelMWithinTheLimitsOfAVersion) {
  auto small = QRCode::encode("2@short");
  ASSERT_TRUE(small);
  // The smallest QR code, version 1, is 21 modules a side, so the flat list of modules has 21 × 21
  // = 441 entries.
  EXPECT_EQ(small->size, 21);
  EXPECT_EQ(small->dark.size(), 21u * 21u);
  // Level M holds at most 2331 bytes (version 40).
  EXPECT_TRUE(QRCode::encode(std::string(2331, 'a')));
  // One byte over the limit gives no code at all instead of one with its text cut short.
  EXPECT_FALSE(QRCode::encode(std::string(2332, 'a')));
}

// A build without WhatsApp's root key says so, and how to make one that has
// it, before anything is tried.
TEST_F(LinkingTest, ABuildWithoutTheRootKeySaysSoFirst) {
  // The last argument says whether the build has the key; the null callback before it plays no
  // part here.
  EXPECT_FALSE(LinkingModel(engine, pairing, nullptr, true).cannotLink());
  LinkingModel keyless(engine, pairing, nullptr, false);
  ASSERT_TRUE(keyless.cannotLink());
  EXPECT_NE(keyless.cannotLink()->find("PARLORIX_WHATSAPP_ROOT_KEY=<64 hex digits> ./scripts/run"),
            std::string::npos);
  // The missing key is a message beside the normal intro, not a screen of its own, and building
  // the model starts no pairing.
  EXPECT_EQ(keyless.screen(), LinkingModel::Screen::intro);
  EXPECT_TRUE(pairing.calls.empty());
}

}  // namespace
}  // namespace parlorix
