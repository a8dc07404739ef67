// The engine's snapshot for the interface: the observer, the snapshot last
// published (refreshed in place), and the revision of stored content the
// snapshot does not carry.
//
// Runs on the engine's strand. It owns no engine state beyond the revision:
// what a snapshot shows is filled in by the function it is given, which the
// engine wires to its owners.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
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
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // From now on the publishes of paced holds (see Hold) reach the observer
  // at most once per `interval`, timed on `strand` (the strand this runs
  // on): the first at once, those that come within the interval as one at
  // its end, with the state as it is then. An interval of zero ends the
  // pacing, and a publish it held back goes at once. Every other publish
  // still goes at once.
  void pace(boost::asio::any_io_executor strand, std::chrono::steady_clock::duration interval);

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
  // nothing else publishes late behind it. A paced hold's one publish goes
  // at the pace set (see pace()); the last hold to end decides.
  enum class Timing { now, paced };
  class Hold {
   public:
    explicit Hold(Publisher& publisher, Timing timing = Timing::now)
        : publisher_(&publisher), timing_(timing) {
      ++publisher.holds_;
    }
    ~Hold() { publisher_->release(timing_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Publisher* publisher_;
    Timing timing_;
  };

 private:
  void fillSnapshot(EngineSnapshot& into) const;
  void release(Timing timing);
  void publishPaced();
  struct Pacing;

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
  // Set by pace(); none publishes paced holds at once.
  std::unique_ptr<Pacing> pacing_;
};

}  // namespace parlorix
