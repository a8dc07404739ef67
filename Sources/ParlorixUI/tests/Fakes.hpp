// Fakes of the ports the interface models use. The fake engine holds every
// call until the test answers it, and records the order of what it was
// asked, so tests decide when results arrive.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ParlorixUI/model/AppController.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Defaults.hpp"
#include "ParlorixUI/model/MainShell.hpp"
#include "ParlorixUI/model/Ports.hpp"
#include "ParlorixUI/model/StatusMenu.hpp"

namespace parlorix::testing {

// A point in time the tests count from.
inline Date at(double seconds) {
  // Counts from 1,800,000,000 seconds after Date's epoch, so at(300) is five minutes after at(0)
  // and at(-3600) an hour before it. The sum is made in double seconds, and the cast drops what is
  // finer than Date's own tick.
  return Date{} + std::chrono::duration_cast<Date::duration>(
                      std::chrono::duration<double>(1'800'000'000.0 + seconds));
}

// A scheduled send in a chat of "acct" (or `key`), scheduled an hour before
// the clock's zero.
inline ScheduledItem scheduledSend(std::string id, double sendAt, Store::ScheduledState state,
                                   ChatKey key = ChatKey{Account("acct"),
                                                         "4915112345678@s.whatsapp.net"}) {
  ScheduledItem i;
  i.id = std::move(id);
  i.key = std::move(key);
  i.label = "Ana Souza";
  i.text = "Running ten minutes late, start without me";
  i.sendAt = at(sendAt);
  i.createdAt = at(-3600);
  i.state = state;
  return i;
}

// Strings and booleans live in separate maps, so one key can hold a value of each kind and neither
// hides the other.
struct MemoryDefaults : Defaults {
  // The transparent std::less<> lets find take a string_view as it is, without building a
  // std::string for each lookup.
  std::map<std::string, std::string, std::less<>> strings;
  std::map<std::string, bool, std::less<>> booleans;
  std::optional<std::string> string(std::string_view key) const override {
    auto it = strings.find(key);
    // A key that was never set gives nullopt, which differs from a stored empty string; boolean
    // likewise keeps "not set" apart from false.
    if (it == strings.end()) return std::nullopt;
    return it->second;
  }
  std::optional<bool> boolean(std::string_view key) const override {
    auto it = booleans.find(key);
    if (it == booleans.end()) return std::nullopt;
    return it->second;
  }
  void setString(std::string_view key, std::string value) override {
    strings[std::string(key)] = std::move(value);
  }
  void setBoolean(std::string_view key, bool value) override { booleans[std::string(key)] = value; }
};

// Runs queued closures when the test says so.
struct FakeMain {
  std::deque<std::function<void()>> queue;
  MainQueue port() {
    // The closure holds a pointer to this object, so the FakeMain must stay in place and outlive
    // whatever was given its port.
    return [this](std::function<void()> run) { queue.push_back(std::move(run)); };
  }
  void drain() {
    // Runs until the queue is empty, including closures queued by the ones it runs. A closure that
    // queues itself again each time would keep this loop from ending.
    while (!queue.empty()) {
      // Moved out and popped before it runs, so a closure that queues more or looks at the queue
      // doesn't find itself still in it.
      auto run = std::move(queue.front());
      queue.pop_front();
      run();
    }
  }
};

// Two calls answer before they return: setPaused and personChatNames. The others that take a done
// callback park it in a vector, and the test answers by calling the entry, in whatever order it
// likes. Registering an observer is counted but not written to calls.
struct FakeEngine : EnginePort {
  std::function<void(const Snapshot&)> observer;
  int observerSets = 0;
  std::vector<std::string> calls;
  std::vector<std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)>> activities;
  std::vector<std::function<void(std::vector<ScheduledItem>)>> scheduledReads;
  std::vector<bool> scheduledFinished;
  std::vector<std::function<void(std::exception_ptr)>> starts;
  std::vector<std::function<void(bool)>> cancels;
  std::vector<std::function<void()>> stops;

  void setObserver(std::function<void(const Snapshot&)> o) override {
    // A second registration replaces the first, so snapshots the test sends through observer reach
    // the newest one only; observerSets shows how often it happened.
    observer = std::move(o);
    ++observerSets;
  }
  void setPaused(bool paused, std::function<void()> done) override {
    calls.push_back(paused ? "pause" : "resume");
    // Answers inside the call, so code under test sees the pause finished before setPaused
    // returns.
    done();
  }
  void start(std::function<void(std::exception_ptr)> done) override {
    calls.push_back("start");
    starts.push_back(std::move(done));
  }
  void stop(std::function<void()> done) override {
    calls.push_back("engine.stop");
    stops.push_back(std::move(done));
  }
  void activity(
      std::int64_t limit, std::optional<std::string>,
      std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)> done) override {
    // Only the limit is recorded: a request for 4 rows logs "activity 4" whatever the optional
    // string was.
    calls.push_back("activity " + std::to_string(limit));
    activities.push_back(std::move(done));
  }
  // The names the engine knows; others stay unnamed.
  std::map<std::string, std::string> chatNames;
  void personChatNames(std::set<std::string> refs,
                       std::function<void(std::map<std::string, std::string>)> done) override {
    calls.push_back("chat names");
    std::map<std::string, std::string> found;
    for (const auto& ref : refs)
      if (auto name = chatNames.find(ref); name != chatNames.end()) found.insert(*name);
    done(found);
  }
  void personScheduled(bool includeFinished,
                       std::function<void(std::vector<ScheduledItem>)> done) override {
    calls.push_back(includeFinished ? "scheduled all" : "scheduled waiting");
    // Pushed together with the callback below, so scheduledFinished[i] tells what
    // scheduledReads[i] was asked for.
    scheduledFinished.push_back(includeFinished);
    scheduledReads.push_back(std::move(done));
  }
  void cancelScheduledAsPerson(std::string id, std::function<void(bool)> done) override {
    calls.push_back("cancel " + id);
    cancels.push_back(std::move(done));
  }
  // Answered with none: the store failed.
  bool readFails = false;
  void personScheduledRead(
      bool includeFinished,
      std::function<void(std::optional<std::vector<ScheduledItem>>)> done) override {
    // Goes through personScheduled, so this read logs the same words and waits in the same
    // scheduledReads. The test answers both kinds by passing a list of items there; this wrapper
    // turns it into the optional that the caller expects.
    personScheduled(includeFinished, [this, done](std::vector<ScheduledItem> items) {
      // Looked at when the test answers, not when the read was asked for, so a read already
      // waiting can still be made to fail. The items passed in are then dropped.
      if (readFails)
        done(std::nullopt);
      else
        done(std::move(items));
    });
  }
  std::vector<std::function<void(bool)>> sendsNow;
  void sendScheduledNow(std::string id, std::function<void(bool)> done) override {
    calls.push_back("send now " + id);
    sendsNow.push_back(std::move(done));
  }
};

struct FakeApprovals : ApprovalQueue {
  std::vector<ApprovalRequest> requests;
  // Points at a list owned by the test, or null for no logging. FakeScheduled has the same kind of
  // pointer; aiming both at one list shows the order of calls across the two objects.
  std::vector<std::string>* log = nullptr;
  int shown = 0;
  std::function<void()> onChange;
  std::vector<ApprovalRequest> waitingRequests() const override { return requests; }
  void withdrawCards(std::optional<std::string> handle) override {
    if (log) log->push_back(handle ? "withdraw " + *handle : "withdraw all");
    // Empties the whole list even when a single handle is named, and doesn't run onChange; a test
    // that wants the change heard calls onChange itself.
    requests.clear();
  }
  void showCurrent() override { ++shown; }
  void setOnChange(std::function<void()> f) override { onChange = std::move(f); }
};

// No time passes here: a timer goes off only when a test calls its fire. Each Pending is shared
// between the made list and the handle given to the caller, so it can still be inspected after the
// caller has let go of the timer.
struct FakeTimers : Timers {
  struct Pending {
    double seconds;
    std::function<void()> fire;
    // Set only when the handle is destroyed. Firing leaves it false, so a timer that went off
    // stays in live() until its owner drops the handle.
    bool cancelled = false;
  };
  std::vector<std::shared_ptr<Pending>> made;
  struct Handle : TimerHandle {
    std::shared_ptr<Pending> pending;
    // Dropping the handle is how a caller cancels. It marks the shared record instead of removing
    // it, so positions in made stay the same.
    ~Handle() override { pending->cancelled = true; }
  };
  std::unique_ptr<TimerHandle> once(double seconds, std::function<void()> fire) override {
    auto pending = std::make_shared<Pending>(Pending{seconds, std::move(fire)});
    made.push_back(pending);
    auto handle = std::make_unique<Handle>();
    handle->pending = pending;
    return handle;
  }
  // Timers whose handle still exists, in the order they were made. The list is a copy of shared
  // pointers, so an entry stays valid while its fire replaces the timer.
  std::vector<std::shared_ptr<Pending>> live() const {
    std::vector<std::shared_ptr<Pending>> out;
    for (auto& p : made)
      if (!p->cancelled) out.push_back(p);
    return out;
  }
};

struct FakeTray : TrayPort {
  std::vector<std::string> symbols;
  bool shown = true;
  std::optional<Rect> icon;
  std::optional<Rect> screen = Rect{0, 0, 1920, 1080};
  void setSymbol(const std::string& s) override { symbols.push_back(s); }
  void setVisible(bool v) override { shown = v; }
  bool isVisible() const override { return shown; }
  std::optional<Rect> iconGeometry() const override { return icon; }
  // Gives the same screen whatever rectangle is asked about; a test for another screen, or for
  // none, changes the field.
  std::optional<Rect> screenBounds(std::optional<Rect>) const override { return screen; }
  std::vector<MenuItem> menu;
  void setMenu(std::vector<MenuItem> items) override { menu = std::move(items); }
};

struct FakePanel : PanelHost {
  bool isShown = false;
  // The height the panel claims to need. Changing it tells nobody: a test then calls
  // contentChanged, as kept by setContentChanged, to have the new height noticed.
  double wanted = 300;
  bool pointerOver = false;
  std::vector<Rect> frames;
  bool visible() const override { return isShown; }
  bool holdsStill() const override { return pointerOver; }
  void show() override { isShown = true; }
  void hide() override { isShown = false; }
  double fittingHeight() const override { return wanted; }
  void setFrame(Rect frame) override { frames.push_back(frame); }
  std::function<void()> contentChanged;
  void setContentChanged(std::function<void()> changed) override {
    contentChanged = std::move(changed);
  }
};

// What a controller's install makes: the status menu on the tray, with
// fake panels and the clock at 0.
inline std::function<std::unique_ptr<StatusMenu>(EngineModel&, std::function<void(MenuAction)>)>
fakeStatusMenu(ApprovalQueue& approvals, TrayPort& tray, Timers& timers, bool visible) {
  // Approvals, tray and timers are held by reference and must outlive both this function and the
  // menus it makes; visible is copied.
  return [&approvals, &tray, &timers, visible](EngineModel& model,
                                               std::function<void(MenuAction)> perform) {
    return std::make_unique<StatusMenu>(
        model, approvals, tray,
        [](PanelState&, std::function<void(MenuAction)>, std::function<void()>) {
          // Each call makes a new panel that belongs to the menu, and the three arguments are
          // ignored, so nothing in the panel can trigger an action.
          return std::make_unique<FakePanel>();
        },
        timers, [] { return at(0); }, std::move(perform), visible);
  };
}

// Opening a window marks it as both made and shown, and no method here undoes that. A test that
// needs a window closed, or made but hidden, edits the two maps directly.
struct FakeWindows : WindowsPort {
  std::vector<std::string> log;
  std::map<WindowKind, bool> made;
  std::map<WindowKind, bool> shown;
  std::optional<std::string> selected;
  // The count comes first because at throws for a missing key, and operator[] can't be used in a
  // const method. A window never mentioned therefore counts as not existing.
  bool exists(WindowKind w) const override { return made.count(w) && made.at(w); }
  bool visible(WindowKind w) const override { return shown.count(w) && shown.at(w); }
  void open(WindowKind w) { made[w] = shown[w] = true; }
  void keepMainOnTaskbar() override {
    log.push_back("main on taskbar");
    open(WindowKind::main);
  }
  void showMain(std::optional<MainPage> page, bool linking) override {
    open(WindowKind::main);
    // The page is logged as its enum number: a page of value 2 with linking gives "main page 2
    // linking", and no page without linking gives just "main". Reordering MainPage changes these
    // strings.
    log.push_back(std::string("main") + (page ? " page " + std::to_string(int(*page)) : "") +
                  (linking ? " linking" : ""));
  }
  std::optional<std::string> selectedAgent() override { return selected; }
  void selectAgent(const std::string& id) override {
    // Remembers the choice for selectedAgent but opens no window, unlike showMain.
    selected = id;
    log.push_back("select " + id);
  }
  void closeAgent(const EngineHandleSummary& h) override { log.push_back("close " + h.id); }
  void selectScheduled(const std::string& id) override { log.push_back("select scheduled " + id); }
  void reloadMain() override { log.push_back("reload main"); }
  void showMessages() override {
    open(WindowKind::messages);
    log.push_back("messages");
  }
  // Logs the jid alone, so the same jid in two accounts gives the same line.
  void openChat(const ChatKey& chat) override { log.push_back("open chat " + chat.jid); }
  void reloadMessages() override { log.push_back("reload messages"); }
  void showSettings(std::optional<SettingsPage> page) override {
    open(WindowKind::settings);
    log.push_back(std::string("settings") + (page ? " page " + std::to_string(int(*page)) : ""));
  }
  void reloadSettings() override { log.push_back("reload settings"); }
  void settingsUpdatesChanged() override { log.push_back("settings updates"); }
  void showHandOver(const std::vector<ChatKey>& chats,
                    const std::vector<std::string>& accounts) override {
    open(WindowKind::handOver);
    // Chats are logged by number and accounts by name: two chats with accounts +1 and +2 give
    // "hand over 2 +1 +2".
    std::string line = "hand over " + std::to_string(chats.size());
    for (auto& a : accounts)
      line += " " + a;
    log.push_back(line);
  }
};

struct FakeApplication : ApplicationPort {
  std::vector<ActivationPolicy> policies;
  std::vector<AppearanceChoice> appearances;
  std::vector<Menu> menus;
  std::function<void()> windowsChanged;
  int terminations = 0;
  void applyAppearance(AppearanceChoice c) override { appearances.push_back(c); }
  // Keeps only the latest menus, while policies and appearances keep their whole history.
  void setMainMenu(std::vector<Menu> m) override { menus = std::move(m); }
  void setPolicy(ActivationPolicy p) override { policies.push_back(p); }
  void setWindowsChanged(std::function<void()> f) override { windowsChanged = std::move(f); }
  void terminate() override { ++terminations; }
};

struct FakeAlerts : Alerts {
  std::vector<std::pair<std::string, std::string>> warnings;
  // What every question gets as its reply; a test sets it to true beforehand to agree.
  bool answer = false;
  std::vector<Confirmation> asked;
  bool ask(const Confirmation& c) override {
    asked.push_back(c);
    return answer;
  }
  void warn(const std::string& t, const std::string& d) override { warnings.emplace_back(t, d); }
};

struct FakeScheduled : ScheduledPort {
  std::vector<std::string>* log = nullptr;
  int plans = 0;
  std::vector<std::vector<ScheduledItem>> notices;
  void plan() override { ++plans; }
  void stop(std::function<void()> done) override {
    if (log) log->push_back("keeper.stop");
    // Answers at once, after logging, whereas FakeEngine::stop holds its callback. In a shutdown
    // test, only the engine's step waits for the test.
    done();
  }
  void notice(const std::vector<ScheduledItem>& items) override { notices.push_back(items); }
};

struct FakeNotifier : NotifierPort {
  // The callbacks handed to install are kept here, so a test plays the person using a notice by
  // calling cancel or open. Both are empty until install has run, and calling an empty
  // std::function throws.
  std::function<void(std::string)> cancel;
  std::function<void(std::optional<std::string>)> open;
  std::vector<std::string> posted;
  void install(std::function<void(std::string)> c,
               std::function<void(std::optional<std::string>)> o) override {
    cancel = std::move(c);
    open = std::move(o);
  }
  void post(const std::string& title, const std::string& body, std::optional<std::string>,
            bool) override {
    // Only the texts are kept, as "title | body"; the optional string and the flag are not
    // recorded.
    posted.push_back(title + " | " + body);
  }
};

struct FakeUpdates : UpdatesPort {
  // Setting this doesn't run onChange; a test that offers a version calls onChange afterwards if
  // the change should be noticed.
  std::optional<std::string> version;
  std::function<std::optional<std::string>()> blocker;
  std::function<void()> onChange;
  int checks = 0;
  int launches = 0;
  void checkNow() override { ++checks; }
  std::optional<std::string> offered() const override { return version; }
  void setBlocker(std::function<std::optional<std::string>()> b) override {
    blocker = std::move(b);
  }
  void setOnChange(std::function<void()> f) override { onChange = std::move(f); }
  void launched() override { ++launches; }
};

inline EngineHandleSummary handle(std::string id, std::string label, Date lastUsed,
                                  Date createdAt = Date{}) {
  EngineHandleSummary h;
  h.id = std::move(id);
  h.label = std::move(label);
  h.lastUsed = lastUsed;
  // Left out, this is Date's epoch, long before at(0), so such a handle sorts as older than one
  // created at a time from at().
  h.createdAt = createdAt;
  return h;
}

// A window that only records how it was moved.
struct FakeFrame : WindowFrame {
  WindowSize size{800, 400};
  std::optional<WindowSize> minimum;
  bool visible = false;
  int centred = 0;
  int forward = 0;
  WindowSize contentSize() const override { return size; }
  // Takes the size as given, without holding it to minimum, so a test sees exactly what the code
  // asked for.
  void setContentSize(WindowSize s) override { size = s; }
  void setMinimumContentSize(WindowSize s) override { minimum = s; }
  bool isVisible() const override { return visible; }
  void center() override { ++centred; }
  void bringForward() override {
    ++forward;
    visible = true;
  }
};

inline EngineAccountStatus account(std::string id, std::string state,
                                   std::optional<std::string> pushName = std::nullopt) {
  EngineAccountStatus a;
  a.account = std::move(id);
  // Takes the state as text, such as "logged_out", and parses it with the real AccountState, so
  // tests name states in words.
  a.state = AccountState::fromText(state);
  a.pushName = std::move(pushName);
  return a;
}

inline ApprovalRequest request(std::string handle, std::string agent, std::string chat) {
  ApprovalRequest r;
  // The ID is made here, so a test reads it from the result instead of choosing it.
  r.id = makeRequestID();
  r.kind = ApprovalRequest::ActionKind{Action::send};
  r.handle = std::move(handle);
  r.agent = std::move(agent);
  r.chats = {std::move(chat)};
  return r;
}

}  // namespace parlorix::testing
