#include "ParlorixUI/model/MainShell.hpp"

namespace parlorix {

namespace {

constexpr double refreshSeconds = 3;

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
}

void MainShell::windowWillClose() {
  model_.setShown(false);
  // The pages are gone from the screen: so is their refresh.
  refreshPage_.reset();
  ++generation_;
  refresh_.reset();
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
