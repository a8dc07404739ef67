// The interface's view of the engine: the latest snapshot, and the listeners
// told of every change. Snapshots arrive on the engine's strand and are
// handed to the interface thread keeping only the newest one not yet
// delivered, so the model may skip snapshots but never falls behind. Paced,
// a delivery is followed by a pause in which newer snapshots wait: agents'
// calls change the engine hundreds of times a second, and every listener
// (windows laid out again, pages reloaded) would run for each.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

class EngineModel {
 public:
  using Snapshot = EngineSnapshot;
  using Listener = std::function<void(const std::optional<Snapshot>&, const Snapshot&)>;

  EngineModel(EnginePort& engine, MainQueue main);
  ~EngineModel();
  EngineModel(const EngineModel&) = delete;
  EngineModel& operator=(const EngineModel&) = delete;

  EnginePort& engine() const { return engine_; }

  // At most one delivery per `seconds` from now on; the first snapshot after
  // a quiet spell is delivered at once, the newest of those that came during
  // a pause when it ends. Called before observe().
  void pace(Timers& timers, double seconds);
  // Starts following the engine; a second call does nothing.
  void observe();
  // Takes one snapshot: an equal one changes nothing; otherwise it is kept
  // and every listener runs in order with the old and the new.
  void apply(const Snapshot& snapshot);
  // Appended by the owner, never removed.
  std::vector<Listener> listeners;

  const std::optional<Snapshot>& snapshot() const { return snapshot_; }
  bool isRunning() const { return snapshot_ && snapshot_->isRunning; }
  std::vector<EngineAccountStatus> accounts() const;
  std::optional<EnginePairing> pairing() const;
  bool paused() const { return snapshot_ && snapshot_->paused; }
  std::vector<EngineHandleSummary> handles() const;
  std::int64_t waiting() const { return snapshot_ ? snapshot_->waiting : 0; }
  std::int64_t working() const { return snapshot_ ? snapshot_->working : 0; }
  std::int64_t revision() const { return snapshot_ ? snapshot_->revision : 0; }
  // At least one account that is not signed out.
  bool hasLinkedAccount() const;

 private:
  // What the engine's strand and the interface thread share: the newest
  // snapshot not yet delivered. Outlives the model while a delivery is
  // queued; `model` is cleared when the model goes.
  struct Mailbox {
    std::mutex lock;
    std::optional<Snapshot> pending;
    // The storage of the snapshot the model let go, for the next one to be
    // copied into: with every session's texts and rules already allocated,
    // a snapshot is taken into it member by member without allocating, so
    // the engine's strand only copies over what changed in place.
    Snapshot spare;
    EngineModel* model = nullptr;
  };
  void deliver();
  // apply() for a snapshot the model may take apart: it becomes the kept
  // one, and `snapshot` is left holding the storage of the one before.
  void take(Snapshot& snapshot);
  void pauseEnds();

  EnginePort& engine_;
  Timers* timers_ = nullptr;
  double pause_ = 0;
  std::unique_ptr<TimerHandle> pausing_;
  MainQueue main_;
  std::optional<Snapshot> snapshot_;
  std::shared_ptr<Mailbox> mailbox_;
  bool observing_ = false;
};

// A linked account's state in words, and the tone its dot is drawn in.
namespace AccountWords {

enum class Tone { good, busy, bad, quiet };

std::string state(const EngineAccountStatus& status);
Tone tone(const EngineAccountStatus& status);

}  // namespace AccountWords

// An activity-log row in words.
namespace ActivityWords {

std::string outcome(std::string_view code);
// The tool's title from the catalogue; an unknown tool by its name without
// any "parlorix_".
std::string tool(const std::string& name);
// Agent, tool title, chat, outcome (unless "ok") and age, joined by " · ".
std::string line(const Store::ActivityRow& row, Date now);

}  // namespace ActivityWords

}  // namespace parlorix
