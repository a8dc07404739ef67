// The service's events on their way into the engine: the queue the service's
// threads fill, the pump that hands each event to the engine's handler in
// turn, and the confirmations that tell the service which numbered events are
// stored here.
//
// The queue is filled on the service client's threads (it only enqueues);
// everything else runs on the engine's strand. The pump and the
// confirmations are tasks that hold the pump weakly (`EngineContext::weakly`)
// and never prolong the engine's life.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ParlorixCore/WhatsAppEngine.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"

namespace parlorix {

class EventPump {
 public:
  // Handles one event; a failure is the pump's to log, and leaves the event
  // unconfirmed.
  using Handler = std::function<boost::asio::awaitable<void>(Wire::Event)>;

  // A queue not yet pumped, with the sink the service fills it through.
  struct Feed {
    std::shared_ptr<EventQueue<Wire::Event>> queue;
    std::shared_ptr<EventQueue<Wire::Event>::Producer> producer;
    // Runs on the service client's threads: it only enqueues.
    WhatsAppEngine::EventSink sink() const;
  };

  EventPump(EngineContext& context, Handler handler);
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Replaces the handler; use before the first `run`, or while no feed is
  // pumped. Tests hand the events to a handler of their own this way.
  void handleWith(Handler handler) { handler_ = std::move(handler); }
  // A new queue for the next start of the service. Any thread.
  static Feed feed();
  // Pumps the feed's events until it is finished. On the strand.
  void run(Feed feed);
  // Finishes the queue: the pump still handles what was delivered before,
  // then ends. Not cancelled. On the strand; does nothing without a feed.
  void finish();

 private:
  // Handles one event and logs its failure; confirms it once handled.
  boost::asio::awaitable<void> receive(Wire::Event event);
  static boost::asio::awaitable<void> pumpEvents(std::weak_ptr<EventPump> pump,
                                                 std::shared_ptr<EventQueue<Wire::Event>> queue);
  void confirmStored(std::int64_t handoff);
  static boost::asio::awaitable<void> sendConfirmations(std::weak_ptr<EventPump> pump);

  EngineContext& context_;
  Handler handler_;
  std::optional<EngineContext::Task> pump_;
  std::shared_ptr<EventQueue<Wire::Event>::Producer> eventsContinuation_;
  // The service keeps a numbered event until told that it is stored here:
  // the numbers of events handled and not yet confirmed, and whether a
  // confirmation is on its way (one at a time; the next takes all that
  // came meanwhile).
  std::vector<std::int64_t> stored_;
  bool confirming_ = false;
};

}  // namespace parlorix
