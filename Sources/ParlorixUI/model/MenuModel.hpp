// What the tray icon and its panel show, computed from the engine's
// snapshot, the waiting approvals, recent activity, the scheduled count, an
// offered update and the present time. A plain value rebuilt on every
// refresh; it also names when it must be rebuilt because time alone changed
// it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/EngineModel.hpp"

namespace parlorix {

// Everything the panel and the menus can ask the controller for.
struct MenuAction {
  enum class Kind {
    agent,
    closeAgent,
    stopAll,
    resume,
    showPrompt,
    start,
    open,
    link,
    handOver,
    scheduled,
    settings,
    integrations,
    update,
    quit,
  };
  Kind kind = Kind::open;
  // The handle id of `agent` and `closeAgent`; empty otherwise.
  std::string id;

  static MenuAction agent(std::string id) { return {Kind::agent, std::move(id)}; }
  static MenuAction closeAgent(std::string id) { return {Kind::closeAgent, std::move(id)}; }
  static MenuAction of(Kind kind) { return {kind, {}}; }
  friend bool operator==(const MenuAction&, const MenuAction&) = default;
};

struct MenuModel {
  enum class Icon { idle, working, waiting, paused, stopped };

  struct AccountLine {
    std::string id;
    std::string name;
    std::string number;
    std::string state;
    AccountWords::Tone tone = AccountWords::Tone::good;
    std::optional<std::string> detail;
    friend bool operator==(const AccountLine&, const AccountLine&) = default;
  };

  struct AgentLine {
    std::string id;
    std::string name;
    std::string place;
    std::string activity;
    bool live = false;
    bool waiting = false;
    bool allowedMore = false;
    friend bool operator==(const AgentLine&, const AgentLine&) = default;
  };

  struct Prompt {
    std::string title;
    std::string agent;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };

  struct FooterEntry {
    std::string title;
    std::string shortcut;
    MenuAction action;
  };

  // An agent chat used within this many seconds counts as working now.
  static constexpr double activeWindow = 10;
  static const std::array<FooterEntry, 4>& footer();

  MenuModel(const std::optional<EngineSnapshot>& snapshot,
            const std::vector<ApprovalRequest>& prompts,
            const std::vector<Store::ActivityRow>& recent, std::int64_t scheduled,
            std::optional<std::string> update, Date now);

  Icon icon = Icon::idle;
  bool paused = false;
  bool running = false;
  std::string summary;
  std::vector<AccountLine> accounts;
  std::vector<AgentLine> agents;
  std::vector<Prompt> prompts;
  std::vector<std::string> recent;
  std::int64_t scheduled = 0;
  std::optional<std::string> update;
  std::optional<Date> nextChange;

  // Agent lines that are live or waiting, and the others, in order.
  std::vector<AgentLine> liveAgents() const;
  std::vector<AgentLine> idleAgents() const;

  friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

}  // namespace parlorix
