#include "ParlorixEngine/EventPump.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "ParlorixEngine/Log.hpp"

namespace parlorix {

namespace asio = boost::asio;

WhatsAppEngine::EventSink EventPump::Feed::sink() const {
  return [producer = producer](Wire::Event event) { producer->push(std::move(event)); };
}

EventPump::EventPump(EngineContext& context, Handler handler)
    : context_(context), handler_(std::move(handler)) {}

EventPump::Feed EventPump::feed() {
  auto queue = std::make_shared<EventQueue<Wire::Event>>();
  auto producer = std::make_shared<EventQueue<Wire::Event>::Producer>(queue);
  return Feed{std::move(queue), std::move(producer)};
}

void EventPump::run(Feed feed) {
  eventsContinuation_ = std::move(feed.producer);
  pump_ = context_.spawnTask(pumpEvents(context_.weakly(*this), std::move(feed.queue)),
                             "the event pump stopped: ");
}

void EventPump::finish() {
  if (eventsContinuation_) {
    eventsContinuation_->finish();
    eventsContinuation_.reset();
  }
  // Not cancelled: the pump still handles what was delivered before the stop,
  // then ends with the finished queue.
  pump_.reset();
}

asio::awaitable<void> EventPump::pumpEvents(std::weak_ptr<EventPump> pump,
                                            std::shared_ptr<EventQueue<Wire::Event>> queue) {
  while (auto event = co_await queue->next(asio::use_awaitable)) {
    // A strong reference only for the length of one event.
    if (auto self = pump.lock()) co_await self->receive(std::move(*event));
  }
}

asio::awaitable<void> EventPump::receive(Wire::Event event) {
  std::exception_ptr failure;
  const std::optional<std::int64_t> handoff = event.handoff;
  try {
    co_await handler_(std::move(event));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Not confirmed: the service hands it over again at its next start.
    Log::write([&] { return "could not record an event: " + EngineContext::describe(failure); });
    co_return;
  }
  if (handoff) confirmStored(*handoff);
}

namespace {

struct ConfirmArguments {
  std::vector<std::int64_t> handoffs;
};
BOOST_DESCRIBE_STRUCT(ConfirmArguments, (), (handoffs))

}  // namespace

void EventPump::confirmStored(std::int64_t handoff) {
  stored_.push_back(handoff);
  if (confirming_) return;
  confirming_ = true;
  context_.spawnTask(sendConfirmations(context_.weakly(*this)),
                     "could not confirm stored events: ");
}

asio::awaitable<void> EventPump::sendConfirmations(std::weak_ptr<EventPump> pump) {
  while (true) {
    std::shared_ptr<WhatsAppEngine> whatsApp;
    std::shared_ptr<Store> store;
    boost::asio::any_io_executor pool;
    ConfirmArguments arguments;
    {
      auto self = pump.lock();
      if (!self) co_return;
      if (self->stored_.empty()) {
        self->confirming_ = false;
        co_return;
      }
      arguments.handoffs = std::exchange(self->stored_, {});
      whatsApp = self->context_.whatsApp();
      store = self->context_.store();
      pool = self->context_.blockingExecutor();
    }
    std::exception_ptr failure;
    try {
      // The service forgets what it is told is stored here, and the server
      // does not send a receipted message again: the store's commits are
      // put on the disk first, once for every event this call confirms.
      auto sync = [store] { store->syncToDisk(); };
      co_await beside::run(std::move(pool), std::move(sync));
      co_await whatsApp->perform("confirm", std::move(arguments));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // The service still holds them and hands them over again when it
      // starts next; the store drops what it already has.
      Log::write(
          [&] { return "could not confirm stored events: " + EngineContext::describe(failure); });
    }
  }
}

}  // namespace parlorix
