// Runs a body on the engine's strand and hands its outcome to the
// interface thread: the body gives the closure to run there, and a failure
// reaches `deliver` instead.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

template <class Body, class Deliver>
void onEngine(const std::shared_ptr<Engine>& engine, const MainQueue& main, Body body,
              Deliver deliver) {
  spawnLogged(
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
      "interface", "An engine task for the interface failed");
}

}  // namespace parlorix
