// The texts of the main window's rows, details, cards and activity list,
// worked out from the model when a view is drawn.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/MainModel.hpp"

namespace parlorix {

// A linked account by its push name, else its business name, else its id.
std::string accountName(const EngineAccountStatus& account);

// The second line and the marks of one row of the Chats page.
namespace ChatRowWords {
std::string subtitle(const MainModel& model, const PersonChat& chat);
// "your rule" beside the name: an own rule, or a hidden person.
bool showsRuleMark(const MainModel& model, const PersonChat& chat);
// The latest read's age, absent when no agent read the chat.
std::optional<std::string> readAge(const MainModel& model, const PersonChat& chat);
inline constexpr std::string_view ruleMarkTip = "Set apart from your default in Settings → Privacy";
}  // namespace ChatRowWords

// The chat access detail beside the Chats page's list.
namespace ChatDetailWords {
std::string place(const MainModel& model, const PersonChat& chat);
std::string explanation(const MainModel& model, const PersonChat& chat);
std::string note(const MainModel& model, const PersonChat& chat);
std::string personButton(const MainModel& model, const PersonChat& chat);
// Absent when the chat has no own rule to reset.
std::optional<std::string> resetHelp(const MainModel& model, const PersonChat& chat);
// The reach control is disabled while the chat's person is hidden.
bool reachEnabled(const MainModel& model, const PersonChat& chat);
std::string suggestionHeading(const Store::DraftRow& draft);
bool sendEnabled(const MainModel& model, const PersonChat& chat);
inline constexpr std::size_t readsShown = 5;
}  // namespace ChatDetailWords

// The agent detail's rule rows and chat list.
namespace AgentDetailWords {
struct RuleRow {
  Action action;
  std::string title;
  ActionRule shown;
  bool own = false;
  // "Back to your default: Ask"; only with an own rule.
  std::string resetHelp;
  friend bool operator==(const RuleRow&, const RuleRow&) = default;
};
std::vector<RuleRow> rules(const MainModel& model, const EngineHandleSummary& handle);
std::optional<std::string> limitText(const EngineHandleSummary& handle);
std::string started(Date createdAt);
}  // namespace AgentDetailWords

// One line of an agent card's recent box.
struct RecentLine {
  std::int64_t id = 0;
  std::string tool;
  std::optional<std::string> chat;
  std::optional<std::string> outcome;
  std::string age;
  friend bool operator==(const RecentLine&, const RecentLine&) = default;
};

namespace AgentCardWords {
// Live while used in the last two minutes.
inline constexpr std::chrono::seconds liveFor{120};
bool live(const EngineHandleSummary& handle, Date now);
RecentLine line(const Store::ActivityRow& row, const std::map<std::string, std::string>& names,
                Date now);
std::string used(const EngineHandleSummary& handle, Date now);
// The Agents page's banner while approvals wait.
std::string waiting(std::int64_t count);
}  // namespace AgentCardWords

// The Activity page.
namespace ActivityPageWords {
struct Cells {
  std::string agent;
  std::string did;
  std::string chat;
  std::string outcome;
  bool ok = true;
  std::string toolTip;
  friend bool operator==(const Cells&, const Cells&) = default;
};
Cells cells(const Store::ActivityRow& row, const std::map<std::string, std::string>& names);
struct PickerItem {
  std::optional<std::string> handle;
  std::string title;
  friend bool operator==(const PickerItem&, const PickerItem&) = default;
};
std::vector<PickerItem> picker(const MainModel& model);
// The picker's choice: sets the narrowing and reloads on the same page.
void pick(MainModel& model, std::optional<std::string> handle);
}  // namespace ActivityPageWords

}  // namespace parlorix
