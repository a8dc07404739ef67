/*
 * Ties the engine's state to the desktop: the tray menu, the windows, the scheduled sends, the
 * approval cards and the updater. install() connects them once; after that engine snapshots come
 * in through engineChanged(), which refreshes just what a change touches, and the person's choices
 * come in through perform() and mainAct(). Callbacks handed to the ports hold a shared pointer to
 * this object's address, which the destructor clears, so an answer that comes late finds nobody
 * and does nothing. Quitting has an order of its own: cards, scheduled sends, then the engine.
 */
#include "ParlorixUI/model/AppController.hpp"

#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixUI/model/Text.hpp"

namespace parlorix {

// The model and the presence are built from ports_, so ports_ has to be declared ahead of them.
AppController::AppController(Ports ports)
    : ports_(std::move(ports)),
      model_(ports_.engine, ports_.main),
      presence_(ports_.defaults,
                [this](ActivationPolicy policy) { ports_.application.setPolicy(policy); }),
      alive_(std::make_shared<AppController*>(this)) {
  if (ports_.timers) model_.pace(*ports_.timers, enginePacingSeconds);
}

// The callbacks share the pointer cell and not the object, so clearing it here turns all of them
// off at once.
AppController::~AppController() {
  *alive_ = nullptr;
}

// Wraps a body so that it runs only while the controller exists. The test and the call take no
// lock, so the callbacks and the destructor must share one thread.
std::function<void()> AppController::weakly(std::function<void(AppController&)> body) {
  auto alive = alive_;
  return [alive, body = std::move(body)] {
    if (*alive) body(**alive);
  };
}

void AppController::install(StatusMenuMaker makeStatusMenu) {
  // A second call would add the listeners and hooks again, so it does nothing.
  if (installed_) return;
  installed_ = true;
  applyAppearance();
  ports_.application.setMainMenu(mainMenu());

  auto alive = alive_;
  statusMenu_ = makeStatusMenu(model_, [alive](MenuAction action) {
    if (*alive) (*alive)->perform(action);
  });
  // The maker may return null; the uses of statusMenu_ in this class test for that.
  if (statusMenu_) statusMenu_->item().setMenu(trayMenu());

  // The tray icon is hidden in the dock presence alone. The policy is worked out again as well,
  // since it depends on the presence.
  presence_.changed = weakly([](AppController& self) {
    if (self.statusMenu_)
      self.statusMenu_->item().setVisible(self.presence_.current() != Presence::dock);
    self.updateActivationPolicy();
  });
  ports_.approvals.setOnChange(weakly([](AppController& self) {
    if (self.statusMenu_) self.statusMenu_->refresh();
  }));
  // Added before observe(), so that the first snapshot already finds its listener.
  model_.listeners.push_back(
      [alive](const std::optional<EngineSnapshot>& old, const EngineSnapshot& now) {
        if (*alive) (*alive)->engineChanged(old, now);
      });
  model_.observe();
  if (statusMenu_) statusMenu_->loadScheduled();

  // Notification answers can come at any later time, hence the test of alive in both.
  if (ports_.notifier) {
    ports_.notifier->install(
        [alive](std::string id) {
          if (*alive) (*alive)->cancelScheduled(id);
        },
        [alive](std::optional<std::string> id) {
          if (*alive) (*alive)->showScheduled(std::move(id));
        });
  }
  noticeScheduled();
  if (ports_.scheduled) ports_.scheduled->plan();

  if (auto* updates = ports_.updates) {
    // A reason holds the update back and no value lets it go on. Waiting questions block it.
    updates->setBlocker([alive]() -> std::optional<std::string> {
      if (!*alive) return std::nullopt;
      if ((*alive)->ports_.approvals.waitingRequests().empty()) return std::nullopt;
      return std::string(updateBlockedReason);
    });
    updates->setOnChange(weakly([](AppController& self) {
      // The settings window is told even while hidden, because it is kept and shown again later.
      if (self.statusMenu_) self.statusMenu_->setUpdate(self.ports_.updates->offered());
      if (self.ports_.windows && self.ports_.windows->exists(WindowKind::settings))
        self.ports_.windows->settingsUpdatesChanged();
    }));
    // Called after the blocker and the change hook are set, so that both are in place for whatever
    // it starts.
    updates->launched();
  }

  // Without the tray icon a Linux desktop shows nothing of an application
  // that has no window: the main window is its face there.
  if (presence_.current() == Presence::dock) showMain();
  // Comes after showMain(), so the main window is already counted as visible; otherwise the dock
  // presence would go on to keepMainOnTaskbar().
  updateActivationPolicy();
  ports_.application.setWindowsChanged(
      weakly([](AppController& self) { self.updateActivationPolicy(); }));
}

void AppController::setAppearance(AppearanceChoice choice) {
  // Stored first, because applyAppearance() reads the choice back from the defaults.
  Appearance::store(ports_.defaults, choice);
  applyAppearance();
}

void AppController::applyAppearance() {
  ports_.application.applyAppearance(Appearance::current(ports_.defaults));
}

// Runs when a window opens or closes and when the presence changes. It asks about a window's
// visibility only if the window exists, so one that was never made counts as hidden.
void AppController::updateActivationPolicy() {
  bool anyVisible = false;
  if (auto* windows = ports_.windows) {
    for (WindowKind kind :
         {WindowKind::main, WindowKind::messages, WindowKind::settings, WindowKind::handOver})
      anyVisible = anyVisible || (windows->exists(kind) && windows->visible(kind));
  }
  ports_.application.setPolicy(Presences::policy(presence_.current(), anyVisible));
  // The last window closed in the taskbar-only presence: the main window
  // stays on the taskbar, minimized, where its Stop all agents is in reach.
  if (installed_ && ports_.windows && !anyVisible && presence_.current() == Presence::dock)
    ports_.windows->keepMainOnTaskbar();
}

// Sorts each snapshot by what changed. The tray menu is refreshed every time, visible windows when
// the revision, handles or accounts differ, and scheduled sends when the revision, running state
// or pause differ. So a snapshot that differs only in paused reloads no window but plans the sends
// again, while one with only new handles does the reverse. The first snapshot has no old one and
// counts as a change for both.
void AppController::engineChanged(const std::optional<EngineSnapshot>& old,
                                  const EngineSnapshot& now) {
  if (statusMenu_) statusMenu_->refresh();

  auto* windows = ports_.windows;
  if (windows && (!old || old->revision != now.revision || old->handles != now.handles ||
                  old->accounts != now.accounts)) {
    // Hidden windows are left out of the reload.
    auto shown = [windows](WindowKind kind) {
      return windows->exists(kind) && windows->visible(kind);
    };
    if (shown(WindowKind::main)) windows->reloadMain();
    if (shown(WindowKind::messages)) windows->reloadMessages();
    if (shown(WindowKind::settings)) windows->reloadSettings();
  }

  if (!old || old->revision != now.revision || old->isRunning != now.isRunning ||
      old->paused != now.paused) {
    if (statusMenu_) statusMenu_->loadScheduled();
    noticeScheduled();
    if (ports_.scheduled) ports_.scheduled->plan();
  }

  // Offered once per process: the first time the engine runs with no phone
  // linked, without counting a restart of an engine that ran before.
  if (!offeredLinking_ && now.isRunning && now.accounts.empty() && !(old && old->isRunning)) {
    offeredLinking_ = true;
    if (windows) windows->showMain(std::nullopt, false);
  }
}

void AppController::showMain() {
  if (ports_.windows) ports_.windows->showMain(std::nullopt, false);
}

void AppController::showSettings() {
  if (ports_.windows) ports_.windows->showSettings(std::nullopt);
}

void AppController::showHandOver(const std::vector<ChatKey>& chats) {
  if (!ports_.windows) return;
  // The window gets the accounts as they are now, as a list of its own that doesn't follow later
  // snapshots.
  std::vector<std::string> accounts;
  for (const auto& account : model_.accounts())
    accounts.push_back(account.account);
  ports_.windows->showHandOver(chats, accounts);
}

void AppController::showScheduled(std::optional<std::string> select) {
  if (!ports_.windows) return;
  // Selected before the page is shown, so that it opens on the right item. Without an id the
  // selection stays as it was.
  if (select) ports_.windows->selectScheduled(*select);
  ports_.windows->showMain(MainPage::scheduled, false);
}

// Hands the whole outbox to the scheduled port, which does the announcing. The read is
// asynchronous, so the controller and the port are both tested again when it answers.
void AppController::noticeScheduled() {
  if (!ports_.scheduled) return;
  auto alive = alive_;
  // A failed read is no empty outbox: taken as one, every finished send would
  // be announced again at the next good read.
  ports_.engine.personScheduledRead(true, [alive](std::optional<std::vector<ScheduledItem>> items) {
    if (!items) {
      LogSink::write(LogSink::Level::error, "scheduled",
                     "The outbox could not be read; notices wait for the next read.");
      return;
    }
    if (*alive && (*alive)->ports_.scheduled) (*alive)->ports_.scheduled->notice(*items);
  });
}

void AppController::cancelScheduled(const std::string& id) {
  auto alive = alive_;
  ports_.engine.cancelScheduledAsPerson(id, [alive](bool cancelled) {
    // Success is silent; only a cancellation that came too late is told, and only where there is a
    // notifier.
    if (cancelled || !*alive || !(*alive)->ports_.notifier) return;
    (*alive)->ports_.notifier->post(
        "Not cancelled", "It had already started to go, or was finished.", std::nullopt, false);
  });
}

// Each step waits for the one before: the cards are withdrawn, the scheduled sends stop, the
// engine stops, then done runs. The scheduled port gets stopEngine as its completion, so it has to
// call it for the quit to go on.
void AppController::applicationShouldTerminate(std::function<void()> done) {
  ports_.approvals.withdrawCards(std::nullopt);
  auto stopEngine = [this, alive = alive_, done = std::move(done)] {
    // The controller may be gone by now; done is still called, or the application would wait for
    // ever. The members are touched only after this test.
    if (!*alive) {
      done();
      return;
    }
    ports_.engine.stop(done);
  };
  if (ports_.scheduled)
    ports_.scheduled->stop(stopEngine);
  else
    stopEngine();
}

void AppController::setPaused(bool paused) {
  // The completion is empty because nothing here waits for the answer.
  ports_.engine.setPaused(paused, [] {});
}

void AppController::start() {
  auto alive = alive_;
  ports_.engine.start([alive](std::exception_ptr error) {
    // A null error means the engine started, and nothing is shown.
    if (!error || !*alive) return;
    (*alive)->ports_.alerts.warn("Parlorix could not start WhatsApp", problemText(error));
  });
}

void AppController::showAgent(const std::string& id) {
  auto* windows = ports_.windows;
  if (!windows) return;
  // An empty id just opens the agents page. An agent already selected isn't selected a second
  // time.
  if (!id.empty()) {
    auto selected = windows->selectedAgent();
    if (!selected || *selected != id) windows->selectAgent(id);
  }
  windows->showMain(MainPage::agents, false);
}

// One place for the choices of the tray, main and dock menus, so the same entry acts alike in
// each. Choices that need a window do nothing when there is no windows port.
void AppController::perform(const MenuAction& action) {
  using Kind = MenuAction::Kind;
  auto* windows = ports_.windows;
  switch (action.kind) {
    case Kind::agent:
      showAgent(action.id);
      break;
    case Kind::closeAgent:
      if (!windows) break;
      // The action carries only an id, while closeAgent() wants the handle. An agent that went
      // away while the menu was open isn't found, and nothing happens.
      for (const auto& handle : model_.handles()) {
        if (handle.id == action.id) {
          windows->closeAgent(handle);
          break;
        }
      }
      break;
    case Kind::stopAll:
      setPaused(true);
      break;
    case Kind::resume:
      setPaused(false);
      break;
    case Kind::showPrompt:
      ports_.approvals.showCurrent();
      break;
    case Kind::start:
      start();
      break;
    case Kind::open:
      showMain();
      break;
    case Kind::link:
      // The one showMain() call here that passes true; the offer in engineChanged() passes false.
      if (windows) windows->showMain(std::nullopt, true);
      break;
    case Kind::handOver:
      showHandOver({});
      break;
    case Kind::scheduled:
      if (windows) windows->showMain(MainPage::scheduled, false);
      break;
    case Kind::settings:
      showSettings();
      break;
    case Kind::integrations:
      if (windows) windows->showSettings(SettingsPage::integrations);
      break;
    case Kind::update:
      if (ports_.updates) ports_.updates->checkNow();
      break;
    case Kind::quit:
      quit();
      break;
  }
}

void AppController::quit() {
  // With no question to ask, it quits straight away. A refused question leaves the application
  // running.
  if (auto question = quitQuestion(); question && !ports_.alerts.ask(*question)) return;
  ports_.application.terminate();
}

// Gives no value when nothing would be lost. Otherwise the detail joins up to two sentences: with
// agents at work and 2 questions it tells of the agents, then that 2 questions wait; with 1
// question and idle agents only the second part is there, without a leading space. It can't be
// empty, since one of the two conditions holds past the early return.
std::optional<Confirmation> AppController::quitQuestion() const {
  std::size_t questions = ports_.approvals.waitingRequests().size();
  // The panel's own idea of agents at work: calls under way, or an agent
  // chat used moments ago.
  bool working = false;
  if (statusMenu_)
    for (const auto& line : statusMenu_->model().liveAgents())
      working = working || line.live;
  // The snapshot is asked as well, so that work is noticed when there is no status menu or its
  // lines show none.
  if (const auto& snapshot = model_.snapshot(); snapshot && snapshot->working > 0) working = true;
  if (!working && questions == 0) return std::nullopt;
  std::string detail;
  if (working) detail = "Agents are at work; quitting cuts them off until Parlorix runs again.";
  if (questions == 1) {
    if (!detail.empty()) detail += " ";
    detail += "A question waits for your answer; quitting declines it.";
  } else if (questions > 1) {
    if (!detail.empty()) detail += " ";
    detail +=
        std::to_string(questions) + " questions wait for your answer; quitting declines them.";
  }
  return Confirmation{"Quit Parlorix?", detail, "Quit", true, "Cancel"};
}

// Serves the main window's own buttons as perform() serves the menus. Unlike there, a hand-over
// can bring the chats it is about.
void AppController::mainAct(const MainAct& act) {
  auto* windows = ports_.windows;
  switch (act.kind) {
    case MainAct::Kind::handOver:
      showHandOver(act.chats);
      break;
    case MainAct::Kind::messages:
      if (!windows) break;
      windows->showMessages();
      // The messages window is shown first, so that there is one to open the chat in.
      if (act.chat) windows->openChat(*act.chat);
      break;
    case MainAct::Kind::settings:
      showSettings();
      break;
    case MainAct::Kind::integrations:
      if (windows) windows->showSettings(SettingsPage::integrations);
      break;
    case MainAct::Kind::showPrompt:
      ports_.approvals.showCurrent();
      break;
    case MainAct::Kind::stopAll:
      setPaused(true);
      break;
    case MainAct::Kind::resume:
      setPaused(false);
      break;
  }
}

namespace {

// An item that runs a function of this controller and so has no standard name.
MenuItem action(std::string title, std::string key, std::function<void()> run) {
  return {MenuItem::Kind::action, std::move(title), std::move(key), std::move(run), {}};
}

// The opposite of action(): it has no function to run, only a name such as "copy" that says which
// standard command is meant.
MenuItem standard(std::string title, std::string key, std::string which) {
  return {MenuItem::Kind::standard, std::move(title), std::move(key), {}, std::move(which)};
}

}  // namespace

// Called once, from install(), so its items can't follow the state: stopping and resuming are both
// listed whatever the pause. Quit is a standard item without a function, whereas the one in
// trayMenu() runs quit() and its question.
std::vector<Menu> AppController::mainMenu() {
  using Kind = MenuAction::Kind;
  // The action is copied into the item and the controller is held weakly, so an item may outlive
  // both this call and the controller.
  auto doing = [this](MenuAction act) {
    return weakly([act](AppController& self) { self.perform(act); });
  };
  std::vector<Menu> menus;
  menus.push_back(
      {"Parlorix",
       {standard("About Parlorix", "", "about"),
        action("Check for Updates…", "", doing(MenuAction::of(Kind::update))),
        MenuItem::separator(), action("Settings…", ",", doing(MenuAction::of(Kind::settings))),
        MenuItem::separator(), action("Stop All Agents", ".", doing(MenuAction::of(Kind::stopAll))),
        action("Resume Agents", "", doing(MenuAction::of(Kind::resume))), MenuItem::separator(),
        standard("Quit Parlorix", "q", "quit")}});
  menus.push_back({"File",
                   {action("Generate New Agent ID…", "n", doing(MenuAction::of(Kind::handOver))),
                    action("Messages", "", weakly([](AppController& self) {
                             if (self.ports_.windows) self.ports_.windows->showMessages();
                           })),
                    action("Link a Phone…", "", doing(MenuAction::of(Kind::link))),
                    MenuItem::separator(), standard("Close Window", "w", "close")}});
  menus.push_back(
      {"Edit",
       {standard("Undo", "z", "undo"), standard("Redo", "Z", "redo"), MenuItem::separator(),
        standard("Cut", "x", "cut"), standard("Copy", "c", "copy"), standard("Paste", "v", "paste"),
        standard("Select All", "a", "selectAll")}});
  Menu view{"View", {}};
  const std::pair<const char*, MainPage> pages[] = {{"Agents", MainPage::agents},
                                                    {"Chats", MainPage::chats},
                                                    {"Scheduled Sends", MainPage::scheduled},
                                                    {"Activity", MainPage::activity}};
  int position = 1;
  for (const auto& [title, page] : pages) {
    // The shortcuts count up with the list, from "1" for Agents to "4" for Activity, so the order
    // of the pages decides them. Each item copies its page, because the array ends with this
    // function.
    view.items.push_back(
        action(title, std::to_string(position++), weakly([page = page](AppController& self) {
                 if (self.ports_.windows) self.ports_.windows->showMain(page, false);
               })));
  }
  menus.push_back(std::move(view));
  menus.push_back({"Window", {standard("Minimize", "m", "minimize")}});
  return menus;
}

// Built from the state at the moment of the call, so it has to be asked for again each time it is
// shown. It offers either resuming or stopping, and names a question only while one waits.
std::vector<MenuItem> AppController::dockMenu() {
  using Kind = MenuAction::Kind;
  auto doing = [this](MenuAction act) {
    return weakly([act](AppController& self) { self.perform(act); });
  };
  std::vector<MenuItem> items;
  if (model_.paused())
    items.push_back(action("Resume Agents", "", doing(MenuAction::of(Kind::resume))));
  else
    items.push_back(action("Stop All Agents", "", doing(MenuAction::of(Kind::stopAll))));
  auto waiting = ports_.approvals.waitingRequests();
  // The test comes first because front() needs a list that isn't empty. The title is cut to 50 so
  // that a long question doesn't stretch the menu.
  if (!waiting.empty())
    items.push_back(action("Show “" + truncated(waiting.front().title(), 50) + "”", "",
                           doing(MenuAction::of(Kind::showPrompt))));
  items.push_back(MenuItem::separator());
  items.push_back(action("Open Parlorix", "", doing(MenuAction::of(Kind::open))));
  items.push_back(action("Messages", "", weakly([](AppController& self) {
                           if (self.ports_.windows) self.ports_.windows->showMessages();
                         })));
  items.push_back(action("Scheduled Sends", "", doing(MenuAction::of(Kind::scheduled))));
  items.push_back(action("Generate New Agent ID…", "", doing(MenuAction::of(Kind::handOver))));
  items.push_back(action("Settings…", "", doing(MenuAction::of(Kind::settings))));
  return items;
}

// Set once in install(), so it holds only entries that don't depend on the engine's state.
std::vector<MenuItem> AppController::trayMenu() {
  using Kind = MenuAction::Kind;
  auto doing = [this](MenuAction act) {
    return weakly([act](AppController& self) { self.perform(act); });
  };
  return {action("Open Parlorix", "", doing(MenuAction::of(Kind::open))),
          MenuItem::separator(),
          action("Settings…", "", doing(MenuAction::of(Kind::settings))),
          action("Check for Updates…", "", doing(MenuAction::of(Kind::update))),
          standard("About Parlorix", "", "about"),
          MenuItem::separator(),
          action("Quit Parlorix", "", doing(MenuAction::of(Kind::quit)))};
}

}  // namespace parlorix
