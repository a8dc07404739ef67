// The engine's snapshot for the interface: the observer, the snapshot last
// published (refreshed in place), and the revision of stored content the
// snapshot does not carry.
//
// Runs on the engine's strand. It owns no engine state beyond the revision:
// what a snapshot shows is filled in by the function it is given, which the
// engine wires to its owners.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ParlorixEngine/Snapshot.hpp"

namespace parlorix {

class Publisher {
 public:
  using Observer = std::function<void(const EngineSnapshot&)>;
  // Fills everything but the revision into the snapshot, reusing its
  // storage.
  using Fill = std::function<void(EngineSnapshot&)>;

  explicit Publisher(Fill fill);
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Replaces the observer (nullptr removes it); a new observer gets a
  // snapshot at once. The observer is called synchronously, while the
  // operation that published is still running: it must return quickly and
  // must not wait for the engine.
  void setObserver(Observer observer);
  EngineSnapshot snapshot() const;
  // Calls the observer, if any, with a fresh snapshot.
  void publish();
  // Stored content the snapshot does not carry changed: `revision` goes up
  // by one, then publish().
  void changed();
  std::int64_t revision() const { return revision_; }

  // While a hold lives, publishing waits: the publishes asked for meanwhile
  // become one, made with the state as it is when the last hold ends. Only
  // for work that ends within the strand's turn it began in, so that
  // nothing else publishes late behind it.
  class Hold {
   public:
    explicit Hold(Publisher& publisher) : publisher_(&publisher) { ++publisher.holds_; }
    ~Hold() { publisher_->release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Publisher* publisher_;
  };

 private:
  void fillSnapshot(EngineSnapshot& into) const;
  void release();

  Fill fill_;
  std::int64_t revision_ = 0;
  // Shared, so a publish holds it cheaply while an observer that replaces
  // itself goes on running.
  std::shared_ptr<const Observer> observer_;
  // A snapshot is published twice a tool call; building each anew (every
  // session's summary, its texts and the order) was most of a call's work
  // on the strand with many sessions open. The published one is kept and
  // refreshed in place, reusing what it holds.
  EngineSnapshot published_;
  bool publishing_ = false;
  int holds_ = 0;
  // A publish was asked for under a hold.
  bool due_ = false;
};

}  // namespace parlorix
