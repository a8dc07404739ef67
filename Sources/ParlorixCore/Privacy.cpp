/*
 * Maps the privacy enums to their fixed texts and supplies the rule that applies when the person
 * has set none. Each enum has a raw value for machines and a title for people, and some have
 * longer wording as well. The texts are views of string literals, so they stay valid for the whole
 * run and can be returned without copying. PrivacyDefaults::rule joins the saved choices with
 * defaultRule.
 */
#include "ParlorixCore/Privacy.hpp"

namespace parlorix {

// The switch has no default label, so compilers that warn about unhandled enumerators can point
// here when a reach is added.
std::string_view rawValue(Reach reach) {
  switch (reach) {
    case Reach::hidden:
      return "hidden";
    case Reach::listed:
      return "listed";
    case Reach::ask:
      return "ask";
    case Reach::readable:
      return "readable";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast; without it the
  // function would run off its end, which is undefined.
  return "";
}

std::string_view title(Reach reach) {
  switch (reach) {
    case Reach::hidden:
      return "Hidden";
    case Reach::listed:
      return "Listed";
    case Reach::ask:
      return "Ask";
    case Reach::readable:
      return "Readable";
  }
  return "";
}

// Speaks to the person, so "you" is the person here, while the agents' guide describes the same
// reaches with "you" as the agent. A change in what a reach permits touches both texts.
std::string_view explanation(Reach reach) {
  switch (reach) {
    case Reach::hidden:
      return "Agents can't see this chat at all.";
    case Reach::listed:
      return "Agents see the name and activity, never the messages.";
    case Reach::ask:
      return "Agents see the name; Parlorix asks you before one reads it.";
    case Reach::readable:
      return "Agents can read this chat.";
  }
  return "";
}

// True for listed and ask as well, so it says that a chat may be shown, not that its messages may
// be read.
bool isVisible(Reach reach) {
  return reach != Reach::hidden;
}

// Anything but visible reads as hidden. A third enumerator would also become "hidden" here and in
// the title, with no compiler warning as a switch could give.
std::string_view rawValue(PersonReach reach) {
  return reach == PersonReach::visible ? "visible" : "hidden";
}

std::string_view title(PersonReach reach) {
  return reach == PersonReach::visible ? "Visible" : "Hidden";
}

// Two-word actions are in snake case, so sendFile gives "send_file": the text can't be derived
// from the enumerator's spelling.
std::string_view rawValue(Action action) {
  switch (action) {
    case Action::send:
      return "send";
    case Action::sendFile:
      return "send_file";
    case Action::react:
      return "react";
    case Action::markRead:
      return "mark_read";
    case Action::newChat:
      return "new_chat";
    case Action::saveMedia:
      return "save_media";
  }
  return "";
}

std::string_view title(Action action) {
  switch (action) {
    case Action::send:
      return "Send messages";
    case Action::sendFile:
      return "Send files";
    case Action::react:
      return "React to messages";
    case Action::markRead:
      return "Mark messages read";
    case Action::newChat:
      return "Write to new numbers";
    case Action::saveMedia:
      return "Save media to disk";
  }
  return "";
}

std::string_view detail(Action action) {
  switch (action) {
    case Action::send:
      return "Text messages and replies";
    case Action::sendFile:
      return "Photos, videos, voice notes and documents from this computer";
    case Action::react:
      return "Adding or removing a reaction; others see it";
    case Action::markRead:
      return "Sends read receipts (blue ticks) to the sender";
    case Action::newChat:
      return "Starting a conversation with a number you have no chat with";
    case Action::saveMedia:
      return "Into Parlorix's downloads folder; never opened";
  }
  return "";
}

std::string_view plural(Action action) {
  switch (action) {
    case Action::send:
      return "sending";
    case Action::sendFile:
      return "sending files";
    case Action::react:
      return "reactions";
    case Action::markRead:
      return "marking read";
    case Action::newChat:
      return "new chats";
    case Action::saveMedia:
      return "saving media";
  }
  return "";
}

// saveMedia alone starts as allow. An action added later gets ask until it is named here, and
// block is never a default.
ActionRule defaultRule(Action action) {
  return action == Action::saveMedia ? ActionRule::allow : ActionRule::ask;
}

std::string_view rawValue(ActionRule rule) {
  switch (rule) {
    case ActionRule::allow:
      return "allow";
    case ActionRule::ask:
      return "ask";
    case ActionRule::block:
      return "block";
  }
  return "";
}

// Shares the title "Ask" with Reach::ask, but here it is about an action, there about reading a
// chat.
std::string_view title(ActionRule rule) {
  switch (rule) {
    case ActionRule::allow:
      return "Allow";
    case ActionRule::ask:
      return "Ask";
    case ActionRule::block:
      return "Block";
  }
  return "";
}

// Uses the declaration order as the scale: allow 0, ask 1, block 2. Reordering ActionRule or
// inserting a rule changes these numbers.
int strictness(ActionRule rule) {
  return static_cast<int>(rule);
}

ActionRule PrivacyDefaults::rule(Action action) const {
  // find leaves the map as it is, so asking about an action never creates an entry for it. With
  // only send stored as allow, send gives allow, react falls back to ask and saveMedia to allow.
  auto found = actions.find(action);
  return found != actions.end() ? found->second : defaultRule(action);
}

const std::set<std::string, std::less<>>& MediaTextSettings::voiceKinds() {
  // Built once on the first call, which the language makes thread-safe, and kept until the program
  // ends, so callers may hold the reference. The entries are spelled like the names MessageKind
  // gives these kinds; std::less<> allows lookup by string_view without building a string.
  static const std::set<std::string, std::less<>> kinds{"voice", "audio"};
  return kinds;
}

const std::set<std::string, std::less<>>& MediaTextSettings::imageKinds() {
  // Matches the exact name, so kinds such as "sticker", "gif" and "video" are not found here.
  static const std::set<std::string, std::less<>> kinds{"image"};
  return kinds;
}

}  // namespace parlorix
