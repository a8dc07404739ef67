// The engine as the MCP server sees it. Failures should be EngineErrors: the
// server renders those as sentences or envelopes and any other error by its
// text.
#pragma once

#include "HubletJSON/JSON.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace hublet {

class EngineClient {
 public:
  virtual ~EngineClient() = default;

  // The catalogue document: "server", "instructions", "tools", "resources",
  // "prompts".
  virtual boost::asio::awaitable<JSON> catalogue() = 0;
  // The tool's result envelope; a refusal may be thrown or returned with
  // "ok" false. The arguments are always an object.
  virtual boost::asio::awaitable<JSON> call(std::string name, JSON arguments) = 0;
  // A string is the resource's text; any other value its content as JSON.
  virtual boost::asio::awaitable<JSON> read(std::string uri) = 0;
  // An object whose "text" is the expanded prompt; arguments are strings.
  virtual boost::asio::awaitable<JSON> prompt(std::string name, JSON arguments) = 0;
  // Uris of resources changed since the previous call, oldest first. Never
  // fails.
  virtual boost::asio::awaitable<std::vector<std::string>> drainUpdates() = 0;
};

}  // namespace hublet
