// The handlers a client reports its events to, in the order they were
// added, each with an id that removes it again.
//
// Threading: the client's strand. It owns the handlers; ids are unique among
// all clients of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmora/types/events/Events.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora {

class EventHandlers {
 public:
  // False reports that the handler could not handle the event.
  using Handler = std::function<bool(const types::events::Event&)>;

  std::uint32_t add(Handler handler);
  // False when no handler has the id.
  bool remove(std::uint32_t id);
  // True when a handler reported failure, or threw (logged to log): the
  // event then counts as not handled and the later handlers do not see it.
  // A handler may add or remove handlers; this event still goes to the
  // handlers there were when it began.
  bool dispatch(const types::events::Event& event, util::log::Logger& log) const;

 private:
  struct Entry {
    Handler fn;
    std::uint32_t id = 0;
  };
  // Replaced whole when a handler is added or removed, so that a dispatch
  // keeps the list it began with by holding it, without copying every
  // handler for each event.
  std::shared_ptr<const std::vector<Entry>> handlers_ = std::make_shared<std::vector<Entry>>();
};

}  // namespace velmora
