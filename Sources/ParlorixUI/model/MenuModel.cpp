/*
 * Builds everything the menu shows in one pass, from an engine snapshot, the open approval
 * requests, recent activity and a single `now`. The constructor first gathers prompts and
 * accounts, then makes one line per agent handle, and from the totals of that loop picks the icon
 * and the summary. The result does not follow the clock: `nextChange` holds the earliest moment at
 * which a live line goes quiet, after which a new model has to be built. `liveAgents` and
 * `idleAgents` split the finished lines in two.
 */
#include "ParlorixUI/model/MenuModel.hpp"

#include <chrono>
#include <set>

#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

namespace {

std::string chats(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " chat" : " chats");
}

std::string place(const EngineHandleSummary& handle) {
  std::vector<std::string> parts;
  // The client is named only when it adds something to the label. With client "Desk", a limit of 3
  // and one allowed chat the result is "Desk · only 3 chats · 1 chat allowed".
  if (handle.client && !handle.client->empty() && *handle.client != handle.label)
    parts.push_back(*handle.client);
  if (handle.limitedTo) parts.push_back("only " + chats(*handle.limitedTo));
  if (handle.allowedChats > 0) parts.push_back(chats(handle.allowedChats) + " allowed");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " · ";
    out += parts[i];
  }
  return out;
}

// "5 min ago" → "5 min"; "just now" stays as it is.
std::string withoutAgo(std::string words) {
  const std::string suffix = " ago";
  // The length test comes first because the unsigned subtraction would wrap on a shorter text.
  if (words.size() >= suffix.size() &&
      words.compare(words.size() - suffix.size(), suffix.size(), suffix) == 0)
    words.erase(words.size() - suffix.size());
  return words;
}

}  // namespace

const std::array<MenuModel::FooterEntry, 4>& MenuModel::footer() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::array<FooterEntry, 4> entries{{
      {"Generate New Agent ID…", "Ctrl+N", MenuAction::of(MenuAction::Kind::handOver)},
      {"Open Parlorix", "Ctrl+1", MenuAction::of(MenuAction::Kind::open)},
      {"Settings…", "Ctrl+,", MenuAction::of(MenuAction::Kind::settings)},
      {"Quit Parlorix", "Ctrl+Q", MenuAction::of(MenuAction::Kind::quit)},
  }};
  return entries;
}

MenuModel::MenuModel(const std::optional<EngineSnapshot>& snapshot,
                     const std::vector<ApprovalRequest>& requests,
                     const std::vector<Store::ActivityRow>& rows, std::int64_t scheduledCount,
                     std::optional<std::string> offered, Date now)
    : scheduled(scheduledCount), update(std::move(offered)) {
  // Stays empty without a snapshot, which leads to the idle icon and "No agent chats" below.
  std::vector<EngineHandleSummary> handles;
  if (snapshot) {
    paused = snapshot->paused;
    running = snapshot->isRunning;
    handles = snapshot->handles;
  }

  // A set, since one handle may have several requests: each becomes a prompt, but the handle's
  // line is marked once.
  std::set<std::string> waitingHandles;
  for (const auto& request : requests) {
    prompts.push_back({request.title(), request.agent});
    waitingHandles.insert(request.handle);
  }

  if (snapshot) {
    for (const auto& status : snapshot->accounts) {
      std::string name = status.pushName       ? *status.pushName
                         : status.businessName ? *status.businessName
                                               : status.account;
      accounts.push_back({status.account, std::move(name), status.account,
                          AccountWords::state(status), AccountWords::tone(status), status.detail});
    }
  }

  // Starts from the engine's own count; a live line in the loop below can also turn it on.
  bool working = snapshot && snapshot->working > 0;
  // Converted to the clock's own duration so that adding it to `lastUsed` yields a `Date` again.
  auto window =
      std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(activeWindow));
  std::size_t liveCount = 0;
  for (const auto& handle : handles) {
    std::int64_t s = wholeSeconds(handle.lastUsed, now);
    AgentLine line;
    line.id = handle.id;
    line.name = handle.label;
    line.allowedMore = handle.allowedMore;
    line.live = s < activeWindow;
    line.waiting = waitingHandles.count(handle.id) > 0;
    line.place = place(handle);
    // A handle handed over and not used yet has lastUsed == createdAt, which
    // would pass the live test for its first ten seconds: it has not worked,
    // so it says so before the live test is asked.
    bool unused = handle.madeByPerson && handle.lastUsed <= handle.createdAt;
    // Cleared before the count, so an unused handle neither lights the working icon nor adds to
    // "working" in the summary.
    if (unused) line.live = false;
    if (line.live) {
      working = true;
      ++liveCount;
    }
    // Waiting wins over the other states in the words only: a handle both live and waiting was
    // already counted as working above.
    if (line.waiting)
      line.activity = "Waiting for you";
    else if (unused)
      line.activity = "Handed over " + ago(s) + ", not used yet";
    else if (line.live)
      line.activity = "Working now";
    else
      line.activity = "Quiet for " + withoutAgo(ago(s));
    agents.push_back(std::move(line));

    // Keeps the earliest end still ahead. With a ten-second window, handles used 4 and 7 seconds
    // ago end in 6 and 3 seconds, so the second one sets `nextChange`. An unused handle is never
    // live and has no end to wait for.
    if (!unused) {
      Date ends = handle.lastUsed + window;
      if (ends > now && (!nextChange || ends < *nextChange)) nextChange = ends;
    }
  }

  // The first match wins, so the order is the priority: a stopped or paused engine hides waiting
  // requests, and waiting hides working.
  if (!snapshot)
    icon = Icon::idle;
  else if (!snapshot->isRunning)
    icon = Icon::stopped;
  else if (snapshot->paused)
    icon = Icon::paused;
  else if (!prompts.empty() || snapshot->waiting > 0)
    icon = Icon::waiting;
  else if (working)
    icon = Icon::working;
  else
    icon = Icon::idle;

  // Paused is asked before not running, the reverse of the icon: when both hold, the text says
  // paused beside the stopped icon.
  if (snapshot && snapshot->paused) {
    summary = "Agents are paused";
  } else if (snapshot && !snapshot->isRunning) {
    summary = "WhatsApp is not running";
  } else if (!handles.empty()) {
    summary =
        std::to_string(handles.size()) + (handles.size() == 1 ? " agent chat" : " agent chats");
    if (liveCount > 0) summary += " · " + std::to_string(liveCount) + " working";
  } else {
    summary = "No agent chats";
  }

  // At most the first four rows, in the order given.
  for (std::size_t i = 0; i < rows.size() && i < 4; ++i)
    recent.push_back(ActivityWords::line(rows[i], now));
}

std::vector<MenuModel::AgentLine> MenuModel::liveAgents() const {
  std::vector<AgentLine> out;
  for (const auto& a : agents)
    if (a.live || a.waiting) out.push_back(a);
  return out;
}

// The exact opposite of the test in `liveAgents`, so each agent lands in one of the two lists;
// change them together.
std::vector<MenuModel::AgentLine> MenuModel::idleAgents() const {
  std::vector<AgentLine> out;
  for (const auto& a : agents)
    if (!a.live && !a.waiting) out.push_back(a);
  return out;
}

}  // namespace parlorix
