// An engine whose answers a test sets, recording what it was asked.
#pragma once

#include "HubletMCP/EngineClient.hpp"
#include "HubletMCP/MCP.hpp"

#include <exception>
#include <functional>

namespace hublet::testing {

// Each answer is a function run at call time, so a test can swap it between requests or let it
// throw to play a failing engine.
struct FakeEngine : EngineClient {
  std::function<JSON()> catalogueAnswer = [] { return JSON(JSONObject()); };
  std::function<JSON(const std::string&, const JSON&)> callAnswer = [](auto&, auto&) {
    return JSON::object({{"ok", true}});
  };
  std::function<JSON(const std::string&)> readAnswer = [](auto&) { return JSON("text"); };
  std::function<JSON(const std::string&, const JSON&)> promptAnswer = [](auto&, auto&) {
    return JSON::object({{"text", "expanded"}});
  };
  // Handed out once: draining moves the list to the caller and leaves it empty.
  std::vector<std::string> updates;
  int catalogueCalls = 0;
  int drains = 0;
  // Filled by both tool calls and prompts in order of arrival, so back() belongs to the latest of
  // either.
  std::vector<JSON> arguments;

  boost::asio::awaitable<JSON> catalogue() override {
    // Counted before the answer runs, so a catalogue request that throws is counted too.
    ++catalogueCalls;
    co_return catalogueAnswer();
  }
  boost::asio::awaitable<JSON> call(std::string name, JSON args) override {
    arguments.push_back(args);
    co_return callAnswer(name, args);
  }
  boost::asio::awaitable<JSON> read(std::string uri) override { co_return readAnswer(uri); }
  boost::asio::awaitable<JSON> prompt(std::string name, JSON args) override {
    arguments.push_back(args);
    co_return promptAnswer(name, args);
  }
  boost::asio::awaitable<std::vector<std::string>> drainUpdates() override {
    ++drains;
    co_return std::exchange(updates, {});
  }
};

}  // namespace hublet::testing
