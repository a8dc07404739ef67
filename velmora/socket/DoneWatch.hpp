#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

#include "velmora/util/Context.hpp"

namespace velmora::socket {

// Calls onDone once, on the executor, when the context is cancelled or
// reaches its deadline, for as long as the watch lives. Contexts only
// observe their deadline when asked, so a timer stands in for it.
class DoneWatch {
 public:
  DoneWatch(const Context& ctx, const boost::asio::any_io_executor& executor,
            std::function<void(std::exception_ptr)> onDone);
  DoneWatch(const DoneWatch&) = delete;
  DoneWatch& operator=(const DoneWatch&) = delete;
  ~DoneWatch();

 private:
  struct State;
  std::shared_ptr<State> state_;
  CancelRegistration registration_;
};

}  // namespace velmora::socket
