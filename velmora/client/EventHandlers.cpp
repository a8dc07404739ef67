#include "velmora/client/EventHandlers.hpp"

#include <boost/core/demangle.hpp>

#include <atomic>
#include <exception>

namespace velmora {

namespace {

std::atomic<std::uint32_t> nextHandlerID{0};

}  // namespace

std::uint32_t EventHandlers::add(Handler handler) {
  const std::uint32_t id = ++nextHandlerID;
  auto next = std::make_shared<std::vector<Entry>>(*handlers_);
  next->push_back({std::move(handler), id});
  handlers_ = std::move(next);
  return id;
}

bool EventHandlers::remove(std::uint32_t id) {
  for (auto it = handlers_->begin(); it != handlers_->end(); ++it) {
    if (it->id == id) {
      auto next = std::make_shared<std::vector<Entry>>(*handlers_);
      next->erase(next->begin() + (it - handlers_->begin()));
      handlers_ = std::move(next);
      return true;
    }
  }
  return false;
}

bool EventHandlers::dispatch(const types::events::Event& event, util::log::Logger& log) const {
  // Held, so that a handler that adds or removes handlers does not pull
  // the list from under this loop.
  const auto handlers = handlers_;
  for (const auto& handler : *handlers) {
    try {
      if (!handler.fn(event)) return true;
    } catch (...) {
      // A handler that threw has not handled the event: report it as a
      // failure so that nothing is acknowledged or dropped on its behalf.
      log.Errorf("Event handler panicked while handling a %s: %v",
                 boost::core::demangle(event.type().name()), std::current_exception());
      return true;
    }
  }
  return false;
}

}  // namespace velmora
