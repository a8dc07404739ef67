// How the models reach the rest of the application. Every callback a port
// is given runs later on the interface thread (never inside the call that
// took it), so a model sees one order of events whatever the engine does;
// tests hold callbacks and release them when they choose.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixEngine/Approval.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

// The engine's person side, as the interface uses it.
class EnginePort {
 public:
  virtual ~EnginePort() = default;
  using Snapshot = EngineSnapshot;

  // The engine calls `observer` on its own strand, at once with its current
  // snapshot and after every change; it must only hand the value on.
  virtual void setObserver(std::function<void(const Snapshot&)> observer) = 0;
  virtual void setPaused(bool paused, std::function<void()> done) = 0;
  // `done` gets the start's failure, or null.
  virtual void start(std::function<void(std::exception_ptr)> done) = 0;
  virtual void stop(std::function<void()> done) = 0;
  // `done` gets the rows, or the read's failure.
  virtual void activity(
      std::int64_t limit, std::optional<std::string> handle,
      std::function<void(std::vector<Store::ActivityRow>, std::exception_ptr)> done) = 0;
  virtual void personScheduled(bool includeFinished,
                               std::function<void(std::vector<ScheduledItem>)> done) = 0;
  // The names of the chats the activity refers to; a failed read gives
  // none, and the references are shown as they are.
  virtual void personChatNames(std::set<std::string> refs,
                               std::function<void(std::map<std::string, std::string>)> done) {
    (void)refs;
    done({});
  }
  // The same list, or none when the store failed.
  virtual void personScheduledRead(
      bool includeFinished,
      std::function<void(std::optional<std::vector<ScheduledItem>>)> done) = 0;
  virtual void cancelScheduledAsPerson(std::string id, std::function<void(bool)> done) = 0;
  // `done` gets whether the message is no longer waiting after the attempt.
  virtual void sendScheduledNow(std::string id, std::function<void(bool)> done) = 0;
};

// Runs a closure later on the interface thread.
using MainQueue = std::function<void(std::function<void()>)>;

// One pending one-shot timer; destroying the handle cancels it.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Calls `fire` once on the interface thread after `seconds`.
  virtual std::unique_ptr<TimerHandle> once(double seconds, std::function<void()> fire) = 0;
};

using Clock = std::function<Date()>;

// The approval cards waiting for the person, as the controller and the tray
// see them. The approval center implements it.
class ApprovalQueue {
 public:
  virtual ~ApprovalQueue() = default;
  // The request of every card, in queue order.
  virtual std::vector<ApprovalRequest> waitingRequests() const = 0;
  // Declines the cards of one handle, or every card with none.
  virtual void withdrawCards(std::optional<std::string> handle) = 0;
  // Brings the current card forward.
  virtual void showCurrent() = 0;
  // Called after the queue changed; set once by the controller.
  virtual void setOnChange(std::function<void()> onChange) = 0;
};

}  // namespace parlorix
