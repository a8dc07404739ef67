#include "ParlorixUI/model/MainShell.hpp"

#include <algorithm>

#include "ParlorixUI/model/MainWords.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

namespace {

constexpr double refreshSeconds = 3;

// The moment after `now` at which `ago` of `at` says something else.
Date agoChanges(Date at, Date now) {
  auto seconds = wholeSeconds(at, now);
  if (seconds < 0) return at;
  return at + std::chrono::seconds(seconds + secondsUntilAgoChanges(seconds));
}

std::vector<std::string> accountIds(const EngineModel& engine) {
  std::vector<std::string> ids;
  for (const auto& account : engine.accounts())
    ids.push_back(account.account);
  return ids;
}

}  // namespace

MainShell::MainShell(MainModel& model, WindowFrame& frame, Timers& timers)
    : model_(model), frame_(frame), timers_(timers) {
  accounts_ = accountIds(model_.engineModel());
  listener_ = model_.listen([this] {
    accountsMaybeChanged();
    if (model_.shown() && refreshPage_ != model_.page()) pageChanged();
    watchAges();
  });
}

MainShell::~MainShell() {
  model_.unlisten(listener_);
}

void MainShell::show(std::optional<MainModel::Page> page, bool linking) {
  if (page && *page != model_.page()) model_.setPage(*page);
  if (linking) model_.setLinking(true);
  model_.setShown(true);
  // A remembered frame smaller than the minimum comes back at a usable size.
  // Its size is read first: a window system may grow a window to a new
  // minimum on its own, which would hide that it was too small.
  auto size = frame_.contentSize();
  frame_.setMinimumContentSize(MainFrame::minimumSize);
  if (size.width < MainFrame::minimumSize.width || size.height < MainFrame::minimumSize.height)
    frame_.setContentSize(MainFrame::contentSize);
  if (!frame_.isVisible()) frame_.center();
  frame_.bringForward();
  if (refreshPage_ != model_.page()) pageChanged();
  model_.reload();
  watchAges();
}

void MainShell::windowWillClose() {
  model_.setShown(false);
  // The pages are gone from the screen: so is their refresh.
  refreshPage_.reset();
  ++generation_;
  refresh_.reset();
  watchAges();
}

bool MainShell::linkingCanFinish() const {
  return !model_.engineModel().accounts().empty();
}

void MainShell::linkingDone() {
  model_.setLinking(false);
  model_.reload();
}

bool MainShell::showsLinking() const {
  const auto& snapshot = model_.engineModel().snapshot();
  if (snapshot && snapshot->pairing &&
      std::holds_alternative<EnginePairing::Linked>(snapshot->pairing->value))
    return true;
  if (!snapshot || snapshot->accounts.empty()) return true;
  return model_.linking();
}

TitleBar MainShell::bar() const {
  if (showsLinking()) return {"Link Your Phone", std::nullopt, false};
  auto page = model_.page();
  std::string title =
      page == MainModel::Page::scheduled ? "Scheduled Sends" : std::string(parlorix::title(page));
  return {title, model_.summary(), true};
}

std::vector<NavRow> MainShell::sidebar() const {
  const auto& snapshot = model_.engineModel().snapshot();
  bool waiting = snapshot && snapshot->waiting > 0;
  std::size_t scheduled = model_.scheduled() ? model_.scheduled()->waitingCount() : 0;
  std::vector<NavRow> rows = {
      {MainModel::Page::agents, "Agents", "person.2",
       waiting ? std::to_string(snapshot->waiting) + " waiting"
               : std::to_string(snapshot ? snapshot->handles.size() : 0),
       waiting},
      {MainModel::Page::chats, "Chats", "eye",
       std::to_string(model_.count(Reach::readable)) + " readable"},
      {MainModel::Page::scheduled, "Scheduled", "clock",
       scheduled == 0 ? std::string() : std::to_string(scheduled)},
      {MainModel::Page::activity, "Activity", "list.bullet.rectangle", ""},
  };
  for (auto& row : rows)
    row.selected = row.page == model_.page();
  return rows;
}

void MainShell::stopAllClicked() {
  bool paused = model_.engineModel().paused();
  model_.act({paused ? MainModel::Act::Kind::resume : MainModel::Act::Kind::stopAll, {}});
}

void MainShell::accountsMaybeChanged() {
  auto ids = accountIds(model_.engineModel());
  if (ids == accounts_) return;
  accounts_ = std::move(ids);
  model_.reload();
}

void MainShell::pageChanged() {
  refreshPage_ = model_.page();
  ++generation_;
  refresh_.reset();
  if (*refreshPage_ == MainModel::Page::agents || *refreshPage_ == MainModel::Page::activity)
    scheduleRefresh(generation_);
}

int MainShell::listenAges(std::function<void()> tick) {
  int token = nextAgeListener_++;
  ageListeners_.emplace(token, std::move(tick));
  watchAges();
  return token;
}

void MainShell::unlistenAges(int token) {
  ageListeners_.erase(token);
  watchAges();
}

std::optional<Date> MainShell::nextAgeChange() const {
  if (showsLinking()) return std::nullopt;
  Date now = model_.now();
  std::optional<Date> first;
  auto consider = [&first](Date at) {
    if (!first || at < *first) first = at;
  };
  switch (model_.page()) {
    case MainModel::Page::chats:
      // A row's latest read and the open chat's reads: the first of each
      // chat's reads covers both.
      for (const auto& [key, reads] : model_.reads())
        for (std::size_t i = 0; i < std::min(reads.size(), ChatDetailWords::readsShown); ++i)
          consider(agoChanges(reads[i].at, now));
      break;
    case MainModel::Page::agents:
      for (const auto& handle : model_.engineModel().handles()) {
        consider(agoChanges(handle.lastUsed, now));
        // The card's live dot goes out too.
        if (AgentCardWords::live(handle, now)) consider(handle.lastUsed + AgentCardWords::liveFor);
      }
      for (const auto& row : model_.activity())
        consider(agoChanges(row.at, now));
      break;
    case MainModel::Page::scheduled:
    case MainModel::Page::activity:
      break;
  }
  return first;
}

void MainShell::watchAges() {
  if (!model_.shown() || ageListeners_.empty()) {
    ageTimer_.reset();
    ageDue_.reset();
    return;
  }
  auto due = nextAgeChange();
  if (!due) {
    ageTimer_.reset();
    ageDue_.reset();
    return;
  }
  // On one page only ever brought forward: snapshots come faster than once
  // a second beside a busy agent, and a wait begun anew at each would
  // never end.
  if (ageTimer_ && ageDue_ && *ageDue_ <= *due && agePage_ == model_.page()) return;
  ageDue_ = due;
  agePage_ = model_.page();
  double wait = std::chrono::duration<double>(*due - model_.now()).count();
  ageTimer_ = timers_.once(std::max(wait, 0.0), [this, alive = std::weak_ptr(alive_)] {
    if (alive.expired()) return;
    ageTimer_.reset();
    ageDue_.reset();
    auto listeners = ageListeners_;
    for (auto& [token, tick] : listeners)
      if (ageListeners_.count(token)) tick();
    watchAges();
  });
}

void MainShell::scheduleRefresh(std::uint64_t generation) {
  refresh_ = timers_.once(refreshSeconds, [this, generation, alive = std::weak_ptr(alive_)] {
    if (alive.expired() || generation != generation_) return;
    // The next wait starts once this load is in, so loads never pile up.
    model_.loadActivity([this, generation, alive] {
      if (alive.expired() || generation != generation_) return;
      scheduleRefresh(generation);
    });
  });
}

}  // namespace parlorix
