// A fake of the engine's person side for the main window: it answers from
// the values the test put in it, but only when the test releases the call,
// so a test decides what arrives when and in which order.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fakes.hpp"
#include "ParlorixUI/model/MainModel.hpp"

namespace parlorix::testing {

// Replaces the engine behind the main window with one that records each call at once and answers
// it when told to. A call leaves its text in calls and a closure in pending; running the closures,
// all or one at a time, hands results or errors back to the model. The values are read when the
// answer runs, so a test can change them while a call is on its way. The builders further down
// make chats, agent chats and log rows with times counted from one fixed moment. MainWorld ties it
// all to a real model: fill in the values, act, release the answers, then look.
struct FakeMainEngine : MainEnginePort {
  PrivacyDefaults defaults;
  std::map<std::string, std::vector<PersonChat>> chats;
  std::map<std::string, std::vector<PersonContact>> contacts;
  ChatReads reads;
  std::map<std::string, std::vector<PersonChat>> allowed;
  std::map<std::string, Store::DraftRow> suggestions;  // by JID
  std::vector<Store::ActivityRow> log;
  std::map<std::string, std::string> names;
  // Calls by name that fail when released.
  std::set<std::string> failing;

  // Every call, as its name and arguments.
  std::vector<std::string> calls;
  struct Pending {
    std::string name;
    std::function<void()> answer;
  };
  std::deque<Pending> pending;

  // Answers every call, also those the answers make, in order.
  void settle() {
    // An answer often makes the model ask for more, so the queue is read anew each time round. The
    // entry leaves the queue before it runs, because its answer may append to that same queue.
    while (!pending.empty()) {
      auto next = std::move(pending.front());
      pending.pop_front();
      next.answer();
    }
  }
  // Answers the first held call of that name; false when none is held.
  bool release(const std::string& name) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->name != name) continue;
      // Taken out and erased before it is called: the answer may add to pending, which would make
      // the iterator invalid.
      auto answer = std::move(it->answer);
      pending.erase(it);
      answer();
      return true;
    }
    return false;
  }
  // Answers calls until the first one of `name` is next; false when none.
  bool settleUntil(const std::string& name) {
    while (!pending.empty()) {
      // The call looked for stays unanswered at the front, so the test can act while it is under
      // way and then release it.
      if (pending.front().name == name) return true;
      auto next = std::move(pending.front());
      pending.pop_front();
      next.answer();
    }
    return false;
  }
  // Matches the start of the recorded text, so a bare name counts calls with any arguments, and a
  // name with arguments narrows it: "personChats" covers +1 and +2, "personChats +2" one of them.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& call : calls)
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  // Looked up when the answer runs, so a test can set failing after the call was made. Null stands
  // for success.
  std::exception_ptr failure(const std::string& name) const {
    if (!failing.count(name)) return nullptr;
    return std::make_exception_ptr(std::runtime_error("The disk is full."));
  }
  template <typename T>
  void hold(std::string name, std::string args, std::function<T()> value, Done<T> done) {
    // The text goes into calls now, but value runs on release. If the name is failing by then,
    // value is skipped and an empty T goes out with the error.
    calls.push_back(args.empty() ? name : name + " " + args);
    pending.push_back({name, [this, name, value, done] {
                         auto error = failure(name);
                         done(error ? T{} : value(), error);
                       }});
  }
  // Reports success or failure and changes none of the fake's values. A test that wants to see a
  // change after the reload has to edit chats or the snapshot itself.
  void holdChange(std::string name, std::string args, Finished done) {
    calls.push_back(name + " " + args);
    pending.push_back({name, [this, name, done] { done(failure(name)); }});
  }

  void privacyDefaults(Done<PrivacyDefaults> done) override {
    hold<PrivacyDefaults>(
        "privacyDefaults", "", [this] { return defaults; }, std::move(done));
  }
  void personChats(std::string account, Done<std::vector<PersonChat>> done) override {
    hold<std::vector<PersonChat>>(
        "personChats", account, [this, account] { return chats[account]; }, std::move(done));
  }
  void personContacts(std::string account, Done<std::vector<PersonContact>> done) override {
    hold<std::vector<PersonContact>>(
        "personContacts", account, [this, account] { return contacts[account]; }, std::move(done));
  }
  void chatReads(std::int64_t limit, Done<ChatReads> done) override {
    hold<ChatReads>(
        "chatReads", std::to_string(limit), [this] { return reads; }, std::move(done));
  }
  void allowedChats(std::string handle, Done<std::vector<PersonChat>> done) override {
    hold<std::vector<PersonChat>>(
        "allowedChats", handle, [this, handle] { return allowed[handle]; }, std::move(done));
  }
  void suggestion(ChatKey chat, std::function<void(std::optional<Store::DraftRow>)> done) override {
    // This callback carries no error, so it cannot go through hold: a failing call and a chat
    // without a suggestion both answer with nothing.
    calls.push_back("suggestion " + chat.jid);
    pending.push_back({"suggestion", [this, chat, done] {
                         auto it = suggestions.find(chat.jid);
                         if (it == suggestions.end() || failing.count("suggestion"))
                           done(std::nullopt);
                         else
                           done(it->second);
                       }});
  }
  void activity(std::int64_t limit, std::optional<std::string> handle,
                Done<std::vector<Store::ActivityRow>> done) override {
    // The limit is written down, as in "activity 500 all", but not applied to the rows. A row
    // without a handle matches no narrowed request.
    hold<std::vector<Store::ActivityRow>>(
        "activity", std::to_string(limit) + " " + handle.value_or("all"),
        [this, handle] {
          std::vector<Store::ActivityRow> rows;
          for (const auto& row : log)
            if (!handle || row.handle == handle) rows.push_back(row);
          return rows;
        },
        std::move(done));
  }
  void personChatNames(std::set<std::string> refs,
                       Done<std::map<std::string, std::string>> done) override {
    std::string args;
    // A set is walked in sorted order, so the recorded text is the same whatever order the log
    // had, such as "c1,c2".
    for (const auto& ref : refs)
      args += (args.empty() ? "" : ",") + ref;
    hold<std::map<std::string, std::string>>(
        "personChatNames", args,
        [this, refs] {
          std::map<std::string, std::string> found;
          // Unknown references are left out of the answer, not given an empty name.
          for (const auto& ref : refs)
            if (names.count(ref)) found[ref] = names.at(ref);
          return found;
        },
        std::move(done));
  }

  // No rule is written as "none", which lets a test tell clearing a rule from setting one.
  static std::string text(std::optional<ActionRule> rule) {
    return rule ? std::string(rawValue(*rule)) : "none";
  }
  void setHandleRule(std::string id, Action action, std::optional<ActionRule> rule,
                     Finished done) override {
    holdChange("setHandleRule", id + " " + std::string(rawValue(action)) + " " + text(rule),
               std::move(done));
  }
  void revokeChat(std::string handle, ChatKey chat, Finished done) override {
    holdChange("revokeChat", handle + " " + chat.jid, std::move(done));
  }
  void renameHandle(std::string id, std::string name, Finished done) override {
    holdChange("renameHandle", id + " " + name, std::move(done));
  }
  void closeHandle(std::string id, Finished done) override {
    holdChange("closeHandle", id, std::move(done));
  }
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) override {
    holdChange("setChatReach",
               chat.jid + " " + (reach ? std::string(rawValue(*reach)) : std::string("none")),
               std::move(done));
  }
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) override {
    holdChange("setPersonReach",
               person.jid + " " + (reach ? std::string(rawValue(*reach)) : std::string("none")),
               std::move(done));
  }
  void sendAsPerson(ChatKey chat, std::string text, Finished done) override {
    holdChange("sendAsPerson", chat.jid + " " + text, std::move(done));
  }
  void dismissSuggestion(ChatKey chat, std::function<void()> done) override {
    calls.push_back("dismissSuggestion " + chat.jid);
    // Cannot be made to fail: its callback takes no error and the name is not looked up in
    // failing.
    pending.push_back({"dismissSuggestion", [done] { done(); }});
  }
};

struct FakeScheduledPage : ScheduledPage {
  bool shown = false;
  int reloads = 0;
  std::size_t waiting = 0;
  void setShown(bool s) override { shown = s; }
  // Counts reloads while shown and ignores the rest, so a test can see whether the page was told
  // it is visible before it was reloaded.
  void reload() override {
    if (shown) ++reloads;
  }
  std::size_t waitingCount() const override { return waiting; }
};

inline PersonChat chat(std::string jid, std::string name, Reach reach = Reach::ask,
                       std::optional<Reach> rule = std::nullopt, std::string account = "+1") {
  PersonChat c;
  // The default account is "+1", the one MainWorld links, so a plain chat belongs to the account
  // on show.
  c.key = ChatKey(Account(std::move(account)), std::move(jid));
  c.name = std::move(name);
  c.reach = reach;
  c.rule = rule;
  return c;
}

inline EngineHandleSummary handle(std::string id, std::string label, double lastUsed = 0) {
  EngineHandleSummary h;
  h.id = std::move(id);
  h.label = std::move(label);
  // Times are seconds from the world's starting clock: 0 is used just now, -119 is used 119
  // seconds ago.
  h.lastUsed = at(lastUsed);
  h.createdAt = at(-3600);
  return h;
}

inline Store::ActivityRow row(std::int64_t id, std::optional<std::string> handle, std::string tool,
                              std::optional<std::string> chat = std::nullopt,
                              std::string outcome = "ok") {
  Store::ActivityRow r;
  r.id = id;
  // The id also sets the age: row 1 is one second old and row 3 three seconds, so a higher id is
  // an older row.
  r.at = at(-static_cast<double>(id));
  r.handle = std::move(handle);
  r.agent = "Planner";
  r.tool = std::move(tool);
  r.chat = std::move(chat);
  r.outcome = std::move(outcome);
  return r;
}

// A main window model over fakes, with one linked account by default.
struct MainWorld {
  FakeEngine engine;
  FakeMain main;
  EngineModel engineModel{engine, main.port()};
  FakeMainEngine person;
  FakeAlerts alerts;
  FakeScheduledPage scheduled;
  // The model asks for the time through a lambda that reads this field, so a test moves time on by
  // assigning to it.
  Date clock = at(0);
  std::vector<MainModel::Act> acts;
  // Comes after everything it refers to, because members are built in the order they are declared.
  MainModel model{{engineModel, person, alerts, &scheduled, [this] { return clock; }},
                  [this](MainModel::Act a) { acts.push_back(std::move(a)); }};

  MainWorld() {
    EngineSnapshot s;
    s.accounts = {account("+1", "connected")};
    engineModel.apply(s);
  }
  // Edits a copy of the current snapshot and applies it, so whatever the edit leaves alone carries
  // over from earlier calls in the same test.
  void snapshot(const std::function<void(EngineSnapshot&)>& edit) {
    EngineSnapshot s = engineModel.snapshot().value_or(EngineSnapshot{});
    edit(s);
    engineModel.apply(s);
  }
  void showAndSettle() {
    // The order matters: a reload of a hidden window makes no call, and settle would then have
    // nothing to answer.
    model.setShown(true);
    model.reload();
    person.settle();
  }
};

}  // namespace parlorix::testing
