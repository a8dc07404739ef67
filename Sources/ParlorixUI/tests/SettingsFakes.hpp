// The Settings window over fakes: an engine that keeps the person's settings
// in memory and holds every answer until the test releases it, a wake
// control and an updater that record what they were asked.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "Fakes.hpp"
#include "ParlorixUI/model/SettingsModel.hpp"
#include "ParlorixUI/model/SettingsPanes.hpp"
#include "ParlorixUI/model/TranscriptionPane.hpp"

namespace parlorix::testing {

// Logs each engine call when it is made and queues its effect as a closure, so stored values
// change and callbacks run only when a test calls step or settle. A read takes its failure flag
// when asked but its value when released; a write looks at failWrites when released. SettingsWorld
// joins this engine with the other fakes under one SettingsModel. Accounts do not come from this
// engine: they reach the model through snapshots applied to EngineModel, while chats and people
// are looked up here by account text.
struct FakeSettingsEngine : SettingsEnginePort {
  // What the engine holds.
  PrivacyDefaults defaults;
  // Keyed by the account's text, such as "+1". Asking for an account with no entry gives an empty
  // list, not a failure.
  std::map<std::string, std::vector<Engine::PersonChat>> chats;
  std::map<std::string, std::vector<Engine::PersonContact>> people;
  IdleLimit limit = IdleLimit::day;
  MediaTextSettings media;
  bool reader = true;
  // Faults.
  bool failDefaultsRead = false;
  // Accounts whose chats read fails. Reads of people, the idle limit and the media settings have
  // no such switch.
  std::set<std::string> failChatsOf;
  // Read when a write is released, so setting it after the calls still refuses the writes that
  // wait.
  bool failWrites = false;

  // Filled when a call is made, so a test can check what was asked before any answer is released.
  std::vector<std::string> calls;
  // Every record handed in, also those whose write is refused later; `defaults` holds only what
  // was applied.
  std::vector<PrivacyDefaults> storedDefaults;
  std::vector<MediaTextSettings> storedMedia;
  std::deque<std::function<void()>> pending;

  // Answers in the order asked, also what answering asks next.
  void settle() {
    // The queue is tested again after each answer, because a callback may ask for more and so add
    // to it.
    while (!pending.empty())
      step();
  }
  // Needs at least one waiting answer: front() on an empty deque is undefined.
  void step() {
    // Taken out and removed before it runs, since the callback may push new calls onto the same
    // deque.
    auto next = std::move(pending.front());
    pending.pop_front();
    next();
  }
  // Compares whole strings, so a call with an argument is counted by its full text, such as
  // "unlink +1".
  std::size_t count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // A read answers with what the engine holds when it is released.
  template <typename T, typename Read>
  void read(std::string name, bool fail, Read value, Done<T> done) {
    calls.push_back(std::move(name));
    pending.push_back([fail, value, done] {
      // A failure still carries a value, a default-constructed T, so the receiver has to look at
      // the exception first.
      if (fail) return done(T{}, std::make_exception_ptr(std::runtime_error("unreadable")));
      done(value(), nullptr);
    });
  }
  template <typename Apply>
  void write(std::string name, Apply apply, Finished done) {
    calls.push_back(std::move(name));
    pending.push_back([this, apply, done] {
      if (failWrites) return done(std::make_exception_ptr(std::runtime_error("the disk is full")));
      apply();
      done(nullptr);
    });
  }

  void privacyDefaults(Done<PrivacyDefaults> done) override {
    read<PrivacyDefaults>(
        "privacyDefaults", failDefaultsRead, [this] { return defaults; }, done);
  }
  void personChats(std::string account, Done<std::vector<Engine::PersonChat>> done) override {
    read<std::vector<Engine::PersonChat>>(
        "personChats " + account, failChatsOf.count(account) > 0,
        [this, account] { return chats[account]; }, done);
  }
  void personContacts(std::string account, Done<std::vector<Engine::PersonContact>> done) override {
    read<std::vector<Engine::PersonContact>>(
        "personContacts " + account, false, [this, account] { return people[account]; }, done);
  }
  void idleLimit(Done<IdleLimit> done) override {
    read<IdleLimit>(
        "idleLimit", false, [this] { return limit; }, done);
  }
  void mediaTextSettings(Done<MediaTextSettings> done) override {
    read<MediaTextSettings>(
        "mediaText", false, [this] { return media; }, done);
  }
  bool canReadMedia() const override { return reader; }

  void setPrivacyDefaults(PrivacyDefaults d, Finished done) override {
    storedDefaults.push_back(d);
    write(
        "setPrivacyDefaults", [this, d] { defaults = d; }, done);
  }
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) override {
    // Logged without the account: removing the rule of chat "a" gives "setChatReach a none".
    write(
        "setChatReach " + chat.jid + " " + (reach ? std::string(rawValue(*reach)) : "none"),
        [this, chat, reach] {
          // Only a chat already in the list gets the rule; for an unknown key nothing is added,
          // yet the write still succeeds.
          for (auto& c : chats[chat.account.text()])
            if (c.key == chat) c.rule = reach;
        },
        done);
  }
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) override {
    write(
        "setPersonReach " + person.jid + " " + (reach ? std::string(rawValue(*reach)) : "none"),
        [this, person, reach] {
          for (auto& p : people[person.account.text()])
            if (p.key == person) p.rule = reach;
        },
        done);
  }
  void setIdleLimit(IdleLimit l, Finished done) override {
    write(
        "setIdleLimit", [this, l] { limit = l; }, done);
  }
  void setMediaTextSettings(MediaTextSettings s, Finished done) override {
    storedMedia.push_back(s);
    write(
        "setMediaTextSettings", [this, s] { media = s; }, done);
  }
  void unlink(std::string account, Finished done) override {
    // Unlinking, deleting and reconnecting change nothing here. A test that needs the account to
    // change must apply a snapshot itself.
    write(
        "unlink " + account, [] {}, done);
  }
  void deleteAccount(std::string account, Finished done) override {
    write(
        "deleteAccount " + account, [] {}, done);
  }
  void reconnect(std::string account, Finished done) override {
    write(
        "reconnect " + account, [] {}, done);
  }
};

// Records requests without acting on them: setEnabled leaves `current` as it was, so a test sets
// the state and the wake times it wants shown.
struct FakeWake : WakePort {
  WakeState current;
  std::vector<Date> times;
  int refreshes = 0;
  int openings = 0;
  std::vector<bool> enabled;
  std::function<void()> onChange = [] {};
  WakeState state() const override { return current; }
  std::vector<Date> wakes() const override { return times; }
  void refreshStatus() override { ++refreshes; }
  void setEnabled(bool on) override { enabled.push_back(on); }
  void openLoginItems() override { ++openings; }
  void setOnChange(std::function<void()> f) override { onChange = std::move(f); }
};

// Here, unlike in the wake fake, the switch takes effect, so a test can read `automatic` back. A
// check is only counted and never produces an offer.
struct FakeSettingsUpdates : SettingsUpdatesPort {
  bool automatic = true;
  std::optional<std::string> offer;
  bool installed = true;
  int checks = 0;
  bool automaticallyChecks() const override { return automatic; }
  void setAutomaticallyChecks(bool on) override { automatic = on; }
  std::optional<std::string> offered() const override { return offer; }
  void checkNow() override { ++checks; }
  bool applicable() const override { return installed; }
  std::string signer() const override { return "Parlorix Developers"; }
};

// The default account "+1" is also the one SettingsWorld links by default. A rule of nullopt means
// the person has none of their own.
inline Engine::PersonContact person(std::string jid, std::string name,
                                    std::optional<PersonReach> rule,
                                    std::optional<std::string> phone = std::nullopt,
                                    std::string account = "+1") {
  Engine::PersonContact p;
  p.key = ChatKey(Account(std::move(account)), std::move(jid));
  p.name = std::move(name);
  p.rule = rule;
  p.phone = std::move(phone);
  return p;
}

inline Engine::PersonChat ruledChat(std::string jid, std::string name, std::optional<Reach> rule,
                                    std::string account = "+1") {
  Engine::PersonChat c;
  c.key = ChatKey(Account(std::move(account)), std::move(jid));
  c.name = std::move(name);
  c.rule = rule;
  return c;
}

// A Settings window's model over fakes; `accounts` are linked before the
// window is made, none leaves the engine without a snapshot.
struct SettingsWorld {
  FakeEngine snapshots;
  FakeMain main;
  // Built from the two members above, which must therefore stay declared before it.
  EngineModel engineModel{snapshots, main.port()};
  FakeSettingsEngine engine;
  FakeFrame frame;
  FakeAlerts alerts;
  MemoryDefaults defaults;
  FakeSettingsUpdates updates;
  std::vector<std::string> agentsShown;
  // Declared last so that it is destroyed first, while the fakes its ports were made from still
  // exist. Tests also reset it to play a window that has gone.
  std::unique_ptr<SettingsModel> model;

  explicit SettingsWorld(std::vector<std::string> accounts = {"+1"}) {
    if (!accounts.empty()) {
      EngineSnapshot s;
      for (const auto& id : accounts)
        s.accounts.push_back(account(id, "connected"));
      engineModel.apply(s);
    }
    make();
  }
  // Replaces any earlier model; the fakes and what they have recorded stay.
  void make() {
    model = std::make_unique<SettingsModel>(
        SettingsModel::Ports{engineModel, engine, frame, alerts, defaults, &updates,
                             [this](std::string id) { agentsShown.push_back(std::move(id)); }});
  }
  // Edits a copy of the current snapshot, or an empty one if there is none yet, and applies it
  // whole. Accounts linked earlier stay unless the edit replaces them.
  void snapshot(const std::function<void(EngineSnapshot&)>& edit) {
    EngineSnapshot s = engineModel.snapshot().value_or(EngineSnapshot{});
    edit(s);
    engineModel.apply(s);
  }
  // Goes through `model`, so it must not be called after the model is reset.
  SettingsState& state() { return model->state(); }
};

}  // namespace parlorix::testing
