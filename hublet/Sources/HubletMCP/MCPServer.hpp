// Answers MCP JSON-RPC lines for an engine reached through EngineClient. It
// owns no input or output: a transport hands it each line and writes what it
// returns. All state lives on the server's strand.
#pragma once

#include "HubletMCP/Catalogue.hpp"
#include "HubletMCP/EngineClient.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hublet {

class MCPServer {
 public:
  MCPServer(std::shared_ptr<EngineClient> engine, std::string name, std::string version,
            boost::asio::any_io_executor executor);

  // True once initialised with at least one subscription.
  boost::asio::awaitable<bool> hasSubscriptions();
  // The reply to one line (without its line feed), or nothing. Never fails.
  boost::asio::awaitable<std::optional<JSON>> handle(std::string line);
  // The resource-updated notifications due now, for subscribed uris only.
  boost::asio::awaitable<std::vector<JSON>> flushNotifications();

 private:
  boost::asio::awaitable<std::optional<JSON>> handleHere(std::string line);
  boost::asio::awaitable<std::vector<JSON>> flushHere();
  boost::asio::awaitable<bool> subscriptionsHere();

  boost::asio::awaitable<JSON> handleInitialize(JSON id, JSONObject params);
  boost::asio::awaitable<JSON> listing(JSON id, std::string key);
  boost::asio::awaitable<JSON> callTool(JSON id, JSONObject params);
  boost::asio::awaitable<JSON> readResource(JSON id, JSONObject params);
  boost::asio::awaitable<JSON> getPrompt(JSON id, JSONObject params);
  // Fetches and caches the catalogue when none is cached; throws on failure.
  boost::asio::awaitable<void> fetchCatalogue();

  std::shared_ptr<EngineClient> engine_;
  std::optional<Catalogue> catalogue_;
  std::set<std::string> subscribed_;
  bool initialised_ = false;
  std::string name_;
  std::string version_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
};

// The reply shapes and image helpers, shared with tests.
JSON mcpReply(const JSON& id, JSON result);
JSON mcpReply(const JSON& id, int code, const std::string& message);
std::optional<std::pair<std::string, std::string>> imageIn(const JSON& envelope);
JSON strippingImage(const JSON& envelope);
JSON content(const std::string& text, bool isError,
             const std::optional<std::pair<std::string, std::string>>& image);

}  // namespace hublet
