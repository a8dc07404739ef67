// Runs a step of engine work on the engine's strand and hands its outcome
// to the interface thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <functional>
#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// `body` is awaited on the strand and gives the closure that delivers its
// result; a failure is handed to `deliver` as the exception instead.
template <class Body, class Deliver>
void onEngine(const std::shared_ptr<Engine>& engine, const MainQueue& main, Body body,
              Deliver deliver) {
  boost::asio::co_spawn(
      engine->executor(),
      [engine, main, body = std::move(body),
       deliver = std::move(deliver)]() mutable -> boost::asio::awaitable<void> {
        std::function<void()> answer;
        try {
          answer = co_await body(*engine, deliver);
        } catch (...) {
          auto error = std::current_exception();
          answer = [deliver, error]() mutable { deliver(error); };
        }
        main(std::move(answer));
      },
      boost::asio::detached);
}

}  // namespace parlorix
