#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <string>
#include <utility>

#include "velmora/util/log/Logger.hpp"

namespace velmora::util {

// Starts `work` (an awaitable<void>, or a callable that gives one) on
// `executor` with nobody awaiting it. What escapes the work has no caller to
// go to, so it is logged as "<what> failed: <error>" through `log` instead
// of being dropped.
template <class Work>
void spawnLogged(const boost::asio::any_io_executor& executor, Work work, log::LoggerPtr log,
                 std::string what) {
  boost::asio::co_spawn(executor, std::move(work),
                        [log = std::move(log), what = std::move(what)](std::exception_ptr failure) {
                          if (failure && log) log->Errorf("%s failed: %v", what, failure);
                        });
}

}  // namespace velmora::util
