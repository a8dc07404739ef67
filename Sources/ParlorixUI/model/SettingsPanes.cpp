/*
 * Builds what the settings pages show from SettingsState, the engine model and the optional ports,
 * and turns the person's input into changes. Chat and person rules, the idle limit and
 * reconnecting are queued as engine writes through SettingsActions::change. Privacy defaults and
 * action rules go through the window's setDefaults, which shows them before they are stored.
 * Notices, wakes, appearance and presence bypass that queue and go straight to their own store or
 * hook. The panes hold references to the state, engine model and defaults, so those must outlive
 * them.
 */
#include "ParlorixUI/model/SettingsPanes.hpp"

#include <QDateTime>

#include <algorithm>

#include "ParlorixCore/ConnectionState.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/Text.hpp"

namespace parlorix {

// --- Privacy ---

PrivacyPane::PrivacyPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions)
    : state_(state), engineModel_(engineModel), actions_(std::move(actions)) {}

// Zero until the engine has delivered a snapshot, so rows drawn before then leave the account out,
// as they do with a single one.
std::size_t PrivacyPane::accountCount() const {
  const auto& snapshot = engineModel_.snapshot();
  return snapshot ? snapshot->accounts.size() : 0;
}

// Reads the defaults held in the state, which setDefaults edits at once, so the sentence follows a
// new choice without waiting for the write.
std::string PrivacyPane::defaultExplanation() const {
  return std::string(explanation(state_.defaults().chatReach)) +
         " New chats follow this too. Set a chat’s own rule on Parlorix’s Chats page.";
}

std::vector<PrivacyPane::ChatRow> PrivacyPane::chatRows() const {
  // With fewer than two accounts the number would tell no rows apart, so it is left unset.
  bool accounts = accountCount() >= 2;
  Reach fallback = state_.defaults().chatReach;
  std::vector<ChatRow> rows;
  const auto& chats = state_.chatRules();
  for (const auto& chat : chats) {
    ChatRow row{chat.key, chat.name, std::nullopt, choiceOf(chat.rule), {}, false};
    // The account comes from the chat's key, so the same chat under two linked numbers gives two
    // rows that differ here.
    if (accounts) row.account = chat.key.account.text();
    for (ReachChoice choice : allReachChoices)
      row.entries.push_back(title(choice, fallback));
    // Compared by key, not position, so this relies on keys being unique in the list. back() is
    // reached only inside the loop, where the list has at least one entry.
    row.last = chat.key == chats.back().key;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PrivacyPane::PersonRow> PrivacyPane::personRows() const {
  bool accounts = accountCount() >= 2;
  std::vector<PersonRow> rows;
  const auto& people = state_.personRules();
  for (const auto& person : people) {
    std::vector<std::string> parts;
    if (person.phone) parts.push_back(*person.phone);
    if (accounts) parts.push_back(person.key.account.text());
    std::string line;
    // Puts the separator only between parts: phone "555" and account "777" give "555 · 777", one
    // part stands alone, and neither gives an empty line.
    for (const auto& part : parts)
      line += (line.empty() ? "" : " · ") + part;
    // Every rule other than hidden reads as "Visible" with a "Reset" button.
    bool hidden = person.rule == PersonReach::hidden;
    rows.push_back({person.key, person.name, line, hidden ? "Hidden from agents" : "Visible",
                    hidden ? "Show Again" : "Reset", person.key == people.back().key});
  }
  return rows;
}

// Shared path of the three default setters. setDefaults stores the whole record afterwards, so an
// edit should touch only its own field and leave the rest as it finds it. With the window gone the
// edit is dropped.
void PrivacyPane::editDefaults(const std::function<void(PrivacyDefaults&)>& edit) {
  if (auto* window = actions_.owner()) window->setDefaults(edit);
}

void PrivacyPane::chooseDefaultReach(Reach reach) {
  editDefaults([reach](PrivacyDefaults& d) { d.chatReach = reach; });
}

void PrivacyPane::setHideArchived(bool on) {
  editDefaults([on](PrivacyDefaults& d) { d.hideArchived = on; });
}

void PrivacyPane::setShowPhoneNumbers(bool on) {
  editDefaults([on](PrivacyDefaults& d) { d.showPhoneNumbers = on; });
}

// The state is not edited here, so the row takes its new selection from the reload that follows
// the write. The key and the reach are captured by value because the write may wait behind earlier
// ones, after the row that supplied them has been redrawn.
void PrivacyPane::chooseChat(const ChatKey& chat, ReachChoice choice) {
  actions_.change("Parlorix could not change who sees this chat",
                  [chat, reach = reachOf(choice)](SettingsEnginePort& engine,
                                                  SettingsEnginePort::Finished done) {
                    engine.setChatReach(chat, reach, std::move(done));
                  });
}

void PrivacyPane::resetChat(const ChatKey& chat) {
  actions_.change("Parlorix could not reset this chat",
                  [chat](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
                    // Sends no reach at all instead of a copy of the current default, which is
                    // what sets a reset apart from choosing a reach.
                    engine.setChatReach(chat, std::nullopt, std::move(done));
                  });
}

void PrivacyPane::resetPerson(const ChatKey& person) {
  actions_.change("Parlorix could not change who sees this person",
                  [person](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
                    engine.setPersonReach(person, std::nullopt, std::move(done));
                  });
}

// --- Actions ---

ActionsPane::ActionsPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions)
    : state_(state), engineModel_(engineModel), actions_(std::move(actions)) {}

std::vector<ActionsPane::ActionRow> ActionsPane::actionRows() const {
  std::vector<ActionRow> rows;
  // The row without a following one is recognised by name, so saveMedia has to stay last in
  // allCases<Action>(); an action added after it means changing this test too.
  for (Action action : allCases<Action>())
    rows.push_back({action, std::string(title(action)), std::string(detail(action)),
                    state_.defaults().rule(action), action == Action::saveMedia});
  return rows;
}

// Lists the handles that have at least one rule of their own, with those rules joined into one
// summary line.
std::vector<ActionsPane::AgentRow> ActionsPane::agentRows() const {
  std::vector<AgentRow> rows;
  for (const auto& handle : engineModel_.handles()) {
    if (handle.rules.empty()) continue;
    std::string summary;
    // Walks the actions in their fixed order instead of the handle's own rules, so summaries line
    // up with the action rows above. Two rules give "title: rule · title: rule"; actions without a
    // rule are skipped.
    for (Action action : allCases<Action>()) {
      auto rule = handle.rules.find(action);
      if (rule == handle.rules.end()) continue;
      if (!summary.empty()) summary += " · ";
      summary += std::string(title(action)) + ": " + std::string(title(rule->second));
    }
    rows.push_back({handle.id, handle.label, initials(handle.label), handle.allowedMore, summary});
  }
  return rows;
}

// Takes the same path as the privacy defaults, so the row shows the new rule before the write has
// finished.
void ActionsPane::setRule(Action action, ActionRule rule) {
  if (auto* window = actions_.owner())
    window->setDefaults([action, rule](PrivacyDefaults& d) { d.actions[action] = rule; });
}

void ActionsPane::open(const std::string& handle) {
  actions_.showAgent(handle);
}

// --- Phones ---

AccountsPane::AccountsPane(SettingsState& state, EngineModel& engineModel, SettingsActions actions)
    : state_(state), engineModel_(engineModel), actions_(std::move(actions)) {}

// Combines the flag set by linkPhone with the engine's own pairing, so a pairing already under way
// shows even if nobody pressed the button in this window.
bool AccountsPane::linkingShown() const {
  if (state_.linking()) return true;
  auto pairing = engineModel_.pairing();
  if (!pairing) return false;
  // Only these three stages count as in progress. With another pairing value the section stays
  // only as long as the linking flag is set.
  return std::holds_alternative<EnginePairing::QR>(pairing->value) ||
         std::holds_alternative<EnginePairing::Code>(pairing->value) ||
         std::holds_alternative<EnginePairing::Starting>(pairing->value);
}

bool AccountsPane::showsEmptyNotice() const {
  return engineModel_.accounts().empty() && !linkingShown();
}

std::vector<AccountsPane::Row> AccountsPane::rows() const {
  std::vector<Row> rows;
  // Kept in a local so that the loop and back() below look at the same list.
  auto accounts = engineModel_.accounts();
  for (const auto& account : accounts) {
    Row row;
    row.status = account;
    row.name = accountDisplayName(account);
    row.initials = initials(row.name);
    row.statusLine = account.account + " · " + AccountWords::state(account);
    row.tone = AccountWords::tone(account);
    // An empty detail is treated as none, so no blank line is drawn for it.
    if (account.detail && !account.detail->empty()) row.detail = account.detail;
    row.progress = account.historyProgress;
    // Decides the buttons. Signed out: only link again. Connected: only unlink. Any other state,
    // such as a dropped connection: reconnect and unlink.
    bool out = account.isSignedOut();
    row.reconnect = !out && account.state != ConnectionState::connected;
    row.linkAgain = out;
    row.unlink = !out;
    row.last = account.account == accounts.back().account;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string AccountsPane::explanation() const {
  return "Your phone lists Parlorix under Linked Devices as “" +
         std::string(Engine::linkedDeviceName) +
         "”, or as “Parlorix” if an earlier version linked it. Unlink leaves your phone’s Linked "
         "Devices and keeps what Parlorix stored, so you can still read it here, and agents as "
         "your Privacy settings allow. WhatsApp also signs linked devices out after about two "
         "weeks without your phone; that keeps them too. Only Delete removes a number’s stored "
         "messages from this computer.";
}

// Only opens the linking section; no engine call is made here.
void AccountsPane::linkPhone() {
  state_.setLinking(true);
}

// Clears the person's request only. The section remains visible while the engine still reports a
// pairing in progress.
void AccountsPane::linkingDone() {
  state_.setLinking(false);
}

void AccountsPane::reconnect(const EngineAccountStatus& account) {
  actions_.change(
      "Parlorix could not reconnect " + account.account,
      [id = account.account](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
        engine.reconnect(id, std::move(done));
      });
}

void AccountsPane::unlink(const EngineAccountStatus& account) {
  if (auto* window = actions_.owner()) window->unlink(account);
}

void AccountsPane::deleteAccount(const EngineAccountStatus& account) {
  if (auto* window = actions_.owner()) window->deleteAccount(account);
}

// --- Advanced ---

AdvancedPane::AdvancedPane(SettingsState& state, SettingsActions actions, Defaults& defaults,
                           WakePort* wake)
    : state_(state), actions_(std::move(actions)), defaults_(defaults), wake_(wake) {}

std::vector<AdvancedPane::LimitChoice> AdvancedPane::limitChoices() {
  std::vector<LimitChoice> choices;
  for (IdleLimit limit : allCases<IdleLimit>())
    choices.push_back({limit, std::string(title(limit))});
  return choices;
}

void AdvancedPane::shown() {
  if (wake_) wake_->refreshStatus();
}

void AdvancedPane::chooseLimit(IdleLimit limit) {
  // Shown first, then queued. Queuing raises the model's epoch, so a reading already under way
  // cannot bring the old limit back; if the write fails, the reload after it restores the stored
  // one.
  state_.setIdleLimit(limit);
  actions_.change("Parlorix could not save the limit",
                  [limit](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
                    engine.setIdleLimit(limit, std::move(done));
                  });
}

// Lives in the defaults and not in the engine, so there is no queued write, failure alert or
// reload.
void AdvancedPane::setNotices(bool on) {
  state_.setScheduledNotices(on);
  defaults_.setBoolean(SettingsKeys::scheduledNotices, on);
}

// Needs a stored wish, a wake control and a state of on or needsApproval. A wish never stored
// counts as off, unlike the notices, which start on. A stored wish with the state unavailable
// therefore shows off.
bool AdvancedPane::wakeSwitch() const {
  // What is, not what was asked: after a failed or refused registration
  // the switch is off beside the reason, and turning it on tries again.
  if (!defaults_.boolean(SettingsKeys::wakeForScheduledSends).value_or(false) || !wake_)
    return false;
  auto kind = wake_->state().kind;
  return kind == WakeState::Kind::on || kind == WakeState::Kind::needsApproval;
}

void AdvancedPane::setWake(bool on) {
  if (wake_) wake_->setEnabled(on);
}

std::string AdvancedPane::wakeExplanation(const QLocale& locale, const QTimeZone& zone) const {
  if (!wake_) return {};
  WakeState state = wake_->state();
  // Three states have a text of their own and return here; only on continues to the times below.
  switch (state.kind) {
    case WakeState::Kind::off:
      return "A minute before a send is due, the computer wakes from sleep for it, and stays "
             "awake until it has gone. Only for scheduled sends. Needs an administrator’s "
             "approval once.";
    case WakeState::Kind::needsApproval:
      // A masked unit: no settings page lifts that, but registering again
      // does, with an administrator's approval.
      return "An administrator has blocked the wake helper on this computer (its systemd unit is "
             "masked). Unblocking it asks for an administrator’s approval.";
    case WakeState::Kind::unavailable:
      return state.reason;
    case WakeState::Kind::on:
      break;
  }
  auto wakes = wake_->wakes();
  // Has to come before the search below, because min_element on an empty list returns end(), which
  // must not be dereferenced.
  if (wakes.empty()) return "On. Nothing is due, so no wake is set.";
  // Takes the earliest time whatever order the list is in.
  Date next = *std::min_element(wakes.begin(), wakes.end());
  // QDateTime counts milliseconds from the Unix epoch, so Date must share that epoch. Finer parts
  // are cut off, which the minute-level text does not show.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch());
  QDateTime when = QDateTime::fromMSecsSinceEpoch(ms.count(), zone);
  // The order day, month, year is fixed, as in "3 Mar 2025", while the month's name and the time
  // format follow the locale.
  QString text = locale.toString(when.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
                 locale.toString(when.time(), QLocale::ShortFormat);
  return "On. Next wake: " + text.toStdString() + ".";
}

bool AdvancedPane::showsLoginItems() const {
  return wake_ && wake_->state().kind == WakeState::Kind::needsApproval;
}

void AdvancedPane::openLoginItems() {
  if (wake_) wake_->openLoginItems();
}

// --- Appearance ---

AppearancePane::AppearancePane(SettingsState& state, PresenceSetting* presence,
                               std::function<void(AppearanceChoice)> storeAndApply)
    : state_(state), presence_(presence), storeAndApply_(std::move(storeAndApply)) {}

void AppearancePane::chooseAppearance(AppearanceChoice choice) {
  state_.setAppearance(choice);
  if (storeAndApply_) storeAndApply_(choice);
}

void AppearancePane::choosePresence(Presence presence) {
  state_.setPresence(presence);
  if (presence_) presence_->set(presence);
}

// Light comes first and dark second when following the system. The second width is what remains
// after the first, so the halves fill the picture: 120 gives 60 and 60.
std::vector<AppearancePane::Half> AppearancePane::halves(AppearanceChoice choice, double width) {
  switch (choice) {
    case AppearanceChoice::system:
      return {{false, width / 2}, {true, width - width / 2}};
    case AppearanceChoice::light:
      return {{false, width}};
    case AppearanceChoice::dark:
      return {{true, width}};
  }
  // Reached only by a value outside the enumerators; the picture then has no halves.
  return {};
}

// Filled by position as background, long bar, short bar. Reordering the fields of HalfColors would
// swap the colours and still compile.
AppearancePane::HalfColors AppearancePane::colors(bool dark) {
  if (dark) return {{30, 29, 38}, {59, 56, 84}, {142, 132, 245}};
  return {{255, 255, 255}, {227, 225, 234}, {75, 63, 184}};
}

// --- Updates ---

UpdatesPane::UpdatesPane(SettingsState& state, SettingsActions actions)
    : state_(state), actions_(std::move(actions)) {}

// Null both when the window is gone and when the build has no updater; callers handle the two
// alike, so each must check before use.
SettingsUpdatesPort* UpdatesPane::updates() const {
  auto* window = actions_.owner();
  return window ? window->updates() : nullptr;
}

std::string UpdatesPane::versionLine() const {
  return "Parlorix " + std::string(ParlorixVersion::string);
}

std::string UpdatesPane::signerLine() const {
  auto* port = updates();
  std::string signer = port ? port->signer() : std::string();
  // Covers a missing updater as well as one that names no signer, so the sentence never has a gap.
  if (signer.empty()) signer = "the holder of this copy’s signature";
  return "Updates are signed by " + signer + " and checked before they install.";
}

std::optional<std::string> UpdatesPane::offeredLine() const {
  if (!state_.updateVersion()) return std::nullopt;
  return "Parlorix " + *state_.updateVersion() + " is available.";
}

// Without an updater to ask, the copy counts as one that does not update itself.
bool UpdatesPane::showsNotApplicable() const {
  auto* port = updates();
  return !port || !port->applicable();
}

void UpdatesPane::setAutomatic(bool on) {
  actions_.setAutomaticUpdates(on);
}

void UpdatesPane::checkNow() {
  if (auto* port = updates()) port->checkNow();
}

}  // namespace parlorix
