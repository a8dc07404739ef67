/*
 * Checks the privacy settings and the form in which they are stored. Enum values are tested first
 * as exact text, because the JSON for the defaults is built from the same raw values. Ordering and
 * rule lookup follow, then whole settings are encoded, decoded and refused when malformed. The
 * expected JSON strings fix key order and spelling, so renaming a value or moving a field shows up
 * here.
 */
#include "ParlorixCore/Privacy.hpp"

#include <gtest/gtest.h>

namespace parlorix {
namespace {

TEST(Privacy, RawValuesReadBackExactly) {
  EXPECT_EQ(fromRawValue<Reach>("hidden"), Reach::hidden);
  EXPECT_EQ(fromRawValue<Reach>("Hidden"), std::nullopt);
  EXPECT_EQ(fromRawValue<Reach>(" hidden"), std::nullopt);
  // The stored text differs from the enumerator's name, and only the stored text reads back.
  EXPECT_EQ(fromRawValue<Action>("send_file"), Action::sendFile);
  EXPECT_EQ(fromRawValue<Action>("sendFile"), std::nullopt);
  // Compares the full list in order, so a new action must be added here; the loop below then
  // checks its raw value as well.
  EXPECT_EQ(allCases<Action>(),
            (std::vector<Action>{Action::send, Action::sendFile, Action::react, Action::markRead,
                                 Action::newChat, Action::saveMedia}));
  for (Action action : allCases<Action>()) {
    EXPECT_EQ(fromRawValue<Action>(rawValue(action)), action);
  }
}

TEST(Privacy, StrictnessRunsOppositeWaysForReachesAndRules) {
  EXPECT_LT(Reach::listed, Reach::ask);
  // The stricter reach is the smaller one, so combining two takes the minimum. Rules run the other
  // way and take the maximum; swapping the two would pick the looser setting.
  EXPECT_EQ(std::min(Reach::readable, Reach::listed), Reach::listed);
  EXPECT_LT(ActionRule::ask, ActionRule::block);
  EXPECT_EQ(std::max(ActionRule::allow, ActionRule::ask), ActionRule::ask);
  EXPECT_EQ(strictness(ActionRule::block), 2);
  EXPECT_FALSE(isVisible(Reach::hidden));
  EXPECT_TRUE(isVisible(Reach::listed));
}

TEST(Privacy, AStoredRuleWinsOverTheDefaultEvenWhenLooser) {
  PrivacyDefaults defaults;
  // With nothing stored, the fallback depends on the action: saving media is allowed, while
  // starting a chat asks.
  EXPECT_EQ(defaults.rule(Action::saveMedia), ActionRule::allow);
  EXPECT_EQ(defaults.rule(Action::newChat), ActionRule::ask);
  defaults.actions[Action::saveMedia] = ActionRule::block;
  defaults.actions[Action::send] = ActionRule::allow;
  EXPECT_EQ(defaults.rule(Action::saveMedia), ActionRule::block);
  EXPECT_EQ(defaults.rule(Action::send), ActionRule::allow);
}

TEST(Privacy, DefaultsHaveTheirStoredForm) {
  PrivacyDefaults standard = PrivacyDefaults::standard();
  // The actions are one flat array of alternating action and rule, not an object.
  EXPECT_EQ(encodeJSON(standard),
            R"({"chatReach":"ask","hideArchived":false,"showPhoneNumbers":false,"actions":[]})");
  EXPECT_EQ(decodeJSON<PrivacyDefaults>(encodeJSON(standard)), standard);

  // Keys may come in any order and the unknown "x" is ignored. When an action appears twice, the
  // later pair wins: send is first allow, then block, and block remains.
  auto read = decodeJSON<PrivacyDefaults>(
      R"({"actions":["send","allow","send","block"],"showPhoneNumbers":true,"chatReach":"listed","hideArchived":true,"x":1})");
  EXPECT_EQ(read,
            (PrivacyDefaults{Reach::listed, true, true, {{Action::send, ActionRule::block}}}));

  // In order: an action without its rule, an unknown rule, an unknown action, a missing field, and
  // a reach in the wrong case. Each refuses the whole text instead of falling back to a default.
  const char* refused[] = {
      R"({"chatReach":"ask","hideArchived":false,"showPhoneNumbers":false,"actions":["send"]})",
      R"({"chatReach":"ask","hideArchived":false,"showPhoneNumbers":false,"actions":["send","maybe"]})",
      R"({"chatReach":"ask","hideArchived":false,"showPhoneNumbers":false,"actions":["post","ask"]})",
      R"({"chatReach":"ask","showPhoneNumbers":false,"actions":[]})",
      R"({"chatReach":"Ask","hideArchived":false,"showPhoneNumbers":false,"actions":[]})",
  };
  for (const char* text : refused) {
    EXPECT_THROW(decodeJSON<PrivacyDefaults>(text), DecodingError) << text;
  }
}

TEST(Privacy, MediaTextSettingsLanguageIsOptional) {
  MediaTextSettings standard = MediaTextSettings::standard();
  // An unset language is left out of the JSON rather than written as null, but null is accepted
  // when reading.
  EXPECT_EQ(encodeJSON(standard),
            R"({"transcribeVoice":true,"readImageText":true,"maxAutomaticSeconds":600})");
  auto read = decodeJSON<MediaTextSettings>(
      R"({"transcribeVoice":false,"readImageText":true,"language":null,"maxAutomaticSeconds":30})");
  EXPECT_EQ(read, (MediaTextSettings{false, true, std::nullopt, 30}));
  EXPECT_EQ(decodeJSON<MediaTextSettings>(encodeJSON(MediaTextSettings{true, false, "de-DE", 5}))
                .language,
            "de-DE");
  // Unlike the language, the seconds limit is required; its absence is an error and does not give
  // 600.
  EXPECT_THROW(decodeJSON<MediaTextSettings>(R"({"transcribeVoice":true,"readImageText":true})"),
               DecodingError);
  EXPECT_NE((MediaTextSettings{true, true, "", 600}), standard);
}

TEST(Privacy, KindSets) {
  const auto& voice = MediaTextSettings::voiceKinds();
  EXPECT_TRUE(voice.contains("voice"));
  EXPECT_TRUE(voice.contains("audio"));
  EXPECT_FALSE(voice.contains("ptt"));
  EXPECT_FALSE(voice.contains("image"));
  // Compares the whole set, so adding an image kind fails here, while the voice checks above test
  // only single members.
  EXPECT_EQ(MediaTextSettings::imageKinds(), (std::set<std::string, std::less<>>{"image"}));
}

}  // namespace
}  // namespace parlorix
