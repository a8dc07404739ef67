// A fake of the engine's person side that holds every call until the test
// releases it, answering from the data the test set up, and a fake desktop
// that records dialogs and alerts and answers them when told.
#pragma once

#include <deque>
#include <map>

#include "Fakes.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixUI/model/MessagesModel.hpp"

namespace parlorix::testing {

// Each asynchronous call passes through hold() and is answered by one of the release methods. The
// answers read the fields below when released, not when called, so a test can change data or set a
// failure while a call is waiting.
struct FakePersonSide : PersonPort {
  struct Call {
    std::string name;
    std::function<void()> answer;
  };
  std::deque<Call> held;
  // Keeps the names of calls after they are answered, unlike held.
  std::vector<std::string> log;

  // What the engine answers.
  std::map<std::string, std::vector<PersonChat>> chats;
  std::map<std::string, std::vector<PersonContact>> contacts;
  PrivacyDefaults defaults;
  std::vector<ScheduledItem> scheduled;
  std::map<ChatKey, std::string> languageOf;
  // The key has no account in it, so chats with the same JID under two accounts share these
  // messages.
  std::map<std::string, std::vector<PersonMessage>> messages;  // by JID
  std::map<std::string, Store::DraftRow> suggestions;          // by JID
  // Calls by name that fail with this error.
  std::map<std::string, std::exception_ptr> failures;
  bool reader = true;

  struct Sent {
    ChatKey chat;
    std::optional<std::string> text, file, replyTo;
  };
  // Filled when a send or schedule is released without a failure, so a held or failed one leaves
  // nothing here.
  std::vector<Sent> sent;

  // Gives null when no failure is set, which is also how done is told of success. The names here
  // are short ones such as "chats", not the full logged names such as "chats +1".
  std::exception_ptr failure(const std::string& name) {
    auto it = failures.find(name);
    return it == failures.end() ? nullptr : it->second;
  }
  void hold(std::string name, std::function<void()> answer) {
    // The log takes its copy first, because the next line moves the name away.
    log.push_back(name);
    held.push_back({std::move(name), std::move(answer)});
  }
  // Answers the oldest held call, which must be `name` when given.
  std::string release() {
    // Something must be held, since front() on an empty deque is undefined. The call is taken off
    // the queue before it is answered, so calls made by the answer join the queue behind those
    // already waiting.
    auto call = std::move(held.front());
    held.pop_front();
    call.answer();
    return call.name;
  }
  // Answers the oldest held call of that name.
  bool release(const std::string& name) {
    for (auto it = held.begin(); it != held.end(); ++it)
      if (it->name == name) {
        // The answer is moved out and its entry erased before it runs. It may hold new calls, and
        // adding to the deque would invalidate the iterator.
        auto answer = std::move(it->answer);
        held.erase(it);
        answer();
        return true;
      }
    // Tells the test that no held call has exactly this name, arguments included.
    return false;
  }
  // Answers calls, and the calls they lead to, until none is held.
  void releaseAll() {
    // The limit ends the loop if answers keep leading to new calls; a chain that long would leave
    // some held.
    for (int guard = 0; !held.empty() && guard < 10000; ++guard)
      release();
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count(log.begin(), log.end(), name));
  }

  void personChats(std::string account,
                   std::function<void(std::vector<PersonChat>, Failure)> done) override {
    // The arguments are captured by copy because the answer runs after this method has returned.
    hold("chats " + account, [=, this] {
      if (auto f = failure("chats")) return done({}, f);
      // An account the test did not set up gets an empty list, not an error.
      done(chats[account], nullptr);
    });
  }
  void personContacts(std::string account,
                      std::function<void(std::vector<PersonContact>, Failure)> done) override {
    hold("contacts", [=, this] {
      if (auto f = failure("contacts")) return done({}, f);
      done(contacts[account], nullptr);
    });
  }
  void privacyDefaults(std::function<void(PrivacyDefaults, Failure)> done) override {
    hold("defaults", [=, this] {
      if (auto f = failure("defaults")) return done({}, f);
      done(defaults, nullptr);
    });
  }
  void personScheduled(std::function<void(std::vector<ScheduledItem>)> done) override {
    hold("scheduled", [=, this] { done(scheduled); });
  }
  void languages(std::vector<ChatKey> keys,
                 std::function<void(std::vector<std::pair<ChatKey, std::string>>)> done) override {
    hold("languages", [=, this] {
      std::vector<std::pair<ChatKey, std::string>> found;
      // Chats without a known language are left out of the answer, so it can be shorter than the
      // list of keys.
      for (const auto& key : keys)
        if (languageOf.count(key)) found.emplace_back(key, languageOf[key]);
      done(found);
    });
  }
  void personMessages(ChatKey chat, std::int64_t limit, std::int64_t,
                      std::function<void(std::vector<PersonMessage>, Failure)> done) override {
    // The limit is part of the name, so a test can tell a first page from a larger one: a limit of
    // 40 for chat x is logged as "messages x 40".
    hold("messages " + chat.jid + " " + std::to_string(limit), [=, this] {
      if (auto f = failure("messages")) return done({}, f);
      auto all = messages[chat.jid];
      // Keeps the last messages in the list: with five stored and a limit of 3, the first two are
      // dropped.
      if (static_cast<std::int64_t>(all.size()) > limit) all.erase(all.begin(), all.end() - limit);
      done(all, nullptr);
    });
  }
  void suggestion(ChatKey chat, std::function<void(std::optional<Store::DraftRow>)> done) override {
    hold("suggestion " + chat.jid, [=, this] {
      auto it = suggestions.find(chat.jid);
      done(it == suggestions.end() ? std::nullopt : std::optional(it->second));
    });
  }
  void dismissSuggestion(ChatKey chat, std::function<void()> done) override {
    hold("dismiss " + chat.jid, [=, this] {
      // The suggestion goes away on release, so a suggestion call answered before this one still
      // finds it.
      suggestions.erase(chat.jid);
      done();
    });
  }
  void sendAsPerson(ChatKey chat, std::optional<std::string> text, std::optional<std::string> file,
                    std::optional<std::string> replyTo, Done done) override {
    hold("send " + chat.jid, [=, this] {
      if (auto f = failure("send")) return done(f);
      sent.push_back({chat, text, file, replyTo});
      done(nullptr);
    });
  }
  void scheduleAsPerson(ChatKey chat, std::optional<std::string> text,
                        std::optional<std::string> file, std::optional<std::string> replyTo, Date,
                        std::optional<Date>, Done done) override {
    hold("schedule " + chat.jid, [=, this] {
      if (auto f = failure("schedule")) return done(f);
      // Shares the list with plain sends and drops both dates; the logged name is what tells the
      // two apart.
      sent.push_back({chat, text, file, replyTo});
      done(nullptr);
    });
  }
  void personReadMedia(ChatKey, std::string messageID, Done done) override {
    hold("read " + messageID, [=, this] { done(failure("read")); });
  }
  void reactAsPerson(ChatKey, std::string messageID, std::string emoji, Done done) override {
    hold("react " + messageID + " " + emoji, [=, this] { done(failure("react")); });
  }
  void saveMediaAsPerson(ChatKey, std::string messageID, std::filesystem::path to,
                         std::function<void(std::filesystem::path, Failure)> done) override {
    // No file is written; success just hands back the requested path.
    hold("save " + messageID + " " + to.string(), [=, this] {
      if (auto f = failure("save")) return done({}, f);
      done(to, nullptr);
    });
  }
  void markReadAsPerson(ChatKey chat, Done done) override {
    hold("mark read " + chat.jid, [=, this] { done(failure("markRead")); });
  }
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Done done) override {
    // A missing reach is logged as "default" here and as "none" for a person, so clearing a
    // setting can be checked by name.
    hold("reach " + chat.jid + " " + (reach ? std::string(rawValue(*reach)) : "default"),
         [=, this] { done(failure("reach")); });
  }
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Done done) override {
    hold("person " + person.jid + " " + (reach ? std::string(rawValue(*reach)) : "none"),
         [=, this] { done(failure("person")); });
  }
  void setLanguage(std::optional<std::string> language, ChatKey chat, Done done) override {
    hold("language " + chat.jid + " " + language.value_or("none"),
         [=, this] { done(failure("language")); });
  }
  // Answers at once and is not logged, unlike the calls above.
  bool canReadMedia() const override { return reader; }
};

// Choosers and questions are answered inside the call itself, from values set beforehand. Warnings
// stay open until dismissAll().
struct FakeMessagesDesktop : MessagesDesktop {
  std::vector<std::string> log;
  // The answer of both choosers; empty stands for a cancelled dialog.
  std::optional<std::filesystem::path> chosen;
  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<std::function<void()>> openWarnings;
  std::vector<Confirmation> questions;
  bool answer = true;
  std::string proposed;
  std::vector<std::filesystem::path> revealed;

  void chooseFile(const std::string& title,
                  std::function<void(std::optional<std::filesystem::path>)> done) override {
    log.push_back("open " + title);
    done(chosen);
  }
  void chooseSaveFile(const std::string& title, const std::string& name,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
    log.push_back("save " + title);
    proposed = name;
    done(chosen);
  }
  void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
  void warn(const std::string& title, const std::string& detail,
            std::function<void()> dismissed) override {
    warnings.emplace_back(title, detail);
    openWarnings.push_back(std::move(dismissed));
  }
  void dismissAll() {
    // The list is emptied before the callbacks run, because one of them may warn again. That new
    // warning then stays open for the next dismissAll() and doesn't disturb this loop.
    auto open = std::move(openWarnings);
    openWarnings.clear();
    for (auto& dismissed : open)
      dismissed();
  }
  void ask(const Confirmation& confirmation, std::function<void(bool)> answered) override {
    questions.push_back(confirmation);
    answered(answer);
  }
  void copyText(const std::string& text) override { log.push_back("copy " + text); }
};

inline EngineAccountStatus accountStatus(std::string account, std::string state = "connected") {
  EngineAccountStatus status;
  status.account = std::move(account);
  status.state = AccountState::fromText(state);
  return status;
}

inline PersonChat chat(std::string account, std::string jid, std::string name,
                       std::int64_t unread = 0) {
  PersonChat chat;
  chat.key = ChatKey(Account(std::move(account)), std::move(jid));
  chat.name = std::move(name);
  chat.unread = unread;
  chat.reach = Reach::ask;
  // Reads the JID from the key, as the parameter has been moved from by now.
  chat.isGroup = chat.key.jid.ends_with("@g.us");
  return chat;
}

inline PersonMessage message(std::string id, std::string text, bool fromMe = false) {
  PersonMessage m;
  m.id = std::move(id);
  m.kind = "text";
  m.text = std::move(text);
  m.fromMe = fromMe;
  // All messages made here share one time, so a test that depends on times sets them itself.
  m.at = at(0);
  return m;
}

// One engine model over a fake engine, with a snapshot of accounts.
struct MessagesRig {
  // The order of these members matters: they are built from top to bottom, and the models further
  // down are given the ones above them.
  FakeEngine engine;
  FakeMain main;
  EngineModel engineModel{engine, main.port()};
  FakePersonSide person;
  FakeMessagesDesktop desktop;
  Date now = at(0);
  FakeTimers timers;
  // The clock reads the now field on each call, so a test moves time by assigning to it. The
  // lambda holds this, so the rig must stay where it was built.
  ChatsModel model{engineModel, person, desktop, [this] { return now; }, &timers};

  void accounts(std::vector<EngineAccountStatus> accounts) {
    EngineSnapshot snapshot;
    snapshot.isRunning = true;
    snapshot.accounts = std::move(accounts);
    engineModel.apply(snapshot);
  }
  // Shown, one connected account with the given chats, loaded.
  void open(std::vector<PersonChat> chats, std::string account = "+1") {
    // A snapshot applied earlier is kept, so a test can call accounts() first to set up several
    // accounts or other states.
    if (!engineModel.snapshot()) this->accounts({accountStatus(account)});
    person.chats[account] = std::move(chats);
    model.setShown(true);
    model.reload();
    // Also answers the calls that the first answers lead to. They remain in person.log, so counts
    // taken after open() include the loading.
    person.releaseAll();
  }
};

}  // namespace parlorix::testing
