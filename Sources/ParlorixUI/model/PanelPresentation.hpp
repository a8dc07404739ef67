// What the tray panel draws, row by row, from a menu model and whether the
// idle agent chats are unfolded. The panel widget paints exactly this and
// sends each row's action back; nothing here needs a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Looks.hpp"
#include "ParlorixUI/model/MenuModel.hpp"

namespace parlorix {

struct PillLook {
  std::string text;
  ColorRole foreground;
  ColorRole background;
  std::optional<ColorRole> dot;
  friend bool operator==(const PillLook&, const PillLook&) = default;
};

struct PanelPresentation {
  struct AccountRow {
    std::string name;
    std::string subtitle;
    std::string toolTip;
    ColorRole dot;
    friend bool operator==(const AccountRow&, const AccountRow&) = default;
  };
  struct AgentRow {
    std::string id;
    std::string initials;
    std::string name;
    std::string activity;
    ColorRole activityColor;
    std::string place;  // empty: no line
    bool live;
    bool allowedMore;
    // Its name among the panel's rows.
    std::string row() const { return "agent-" + id + (place.empty() ? "" : "+place"); }
    friend bool operator==(const AgentRow&, const AgentRow&) = default;
  };
  struct IdleToggle {
    std::string symbol;  // chevron.down or chevron.right
    std::string count;   // "· 3"
    std::optional<std::string> names;
    std::string row() const { return names ? "idle-toggle+names" : "idle-toggle"; }
    friend bool operator==(const IdleToggle&, const IdleToggle&) = default;
  };
  struct PromptRow {
    std::string title;
    std::string subtitle;
    friend bool operator==(const PromptRow&, const PromptRow&) = default;
  };

  std::string summary;
  PillLook pill;
  bool paused = false;
  std::optional<PromptRow> prompt;
  std::optional<std::string> update;     // "Parlorix 1.2 is available —"
  std::optional<std::string> scheduled;  // "2 scheduled"
  // Phones: none linked shows the empty card with "Link a Phone…".
  bool noPhone = false;
  std::vector<AccountRow> accounts;
  bool serviceStopped = false;  // "… is not running." with "Start"
  // Agent chats: none shows the explanation card.
  bool noAgents = false;
  std::vector<AgentRow> liveAgents;
  std::optional<IdleToggle> idleToggle;
  std::vector<AgentRow> idleAgents;  // empty while folded
  std::vector<std::string> recent;

  // The panel's rows from top to bottom, each named by what it is and what
  // decides its height: two presentations with the same rows lay out alike,
  // and a row keeps its place when every row above it is the same.
  std::vector<std::string> rows() const;

  static constexpr std::string_view noPhoneText = "No phone linked yet.";
  static constexpr std::string_view noAgentsText =
      "No agent chats. Add Parlorix to an AI app in Settings → Integrations, or generate an ID for "
      "one.";
  static constexpr std::string_view serviceStoppedText =
      "Parlorix’s WhatsApp service is not running.";
  static constexpr std::string_view scheduledTip = "Messages waiting to be sent later";

  friend bool operator==(const PanelPresentation&, const PanelPresentation&) = default;
};

PillLook statusPill(MenuModel::Icon icon);
ColorRole toneColor(AccountWords::Tone tone);
PanelPresentation present(const MenuModel& model, bool showIdle);

// The panel's observable state: the model and the idle toggle. `changed`
// runs only when a value really changed.
class PanelState {
 public:
  explicit PanelState(MenuModel model) : model_(std::move(model)) {}
  const MenuModel& model() const { return model_; }
  bool showIdle() const { return showIdle_; }
  void setModel(const MenuModel& model);
  void setShowIdle(bool show);
  PanelPresentation presentation() const { return present(model_, showIdle_); }
  std::function<void()> changed = [] {};

 private:
  MenuModel model_;
  bool showIdle_ = false;
};

}  // namespace parlorix
