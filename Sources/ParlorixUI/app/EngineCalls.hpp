// One engine call from the interface: the coroutine runs on the engine's
// strand and its value or its failure reaches `done` on the interface
// thread, through `main`.
#pragma once

#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix::EngineCalls {

// `work` is a coroutine of the engine giving a T.
template <typename T, typename Work>
void read(const std::shared_ptr<Engine>& engine, const MainQueue& main, Work work,
          std::function<void(T, std::exception_ptr)> done) {
  spawnLogged(
      engine->executor(),
      [engine, main, work = std::move(work),
       done = std::move(done)]() mutable -> boost::asio::awaitable<void> {
        std::function<void()> answer;
        try {
          T value = co_await work(*engine);
          answer = [done, value = std::move(value)]() mutable { done(std::move(value), nullptr); };
        } catch (...) {
          answer = [done, error = std::current_exception()] { done(T{}, error); };
        }
        main(std::move(answer));
      },
      "interface", "An engine read for the interface failed");
}

template <typename Work>
void change(const std::shared_ptr<Engine>& engine, const MainQueue& main, Work work,
            std::function<void(std::exception_ptr)> done) {
  spawnLogged(
      engine->executor(),
      [engine, main, work = std::move(work),
       done = std::move(done)]() mutable -> boost::asio::awaitable<void> {
        std::exception_ptr error;
        try {
          co_await work(*engine);
        } catch (...) {
          error = std::current_exception();
        }
        main([done, error] { done(error); });
      },
      "interface", "An engine change for the interface failed");
}

}  // namespace parlorix::EngineCalls
