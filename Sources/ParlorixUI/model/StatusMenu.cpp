/*
 * Drives the tray icon and its panel from one rebuilt model. refresh() is the centre: it gathers
 * the engine snapshot, the waiting approvals and the values kept here, passes the new model to the
 * panel state and sets a timer for the model's next change. The load methods ask the engine, store
 * an answer that differs and call refresh() again, so an unchanged answer ends the round. Panel
 * actions come back through routed(), and a dismissal leaves a time stamp that toggle() reads.
 */
#include "ParlorixUI/model/StatusMenu.hpp"

#include <algorithm>
#include <chrono>

namespace parlorix {

namespace {

// A press on the tray icon first takes the focus from an open panel, which
// hides it; the press that follows must not open it again at once.
constexpr double reopenGuard = 0.3;

double secondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The initialisers rely on the declaration order of the members: clock_ is called to build model_,
// and state_ is built from model_. alive_ must exist before refresh() runs, since the timer
// callback copies it.
StatusMenu::StatusMenu(EngineModel& engineModel, ApprovalQueue& approvals, TrayPort& tray,
                       PanelMaker makePanel, Timers& timers, Clock clock,
                       std::function<void(MenuAction)> perform, bool visible)
    : engineModel_(engineModel),
      approvals_(approvals),
      tray_(tray),
      makePanel_(std::move(makePanel)),
      timers_(timers),
      clock_(std::move(clock)),
      perform_(std::move(perform)),
      model_(std::nullopt, {}, {}, 0, std::nullopt, clock_()),
      state_(model_),
      alive_(std::make_shared<StatusMenu*>(this)) {
  // The symbol first: a tray icon cannot be shown without a picture.
  refresh();
  tray_.setVisible(visible);
}

// Callbacks hold the shared cell rather than this object, so the cell outlives the menu and a late
// callback reads null from it.
StatusMenu::~StatusMenu() {
  *alive_ = nullptr;
}

std::string StatusMenu::symbol(MenuModel::Icon icon) {
  switch (icon) {
    case MenuModel::Icon::working:
      return "bubble.left.and.bubble.right.fill";
    case MenuModel::Icon::waiting:
      return "exclamationmark.bubble";
    case MenuModel::Icon::paused:
      return "pause.circle";
    case MenuModel::Icon::stopped:
      return "bubble.left.and.exclamationmark.bubble.right";
    case MenuModel::Icon::idle:
      break;
  }
  return "bubble.left.and.bubble.right";
}

// Puts names into a copy of the rows. recent_ must keep the references, because loadRecent()
// compares new rows with it; with names written into it, an unchanged read would look new and
// refresh again.
void StatusMenu::refresh() {
  Date now = clock_();
  // The rows name the chat, not the reference agents use for it.
  auto recent = recent_;
  for (auto& row : recent)
    if (row.chat)
      if (auto name = chatNames_.find(*row.chat); name != chatNames_.end()) row.chat = name->second;
  model_ = MenuModel(engineModel_.snapshot(), approvals_.waitingRequests(), recent, scheduled_,
                     update_, now);
  state_.setModel(model_);

  std::string wanted = symbol(model_.icon);
  // iconSymbol_ starts empty, so the constructor's refresh does set a symbol; later ones reach the
  // tray only when the symbol differs.
  if (wanted != iconSymbol_) {
    iconSymbol_ = wanted;
    tray_.setSymbol(wanted);
  }

  refreshTimer_.reset();
  if (model_.nextChange) {
    // The extra 0.05 s makes the timer fire just after the change, not just before it. A change 10
    // s ahead gives 10.05 s; one already past gives the floor of 0.05 s.
    double delay = std::max(secondsBetween(now, *model_.nextChange) + 0.05, 0.05);
    auto alive = alive_;
    refreshTimer_ = timers_.once(delay, [alive] {
      if (*alive) (*alive)->refresh();
    });
  }

  if (panel_ && panel_->visible()) {
    loadRecent();
    resizePanel();
  }
}

void StatusMenu::loadRecent() {
  // One read at a time: a call made during a read is dropped, not queued. The answer clears the
  // flag even when the read failed.
  if (loadingRecent_) return;
  loadingRecent_ = true;
  auto alive = alive_;
  engineModel_.engine().activity(
      4, std::nullopt, [alive](std::vector<Store::ActivityRow> rows, std::exception_ptr error) {
        StatusMenu* self = *alive;
        if (!self) return;
        self->loadingRecent_ = false;
        // A failed read shows no recent activity.
        if (error) rows.clear();
        // Ends the cycle while the panel is open, where refresh() calls loadRecent(): without this
        // return each answer would start the next read.
        if (rows == self->recent_) return;
        self->recent_ = std::move(rows);
        std::set<std::string> unnamed;
        for (const auto& row : self->recent_)
          if (row.chat && !self->chatNames_.count(*row.chat)) unnamed.insert(*row.chat);
        if (unnamed.empty()) {
          self->refresh();
          return;
        }
        // The refresh for the new rows waits for the missing names. A chat that gets no name keeps
        // showing its reference, and names already in chatNames_ are not asked for again.
        self->engineModel_.engine().personChatNames(
            std::move(unnamed), [alive = self->alive_](std::map<std::string, std::string> names) {
              StatusMenu* again = *alive;
              if (!again) return;
              for (auto& [ref, name] : names)
                again->chatNames_[ref] = std::move(name);
              again->refresh();
            });
      });
}

void StatusMenu::loadScheduled() {
  auto alive = alive_;
  engineModel_.engine().personScheduled(false, [alive](std::vector<ScheduledItem> items) {
    StatusMenu* self = *alive;
    if (!self) return;
    auto count = static_cast<std::int64_t>(items.size());
    // Only the number of items reaches the model, so a changed list of the same length causes no
    // refresh.
    if (count == self->scheduled_) return;
    self->scheduled_ = count;
    self->refresh();
  });
}

void StatusMenu::setUpdate(std::optional<std::string> version) {
  if (version == update_) return;
  update_ = std::move(version);
  refresh();
}

void StatusMenu::toggle() {
  if (panel_ && panel_->visible()) {
    hidePanel();
    return;
  }
  // Dismissed at 10.0 s and clicked at 10.2 s is 0.2 s, below 0.3, so the click is swallowed.
  // Clearing the stamp lets the following click open the panel, however soon it comes.
  if (dismissedAt_ && secondsBetween(*dismissedAt_, clock_()) < reopenGuard) {
    dismissedAt_.reset();
    return;
  }
  showPanel();
}

void StatusMenu::showPanel() {
  if (!panel_) {
    auto alive = alive_;
    panel_ = makePanel_(
        state_,
        [alive](MenuAction action) {
          if (*alive) (*alive)->routed(action);
        },
        [alive] {
          if (*alive) (*alive)->dismissed();
        });
  }
  auto alive = alive_;
  panel_->setContentChanged([alive] {
    if (*alive) (*alive)->resizePanel();
  });
  // The panel is still hidden here, so refresh() skips its own loading and resizing; both are done
  // explicitly, and the frame is set before the panel appears.
  refresh();
  loadRecent();
  resizePanel();
  panel_->show();
}

void StatusMenu::hidePanel() {
  if (panel_) panel_->hide();
}

void StatusMenu::dismissed() {
  if (!panel_ || !panel_->visible()) return;
  // Only this path stamps the time. Closing through toggle() or an action does not, so the next
  // click can reopen the panel at once.
  dismissedAt_ = clock_();
  hidePanel();
}

void StatusMenu::routed(const MenuAction& action) {
  // Stopping and resuming leave the panel open, so the person sees the
  // change in place.
  if (action.kind != MenuAction::Kind::stopAll && action.kind != MenuAction::Kind::resume)
    hidePanel();
  perform_(action);
}

void StatusMenu::resizePanel() {
  // A panel that changed size under the pointer would put another row where
  // the person is about to click; it fits its content once the pointer is
  // gone.
  if (!panel_ || (panel_->visible() && panel_->holdsStill())) return;
  auto icon = tray_.iconGeometry();
  panel_->setFrame(placement(tray_.screenBounds(icon), icon, panel_->fittingHeight()));
}

Rect StatusMenu::placement(std::optional<Rect> screen, std::optional<Rect> icon, double wanted) {
  Rect bounds = screen.value_or(Rect{0, 0, 1440, 900});
  // Leaves 12 px of the usable height free: 1000 wanted in a 876 px area gives 864.
  double height = std::min(bounds.height - 12, wanted);
  double left = bounds.right() - panelWidth - 8;
  double top = bounds.y + 6;
  if (icon) {
    double middle = icon->x + icon->width / 2;
    // Centres on the icon, then clamps to the area. With a 1440 px wide area at x 0 and an icon
    // centred at 1412, 1412 - 180 = 1232 is cut to 1440 - 360 - 8 = 1072.
    left =
        std::min(std::max(middle - panelWidth / 2, bounds.x + 8), bounds.right() - panelWidth - 8);
    // Compares the icon's middle with the area's middle. Above the icon, the height counts too: an
    // icon at y 876 and a 500 px panel give 876 - 6 - 500 = 370.
    bool below = icon->y + icon->height / 2 < bounds.y + bounds.height / 2;
    top = below ? icon->bottom() + 6 : icon->y - 6 - height;
  }
  return {left, top, panelWidth, height};
}

}  // namespace parlorix
