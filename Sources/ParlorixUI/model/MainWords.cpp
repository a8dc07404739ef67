/*
 * Turns the main window model's state into the short texts, flags and small row structs that its
 * pages show. The functions keep no state: each reads the model, or a row handed to it, at the
 * moment of the call, so a view that wants fresh words must ask again. A hidden person outranks
 * the chat's own reach wherever both could speak, which keeps subtitle, explanation, rule mark and
 * reach control in agreement. Ages are worked out from a given or model time through
 * `wholeSeconds` and `ago`. Only `pick` changes the model.
 */
#include "ParlorixUI/model/MainWords.hpp"

#include <QDateTime>
#include <QLocale>

#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

namespace {

const std::string dot = " · ";

// The separator goes in only once there is text before it, so {"Group", "Archived"} gives "Group ·
// Archived" and a single part stands bare.
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += dot;
    text += part;
  }
  return text;
}

std::string defaultTitle(const MainModel& model) {
  return std::string(title(model.defaults().chatReach));
}

}  // namespace

std::string accountName(const EngineAccountStatus& account) {
  if (account.pushName) return *account.pushName;
  if (account.businessName) return *account.businessName;
  return account.account;
}

namespace ChatRowWords {

std::string subtitle(const MainModel& model, const PersonChat& chat) {
  std::vector<std::string> parts;
  if (chat.isGroup) parts.push_back("Group");
  if (chat.archived) parts.push_back("Archived");
  // Asked before the reach: for a hidden person the chat's own reach has no say, and naming it
  // here would contradict the disabled reach control.
  if (model.personHidden(chat)) {
    parts.push_back("You hid this person");
  } else {
    switch (chat.reach) {
      case Reach::hidden:
        parts.push_back("Agents can’t tell it exists");
        break;
      case Reach::listed:
        parts.push_back("Agents see its name only");
        break;
      case Reach::ask:
      case Reach::readable: {
        // Reads are mentioned only at the two reach levels handled here; a hidden or listed chat
        // says what agents can see instead, even if one read it earlier.
        auto read = model.latestRead(chat.key);
        parts.push_back(read ? "Read by " + read->agent : "Never read by an agent");
        break;
      }
    }
  }
  return join(parts);
}

bool showsRuleMark(const MainModel& model, const PersonChat& chat) {
  return chat.rule.has_value() || model.personHidden(chat);
}

std::optional<std::string> readAge(const MainModel& model, const PersonChat& chat) {
  auto read = model.latestRead(chat.key);
  if (!read) return std::nullopt;
  // MainShell times its age ticks with the same `wholeSeconds` steps. An age rounded differently
  // here would change at moments no tick covers.
  return ago(wholeSeconds(read->at, model.now()));
}

}  // namespace ChatRowWords

namespace ChatDetailWords {

std::string place(const MainModel& model, const PersonChat& chat) {
  std::vector<std::string> parts{chat.isGroup ? "Group" : "Chat"};
  if (chat.archived) parts.push_back("Archived");
  for (const auto& account : model.engineModel().accounts()) {
    // An account that matches none of the engine's is left out, so the place then ends after
    // "Chat" or "Archived".
    if (account.account != chat.key.account.text()) continue;
    parts.push_back(accountName(account));
    break;
  }
  return join(parts);
}

std::string explanation(const MainModel& model, const PersonChat& chat) {
  if (model.personHidden(chat))
    return "You hid " + chat.name + " from agents, so agents can’t tell this chat exists.";
  return std::string(parlorix::explanation(chat.reach));
}

std::string note(const MainModel& model, const PersonChat& chat) {
  // The same test as `showsRuleMark`, so the mark in the list and this note appear together;
  // change both or neither.
  if (chat.rule || model.personHidden(chat))
    return "Set apart from your default (" + defaultTitle(model) + ").";
  return "Your default, from Settings → Privacy.";
}

std::string personButton(const MainModel& model, const PersonChat& chat) {
  if (model.personHidden(chat)) return "Show " + chat.name + " to Agents";
  return "Hide " + chat.name + " from Agents Everywhere";
}

std::optional<std::string> resetHelp(const MainModel& model, const PersonChat& chat) {
  // Looks at the chat's own rule alone. A chat set apart only by its hidden person carries the
  // rule mark but has nothing to reset here.
  if (!chat.rule) return std::nullopt;
  return "Back to your default: " + defaultTitle(model);
}

bool reachEnabled(const MainModel& model, const PersonChat& chat) {
  return !model.personHidden(chat);
}

std::string suggestionHeading(const Store::DraftRow& draft) {
  std::string heading = "Suggested reply";
  if (draft.agent) heading += dot + *draft.agent;
  // Upper-cased through QString because the text is UTF-8: changing case byte by byte would miss
  // letters such as "é" in an agent's name.
  return QString::fromStdString(heading).toUpper().toStdString();
}

bool sendEnabled(const MainModel& model, const PersonChat& chat) {
  // `sending` is not tied to a chat, so one send under way disables the button whichever chat is
  // open.
  return !model.sending() && model.canSend(chat.key);
}

}  // namespace ChatDetailWords

namespace AgentDetailWords {

std::vector<RuleRow> rules(const MainModel& model, const EngineHandleSummary& handle) {
  std::vector<RuleRow> rows;
  // This list fixes both which actions get a row and their order on screen; an action missing from
  // it has no row.
  for (Action action : {Action::send, Action::sendFile, Action::react, Action::markRead,
                        Action::newChat, Action::saveMedia}) {
    RuleRow row{action, std::string(title(action)), model.defaults().rule(action), false, {}};
    // An own rule stays marked even when it now equals the default.
    if (auto own = handle.rules.find(action); own != handle.rules.end()) {
      row.shown = own->second;
      row.own = true;
      row.resetHelp = "Back to your default: " + std::string(title(model.defaults().rule(action)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Presence of the limit decides, not its size: 1 gives "Limited to 1 chat", 3 gives "Limited to 3
// chats", and no limit gives no text at all.
std::optional<std::string> limitText(const EngineHandleSummary& handle) {
  if (!handle.limitedTo) return std::nullopt;
  auto n = *handle.limitedTo;
  return "Limited to " + std::to_string(n) + (n == 1 ? " chat" : " chats") +
         " you chose when you generated its ID; every other chat is hidden from it.";
}

std::string started(Date createdAt) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(createdAt.time_since_epoch());
  // Shown in the computer's own time zone and the system locale's short formats, so the same
  // moment reads differently from one machine to another.
  QDateTime when = QDateTime::fromMSecsSinceEpoch(ms.count());
  QLocale locale = QLocale::system();
  return "Started " + locale.toString(when.date(), QLocale::ShortFormat).toStdString() + " " +
         locale.toString(when.time(), QLocale::ShortFormat).toStdString();
}

}  // namespace AgentDetailWords

namespace AgentCardWords {

bool live(const EngineHandleSummary& handle, Date now) {
  // Strictly less: a handle last used 119 seconds ago is live, one at 120 is not. MainShell
  // schedules a tick at exactly `lastUsed + liveFor`, so the dot is already out when that tick
  // redraws the card.
  return now - handle.lastUsed < liveFor;
}

RecentLine line(const Store::ActivityRow& row, const std::map<std::string, std::string>& names,
                Date now) {
  RecentLine line{row.id, ActivityWords::tool(row.tool), std::nullopt, std::nullopt,
                  ago(wholeSeconds(row.at, now))};
  if (row.chat) {
    // A chat the map has no name for shows its raw reference rather than nothing.
    auto name = names.find(*row.chat);
    line.chat = name != names.end() ? name->second : *row.chat;
  }
  // Only an outcome other than "ok" takes up room on the card, whereas the Activity page's cells
  // spell out every outcome.
  if (row.outcome != "ok") line.outcome = ActivityWords::outcome(row.outcome);
  return line;
}

std::string used(const EngineHandleSummary& handle, Date now) {
  return "used " + ago(wholeSeconds(handle.lastUsed, now));
}

std::string waiting(std::int64_t count) {
  if (count == 1) return "An agent is waiting for you";
  return std::to_string(count) + " agents are waiting for you";
}

}  // namespace AgentCardWords

namespace ActivityPageWords {

Cells cells(const Store::ActivityRow& row, const std::map<std::string, std::string>& names) {
  Cells cells;
  cells.agent = row.agent.value_or("—");
  cells.did = ActivityWords::tool(row.tool);
  if (row.chat) {
    auto name = names.find(*row.chat);
    cells.chat = name != names.end() ? name->second : *row.chat;
  } else {
    cells.chat = "—";
  }
  cells.outcome = ActivityWords::outcome(row.outcome);
  // Compared with the stored outcome, not the displayed words, so rewording the text cannot change
  // this flag.
  cells.ok = row.outcome == "ok";
  cells.toolTip = row.detail.value_or("");
  return cells;
}

std::vector<PickerItem> picker(const MainModel& model) {
  // The item without a handle stands for no narrowing and always comes first.
  std::vector<PickerItem> items{{std::nullopt, "Every agent chat"}};
  bool listed = false;
  for (const auto& handle : model.handles()) {
    items.push_back({handle.id, truncated(handle.label, 40)});
    if (handle.id == model.activityHandle()) listed = true;
  }
  // The narrowing can outlive its handle in the model's list. Without an extra item the current
  // choice would have no entry in the picker. Its name comes from the first filtered row, or is
  // "Closed agent chat" when there is no row or that row names no agent.
  if (model.activityHandle() && !listed) {
    const auto& rows = model.filteredActivity();
    std::string name = !rows.empty() && rows.front().agent ? *rows.front().agent
                                                           : std::string("Closed agent chat");
    items.push_back({model.activityHandle(), truncated(name, 40)});
  }
  return items;
}

void pick(MainModel& model, std::optional<std::string> handle) {
  // Set before the page is chosen, so whatever that choice sets off already finds the new
  // narrowing.
  model.setActivityHandle(std::move(handle));
  model.choose(MainModel::Page::activity);
}

}  // namespace ActivityPageWords

}  // namespace parlorix
