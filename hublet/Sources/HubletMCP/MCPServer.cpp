/*
 * Answers MCP requests, one JSON-RPC line at a time, by passing the work to an EngineClient and
 * wrapping what it returns. Each public coroutine spawns a private counterpart on strand_, where
 * the catalogue, the subscriptions and the initialised flag are read and changed. The strand is
 * free while a coroutine waits for the engine, so another request may run in between. The
 * catalogue is fetched when first needed and then kept. Notifications are sent only after
 * initialize has been handled, and only for subscribed uris.
 */
#include "HubletMCP/MCPServer.hpp"

#include "HubletMCP/MCP.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace hublet {

namespace asio = boost::asio;

JSON mcpReply(const JSON& id, JSON result) {
  return JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// The failure form carries "error" in place of "result". The id is repeated as given; handleHere
// passes a null one when the line could not be read as a request.
JSON mcpReply(const JSON& id, int code, const std::string& message) {
  return JSON::object({{"jsonrpc", "2.0"},
                       {"id", id},
                       {"error", JSON::object({{"code", code}, {"message", message}})}});
}

// An image is recognised by a string "data" and a "mimeType" starting with "image/", both inside
// the envelope's own "data". The pair holds the base64 text first and the type second, as copies
// that do not depend on the envelope.
std::optional<std::pair<std::string, std::string>> imageIn(const JSON& envelope) {
  const JSON* data = envelope["data"];
  if (!data) return std::nullopt;
  const JSON* bytes = (*data)["data"];
  const JSON* type = (*data)["mimeType"];
  if (!bytes || !bytes->stringValue() || !type || !type->stringValue() ||
      !type->stringValue()->starts_with("image/")) {
    return std::nullopt;
  }
  return std::pair(*bytes->stringValue(), *type->stringValue());
}

// Replaces the base64 text with a short size note, so that the text part of a tool result does not
// repeat the image sent beside it. An envelope without an image comes back unchanged.
JSON strippingImage(const JSON& envelope) {
  const JSON* data = envelope["data"];
  if (!data || !data->objectValue() || !imageIn(envelope)) return envelope;
  std::string size;
  // A byte count supplied by the engine is preferred; otherwise the size is worked out from the
  // base64 text, which imageIn has already shown to be a string.
  if (const JSON* bytes = (*data)["bytes"]; bytes && bytes->numberValue()) {
    size = JS::string(*bytes->numberValue());
  } else {
    const std::string& base64 = *(*data)["data"]->stringValue();
    long long padding = 0;
    for (auto at = base64.rbegin(); at != base64.rend() && *at == '='; ++at)
      ++padding;
    // Four base64 characters carry three bytes, less one for each trailing "=". For "aGVsbG8="
    // that is 8 / 4 * 3 - 1 = 5 bytes.
    size = std::to_string(static_cast<long long>(base64.size() / 4 * 3) - padding);
  }
  JSON copy = envelope;
  JSONObject inner = *data->objectValue();
  inner.set("data", "<" + size + " bytes, returned as an image>");
  copy.objectValue()->set("data", JSON(std::move(inner)));
  return copy;
}

JSON content(const std::string& text, bool isError,
             const std::optional<std::pair<std::string, std::string>>& image) {
  JSON::Array items;
  items.push_back(JSON::object({{"type", "text"}, {"text", text}}));
  if (image) {
    items.push_back(
        JSON::object({{"type", "image"}, {"data", image->first}, {"mimeType", image->second}}));
  }
  return JSON::object({{"content", JSON(std::move(items))}, {"isError", isError}});
}

namespace {

// A string is passed on as it is, without quotes or escapes; any other value becomes JSON indented
// by two.
std::string textOf(const JSON& value) {
  if (const std::string* text = value.stringValue()) return *text;
  return value.stringified(2);
}

// An exception_ptr can be examined only by throwing it again, hence the rethrow inside a try.
std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

MCPServer::MCPServer(std::shared_ptr<EngineClient> engine, std::string name, std::string version,
                     asio::any_io_executor executor)
    : engine_(std::move(engine)),
      name_(std::move(name)),
      version_(std::move(version)),
      strand_(asio::make_strand(std::move(executor))) {}

// The body runs on strand_ and not on the caller's executor, so reading the flag and the
// subscriptions cannot overlap with a request that is changing them.
asio::awaitable<bool> MCPServer::hasSubscriptions() {
  co_return co_await asio::co_spawn(strand_, subscriptionsHere(), asio::use_awaitable);
}

asio::awaitable<std::optional<JSON>> MCPServer::handle(std::string line) {
  co_return co_await asio::co_spawn(strand_, handleHere(std::move(line)), asio::use_awaitable);
}

asio::awaitable<std::vector<JSON>> MCPServer::flushNotifications() {
  co_return co_await asio::co_spawn(strand_, flushHere(), asio::use_awaitable);
}

asio::awaitable<bool> MCPServer::subscriptionsHere() {
  co_return initialised_ && !subscribed_.empty();
}

asio::awaitable<void> MCPServer::fetchCatalogue() {
  // Only a successful fetch fills catalogue_. If the engine throws, it stays empty and the next
  // caller tries again.
  if (catalogue_) co_return;
  JSON document = co_await engine_->catalogue();
  catalogue_.emplace(document);
}

asio::awaitable<std::optional<JSON>> MCPServer::handleHere(std::string line) {
  JSON message;
  try {
    message = JSON::parseOutside(line);
  } catch (const JSONParseError&) {
  }
  // After a parse error the message is still the default null, so unreadable text and valid JSON
  // that is not an object, such as [1], both end here.
  if (!message.objectValue()) co_return mcpReply(JSON(), -32700, "parse error");
  const JSON* methodValue = message["method"];
  // An object without a string method gets no answer at all, not an error.
  if (!methodValue || !methodValue->stringValue()) co_return std::nullopt;
  std::string method = *methodValue->stringValue();
  JSONObject params;
  if (const JSON* value = message["params"]; value && value->objectValue()) {
    params = *value->objectValue();
  }
  diagnostic([&] { return "\u2190 " + method; });
  const JSON* idValue = message["id"];
  // A message without an id is a notification and gets no reply. Leaving before the dispatch also
  // means it has no effect: a resources/subscribe sent without an id subscribes to nothing.
  if (!idValue || idValue->isNull()) co_return std::nullopt;
  JSON id = *idValue;

  if (method == "initialize") co_return co_await handleInitialize(id, std::move(params));
  // A log level is acknowledged but not stored or applied here.
  if (method == "ping" || method == "logging/setLevel") co_return mcpReply(id, JSONObject());
  if (method == "tools/list") co_return co_await listing(id, "tools");
  if (method == "tools/call") co_return co_await callTool(id, std::move(params));
  if (method == "resources/list") co_return co_await listing(id, "resources");
  if (method == "resources/templates/list") {
    co_return mcpReply(id, JSON::object({{"resourceTemplates", JSON(JSON::Array{})}}));
  }
  if (method == "resources/read") co_return co_await readResource(id, std::move(params));
  if (method == "resources/subscribe" || method == "resources/unsubscribe") {
    // A missing or non-string uri changes nothing, yet the request still gets the same empty
    // result.
    if (const JSON* uri = params["uri"]; uri && uri->stringValue()) {
      if (method == "resources/subscribe") {
        subscribed_.insert(*uri->stringValue());
      } else {
        subscribed_.erase(*uri->stringValue());
      }
    }
    co_return mcpReply(id, JSONObject());
  }
  if (method == "prompts/list") co_return co_await listing(id, "prompts");
  if (method == "prompts/get") co_return co_await getPrompt(id, std::move(params));
  co_return mcpReply(id, -32601, "method '" + method + "' is not supported");
}

asio::awaitable<JSON> MCPServer::handleInitialize(JSON id, JSONObject params) {
  std::string requested;
  if (const JSON* value = params["protocolVersion"]; value && value->stringValue()) {
    requested = *value->stringValue();
  }
  // A known version is echoed and anything else gets the first in the list: "2024-11-05" is
  // returned as asked, while an unknown or missing version gives "2025-06-18".
  std::string version = MCP_PROTOCOL_VERSIONS[0];
  for (const char* known : MCP_PROTOCOL_VERSIONS) {
    if (requested == known) version = known;
  }
  // Set before the fetch, so notifications can flow even when the engine is slow or fails to
  // deliver its catalogue.
  initialised_ = true;
  try {
    co_await fetchCatalogue();
  } catch (...) {
    // The client may still list later; that retries the fetch.
  }
  JSON capabilities = JSON::object({
      {"tools", JSON::object({{"listChanged", false}})},
      {"resources", JSON::object({{"subscribe", true}, {"listChanged", false}})},
      {"prompts", JSON::object({{"listChanged", false}})},
      {"logging", JSONObject()},
  });
  // If the fetch failed or the catalogue names no server, the name and version given to the
  // constructor are used.
  JSON serverInfo = catalogue_ && catalogue_->server
                        ? *catalogue_->server
                        : JSON::object({{"name", name_}, {"version", version_}});
  co_return mcpReply(
      id, JSON::object({{"protocolVersion", version},
                        {"capabilities", std::move(capabilities)},
                        {"serverInfo", std::move(serverInfo)},
                        {"instructions", catalogue_ ? catalogue_->instructions : std::string()}}));
}

asio::awaitable<JSON> MCPServer::listing(JSON id, std::string key) {
  std::exception_ptr failure;
  try {
    co_await fetchCatalogue();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      // Rethrown to tell the two kinds of failure apart: an EngineError is reported with its hint,
      // anything else by its own text.
      std::rethrow_exception(failure);
    } catch (const EngineError& error) {
      diagnostic([&] { return "catalogue unavailable: " + error.error; });
      co_return mcpReply(id, -32603, error.sentence());
    } catch (...) {
      co_return mcpReply(id, -32603, describe(failure));
    }
  }
  // Any key other than "tools" and "resources" selects the prompts, so a new kind of list needs
  // its own branch here. The reference is copied from before the coroutine can suspend again, so a
  // catalogue replaced by another request cannot leave it dangling.
  const std::vector<JSON>& list = key == "tools"       ? catalogue_->tools
                                  : key == "resources" ? catalogue_->resources
                                                       : catalogue_->prompts;
  JSONObject result;
  result.set(key, JSON(JSON::Array(list)));
  co_return mcpReply(id, JSON(std::move(result)));
}

asio::awaitable<JSON> MCPServer::callTool(JSON id, JSONObject params) {
  // The pointer leads into params, which this coroutine holds by value, so it stays valid while
  // the engine is awaited.
  const JSON* name = params["name"];
  if (!name || !name->stringValue()) co_return mcpReply(id, -32602, "missing tool name");
  // EngineClient::call promises its implementations an object, so missing or other arguments
  // become an empty one.
  JSON arguments = JSONObject();
  if (const JSON* value = params["arguments"]; value && value->objectValue()) arguments = *value;
  std::optional<JSON> envelope;
  std::exception_ptr failure;
  try {
    envelope = co_await engine_->call(*name->stringValue(), std::move(arguments));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const EngineError& error) {
      // A failing tool is answered with an ordinary result marked isError, not a JSON-RPC error.
      // The latter is kept for a request without a tool name.
      co_return mcpReply(id, content(error.envelope().stringified(2), true, std::nullopt));
    } catch (...) {
      co_return mcpReply(id, content(describe(failure), true, std::nullopt));
    }
  }
  const JSON* ok = (*envelope)["ok"];
  // boolValue yields an optional, so its presence is tested before its value. Only a boolean false
  // marks an error; a missing "ok" or one of another kind counts as success.
  bool isError = ok && ok->boolValue() && !*ok->boolValue();
  // The image is taken from the untouched envelope, since the stripped copy holds only the size
  // note.
  co_return mcpReply(id, content(textOf(strippingImage(*envelope)), isError, imageIn(*envelope)));
}

asio::awaitable<JSON> MCPServer::readResource(JSON id, JSONObject params) {
  const JSON* uriValue = params["uri"];
  if (!uriValue || !uriValue->stringValue()) co_return mcpReply(id, -32602, "missing resource uri");
  std::string uri = *uriValue->stringValue();
  std::optional<JSON> value;
  std::exception_ptr failure;
  try {
    value = co_await engine_->read(uri);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const EngineError& error) {
      // Refusals by the engine use the invalid-params code, unlike other exceptions, which are
      // reported as internal errors.
      co_return mcpReply(id, -32602, error.sentence());
    } catch (...) {
      co_return mcpReply(id, -32603, describe(failure));
    }
  }
  std::string mimeType = "application/json";
  try {
    // The MIME type is a best effort: content already read is still returned if the catalogue
    // cannot be fetched, labelled with the default.
    co_await fetchCatalogue();
    mimeType = catalogue_->mimeType(uri);
  } catch (...) {
  }
  JSON::Array contents;
  contents.push_back(
      JSON::object({{"uri", uri}, {"mimeType", mimeType}, {"text", textOf(*value)}}));
  co_return mcpReply(id, JSON::object({{"contents", JSON(std::move(contents))}}));
}

asio::awaitable<JSON> MCPServer::getPrompt(JSON id, JSONObject params) {
  const JSON* name = params["name"];
  if (!name || !name->stringValue()) co_return mcpReply(id, -32602, "missing prompt name");
  JSONObject arguments;
  if (const JSON* value = params["arguments"]; value && value->objectValue()) {
    for (const auto& [key, entry] : value->objectValue()->pairs()) {
      // Prompt arguments must be strings, so other entries are dropped without an error:
      // {"a":"x","n":3} reaches the engine as {"a":"x"}.
      if (entry.stringValue()) arguments.set(key, entry);
    }
  }
  std::optional<JSON> answer;
  std::exception_ptr failure;
  try {
    answer = co_await engine_->prompt(*name->stringValue(), JSON(std::move(arguments)));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const EngineError& error) {
      co_return mcpReply(id, -32602, error.sentence());
    } catch (...) {
      co_return mcpReply(id, -32603, describe(failure));
    }
  }
  const JSON* text = (*answer)["text"];
  // Checked before use, because an answer without a string "text" cannot form a message; the
  // client gets an error instead.
  if (!text || !text->stringValue()) {
    co_return mcpReply(id, -32602,
                       "the prompt came back in a shape this server does not understand");
  }
  JSON::Array messages;
  messages.push_back(JSON::object(
      {{"role", "user"},
       {"content", JSON::object({{"type", "text"}, {"text", *text->stringValue()}})}}));
  co_return mcpReply(id, JSON::object({{"messages", JSON(std::move(messages))}}));
}

asio::awaitable<std::vector<JSON>> MCPServer::flushHere() {
  std::vector<JSON> notifications;
  // Returning before the drain leaves pending changes with the engine, to be collected once the
  // client has initialised.
  if (!initialised_) co_return notifications;
  std::vector<std::string> updates = co_await engine_->drainUpdates();
  std::set<std::string> sent;
  for (const auto& uri : updates) {
    // The insert reports false for a uri already seen in this batch. With only "a" subscribed, the
    // updates a, b, a give a single notification. Subscriptions are looked up after the drain, so
    // one added during the wait counts.
    if (!subscribed_.contains(uri) || !sent.insert(uri).second) continue;
    notifications.push_back(JSON::object({{"jsonrpc", "2.0"},
                                          {"method", "notifications/resources/updated"},
                                          {"params", JSON::object({{"uri", uri}})}}));
  }
  co_return notifications;
}

}  // namespace hublet
