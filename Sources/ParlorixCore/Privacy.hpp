// The person's decisions about what agents may see and do: chat reach, person
// reach, actions and their rules, the defaults for all agents and the settings
// of automatic media reading. Plain values; their JSON form comes from
// RecordCoding and is what the store keeps as setting text. Raw values read
// back with fromRawValue<Reach>(text) and the cases list in declaration
// order with allCases<Action>() (both from RecordCoding).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// How far agents may see one chat. Ordered by strictness, strictest first:
// the stricter of two reaches is the lesser (std::min).
enum class Reach { hidden, listed, ask, readable };
BOOST_DESCRIBE_ENUM(Reach, hidden, listed, ask, readable)

std::string_view rawValue(Reach reach);
std::string_view title(Reach reach);
std::string_view explanation(Reach reach);
// Every reach but hidden: the chat exists for agents at all.
bool isVisible(Reach reach);

// Whether agents see one person. Has no meaningful order.
enum class PersonReach { visible, hidden };
BOOST_DESCRIBE_ENUM(PersonReach, visible, hidden)

std::string_view rawValue(PersonReach reach);
std::string_view title(PersonReach reach);

// An act an agent may ask to do on WhatsApp, in the order settings list them.
// Not ordered in meaning; the enum's order only serves map keys.
enum class Action { send, sendFile, react, markRead, newChat, saveMedia };
BOOST_DESCRIBE_ENUM(Action, send, sendFile, react, markRead, newChat, saveMedia)

// What happens when an agent asks for an action. Ordered by strictness: the
// stricter of two rules is the greater (std::max) — the opposite sense of
// Reach.
enum class ActionRule { allow, ask, block };
BOOST_DESCRIBE_ENUM(ActionRule, allow, ask, block)

std::string_view rawValue(Action action);
// The action named on its own: a settings row, an approval card, a refusal.
std::string_view title(Action action);
// The one-line explanation under the title.
std::string_view detail(Action action);
// The lower-case noun phrase placed inside sentences ("sending files").
std::string_view plural(Action action);
ActionRule defaultRule(Action action);

std::string_view rawValue(ActionRule rule);
std::string_view title(ActionRule rule);
int strictness(ActionRule rule);

// The person's defaults for all agents. A default-built value is the one in
// force when the person has never saved one (also `standard()`).
struct PrivacyDefaults {
  // The reach of every chat without a rule of its own.
  Reach chatReach = Reach::ask;
  // Archived chats are hidden as a group, unless a chat has its own rule.
  bool hideArchived = false;
  // When false, agents see people by name or reference, not by number.
  bool showPhoneNumbers = false;
  // The person's rule for each action that has one; a missing action follows
  // its defaultRule.
  std::map<Action, ActionRule> actions;

  static PrivacyDefaults standard() { return {}; }

  // The stored rule when there is one (even a looser one), else the default.
  ActionRule rule(Action action) const;

  friend bool operator==(const PrivacyDefaults&, const PrivacyDefaults&) = default;
};
BOOST_DESCRIBE_STRUCT(PrivacyDefaults, (), (chatReach, hideArchived, showPhoneNumbers, actions))

// How arriving voice messages and photos are read on this computer. A
// default-built value is the one in force when none was saved or the saved
// one cannot be read (also `standard()`).
struct MediaTextSettings {
  bool transcribeVoice = true;
  bool readImageText = true;
  // The language chosen for transcription, or none.
  std::optional<std::string> language = std::nullopt;
  // The longest voice or audio message transcribed on arrival, in seconds.
  std::int64_t maxAutomaticSeconds = 600;

  static MediaTextSettings standard() { return {}; }

  // Message kinds whose media is transcribed: "voice" and "audio".
  static const std::set<std::string, std::less<>>& voiceKinds();
  // Message kinds whose image text is read: "image".
  static const std::set<std::string, std::less<>>& imageKinds();

  friend bool operator==(const MediaTextSettings&, const MediaTextSettings&) = default;
};
BOOST_DESCRIBE_STRUCT(MediaTextSettings, (),
                      (transcribeVoice, readImageText, language, maxAutomaticSeconds))

}  // namespace parlorix
