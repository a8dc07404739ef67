/*
 * Builds the tray panel's contents as plain values and keeps the state they come from. The present
 * function turns a menu model and the fold flag into texts, colours and optional rows, with small
 * helpers choosing the looks, and the row list then names the outcome from top to bottom.
 * PanelState holds the last model and flag and announces a change without passing any data, so a
 * listener asks for the presentation again, which is built anew each time.
 */
#include "ParlorixUI/model/PanelPresentation.hpp"

#include "ParlorixUI/model/Text.hpp"

namespace parlorix {

PillLook statusPill(MenuModel::Icon icon) {
  switch (icon) {
    case MenuModel::Icon::working:
      return {"Live", ColorRole::liveText, ColorRole::liveFill, ColorRole::liveDot};
    case MenuModel::Icon::waiting:
      return {"Waiting", ColorRole::waitIcon, ColorRole::waitFill, ColorRole::waitIcon};
    case MenuModel::Icon::paused:
      // Same colours as waiting; the word and the missing dot tell the two apart.
      return {"Paused", ColorRole::waitIcon, ColorRole::waitFill, std::nullopt};
    case MenuModel::Icon::stopped:
      return {"Off", ColorRole::danger, ColorRole::chip, std::nullopt};
    case MenuModel::Icon::idle:
      // Idle leaves the switch for the return below it, which also gives any value outside the
      // cases a look.
      break;
  }
  return {"Idle", ColorRole::text3, ColorRole::chip, std::nullopt};
}

ColorRole toneColor(AccountWords::Tone tone) {
  switch (tone) {
    case AccountWords::Tone::good:
      return ColorRole::liveDot;
    case AccountWords::Tone::busy:
      return ColorRole::waitIcon;
    case AccountWords::Tone::bad:
      return ColorRole::danger;
    case AccountWords::Tone::quiet:
      break;
  }
  return ColorRole::idle;
}

namespace {

PanelPresentation::AgentRow agentRow(const MenuModel::AgentLine& line) {
  // Waiting is tested before live, so a chat that is both takes the waiting colour.
  ColorRole activity = line.waiting ? ColorRole::waitIcon
                       : line.live  ? ColorRole::liveText
                                    : ColorRole::text2;
  // The values are matched to AgentRow's fields by position, and several neighbours are strings,
  // so a swapped pair would still compile.
  return {line.id,  initials(line.name), line.name, line.activity,
          activity, line.place,          line.live, line.allowedMore};
}

}  // namespace

PanelPresentation present(const MenuModel& model, bool showIdle) {
  PanelPresentation p;
  p.summary = model.summary;
  p.pill = statusPill(model.icon);
  p.paused = model.paused;
  if (!model.prompts.empty()) {
    const auto& first = model.prompts.front();
    // Only the first prompt gives the title. One prompt names its agent in the subtitle, while
    // three read "3 questions wait for your answer".
    std::string subtitle = model.prompts.size() < 2 ? first.agent + " is waiting for your answer"
                                                    : std::to_string(model.prompts.size()) +
                                                          " questions wait for your answer";
    p.prompt = PanelPresentation::PromptRow{first.title, subtitle};
  }
  if (model.update) p.update = "Parlorix " + *model.update + " is available —";
  if (model.scheduled >= 1) p.scheduled = std::to_string(model.scheduled) + " scheduled";

  p.noPhone = model.accounts.empty();
  for (const auto& account : model.accounts) {
    // An account whose name is just its number shows the state alone, so the number isn't written
    // twice.
    std::string subtitle =
        account.name == account.number ? account.state : account.number + " · " + account.state;
    p.accounts.push_back(
        {account.name, subtitle, account.detail.value_or(""), toneColor(account.tone)});
  }
  // With no account linked, only the empty phone card applies and a stopped service is not
  // reported.
  p.serviceStopped = !model.running && !model.accounts.empty();

  p.noAgents = model.agents.empty();
  for (const auto& line : model.liveAgents())
    p.liveAgents.push_back(agentRow(line));
  auto idle = model.idleAgents();
  if (!idle.empty()) {
    PanelPresentation::IdleToggle toggle;
    toggle.symbol = showIdle ? "chevron.down" : "chevron.right";
    toggle.count = "· " + std::to_string(idle.size());
    // Folded, the toggle carries the names and `idleAgents` stays empty; unfolded, it is the other
    // way round. With no idle chats there is no toggle at all.
    if (!showIdle) {
      std::string names;
      for (std::size_t i = 0; i < idle.size(); ++i) {
        if (i) names += " · ";
        names += idle[i].name;
      }
      toggle.names = names;
    } else {
      for (const auto& line : idle)
        p.idleAgents.push_back(agentRow(line));
    }
    p.idleToggle = toggle;
  }
  p.recent = model.recent;
  return p;
}

std::vector<std::string> PanelPresentation::rows() const {
  std::vector<std::string> out{"header", "stop-all"};
  if (prompt) out.push_back("prompt");
  if (update) out.push_back("update");
  if (scheduled) out.push_back("scheduled");
  out.push_back("phones");
  if (noPhone) out.push_back("no-phone");
  // Accounts and recent lines are named by position, agent chats by their id. A renamed account
  // thus keeps its row name.
  for (std::size_t i = 0; i < accounts.size(); ++i)
    out.push_back("account-" + std::to_string(i));
  if (serviceStopped) out.push_back("service-stopped");
  out.push_back("agents");
  if (noAgents) out.push_back("no-agents");
  for (const auto& row : liveAgents)
    out.push_back(row.row());
  if (idleToggle) out.push_back(idleToggle->row());
  for (const auto& row : idleAgents)
    out.push_back(row.row());
  if (!recent.empty()) out.push_back("recent");
  for (std::size_t i = 0; i < recent.size(); ++i)
    out.push_back("recent-" + std::to_string(i));
  return out;
}

void PanelState::setModel(const MenuModel& model) {
  if (model == model_) return;
  // Stored before the callback runs, so a listener that reads the model or presentation sees the
  // new one.
  model_ = model;
  if (changed) changed();
}

void PanelState::setShowIdle(bool show) {
  if (show == showIdle_) return;
  showIdle_ = show;
  if (changed) changed();
}

}  // namespace parlorix
