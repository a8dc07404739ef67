// Runs one coroutine that gives an envelope on an io_context driven by the
// calling thread, until it ends: the drivers that loop `Engine::call` on
// their own thread. Runs on the calling thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "ParlorixCore/Envelope.hpp"

namespace bench {

inline parlorix::Envelope runOnThisThread(boost::asio::io_context& io,
                                          boost::asio::awaitable<parlorix::Envelope> work) {
  // co_spawn needs a result type that can be made empty.
  auto optional = [](boost::asio::awaitable<parlorix::Envelope> call)
      -> boost::asio::awaitable<std::optional<parlorix::Envelope>> {
    co_return co_await std::move(call);
  };
  std::optional<parlorix::Envelope> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, optional(std::move(work)),
                        [&](std::exception_ptr e, std::optional<parlorix::Envelope> envelope) {
                          failure = e;
                          result = std::move(envelope);
                          done = true;
                        });
  io.restart();
  while (!done)
    io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace bench
