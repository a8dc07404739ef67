// Fakes of the wake helper's side and of the system's power holds and
// notification service, written from what those sides promise: the service
// manager reports a status and takes (un)registrations, the helper answers
// each exchange once, holds last until released.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Fakes.hpp"
#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixUI/model/WakeController.hpp"

namespace parlorix::testing {

struct FakeDaemon : WakeDaemon {
  Status current = Status::notRegistered;
  // What registering makes of the status, and the failure it reports.
  Status afterRegister = Status::enabled;
  std::optional<std::string> registerFailure;
  std::vector<std::string>* log = nullptr;
  std::vector<std::function<void()>> unregisters;
  // Registrations answer at once unless held; held ones wait in `waiting`
  // until the test answers them.
  bool hold = false;
  std::vector<std::function<void()>> waiting;
  Status status() override { return current; }
  void registerDaemon(std::function<void(std::optional<std::string>)> done) override {
    if (log) log->push_back("register");
    auto answer = [this, done = std::move(done)] {
      if (!registerFailure) current = afterRegister;
      done(registerFailure);
    };
    if (hold)
      waiting.push_back(std::move(answer));
    else
      answer();
  }
  void unregisterDaemon(std::function<void()> done) override {
    if (log) log->push_back("unregister");
    current = Status::notRegistered;
    unregisters.push_back(std::move(done));
  }
};

// A helper that answers only when the test says so.
struct FakeHelper : WakeLink {
  struct Exchange {
    std::vector<double> wakes;
    std::function<void(std::optional<std::string>)> completion;
  };
  std::deque<Exchange> pending;
  std::vector<std::vector<double>> received;
  std::vector<std::string>* log = nullptr;
  void send(std::vector<double> wakes,
            std::function<void(std::optional<std::string>)> completion) override {
    if (log) log->push_back("send " + std::to_string(wakes.size()));
    received.push_back(wakes);
    pending.push_back({std::move(wakes), std::move(completion)});
  }
  // Answers the oldest exchange.
  void answer(std::optional<std::string> error = std::nullopt) {
    auto exchange = std::move(pending.front());
    pending.pop_front();
    exchange.completion(std::move(error));
  }
};

struct FakeHolds : PowerHolds {
  struct Token : Hold {
    std::vector<std::string>* log;
    std::string name;
    ~Token() override { log->push_back("end " + name); }
  };
  std::vector<std::string> log;
  std::unique_ptr<Hold> begin(Kind kind, const std::string& reason) override {
    auto token = std::make_unique<Token>();
    token->log = &log;
    token->name = kind == Kind::activity ? "activity" : "sleep";
    log.push_back("begin " + token->name + ": " + reason);
    return token;
  }
};

struct RecordingNotifier : NotifierPort {
  struct Posted {
    std::string title, body;
    std::optional<std::string> scheduled;
    bool cancellable;
  };
  std::vector<Posted> posted;
  std::function<void(std::string)> cancel;
  std::function<void(std::optional<std::string>)> open;
  void install(std::function<void(std::string)> c,
               std::function<void(std::optional<std::string>)> o) override {
    cancel = std::move(c);
    open = std::move(o);
  }
  void post(const std::string& title, const std::string& body, std::optional<std::string> scheduled,
            bool cancellable) override {
    posted.push_back({title, body, std::move(scheduled), cancellable});
  }
};

}  // namespace parlorix::testing
