/*
 * Answers MCP requests in two forms of the protocol. Dispatch turns a parsed request into a Step,
 * which holds either the finished reply (or none, for a notification) or a tool call still to run;
 * answer then wraps the envelope that the call gave. HandleParsedHere runs the call through a
 * coroutine that may suspend, while handleNow follows the same path without suspending when the
 * engine can do so. A request that names a protocol version in its _meta, or asks for
 * server/discover, goes to modern, whose results pass through complete. The client name learned
 * along the way stays in clientName_ and goes with later tool calls.
 */
#include "ParlorixMCP/MCPSession.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ParlorixCore/Guide.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixPlatform/async/StrandHop.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

constexpr std::string_view guideURI = "parlorix://guide";
constexpr std::string_view protocolVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view clientInfoKey = "io.modelcontextprotocol/clientInfo";
constexpr std::int32_t maxClientNameLength = 60;

// Gives null alike for a null value, a missing member and a member that is not a string. The
// string belongs to the value, so use it before the value is moved or changed.
const std::string* stringMember(const JSON* value, std::string_view key) {
  const JSON* member = value ? (*value)[key] : nullptr;
  return member ? member->stringValue() : nullptr;
}

// The first 60 user-perceived characters (grapheme clusters), so that an
// emoji or an accented letter is never cut in half.
std::string shortened(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  // The iterator refers to this string instead of copying it, so it must stay alive and unchanged
  // while boundaries are read.
  graphemes->setText(unicode);
  std::int32_t end = graphemes->first();
  // Each step moves one character on. With 59 characters the 60th step finds DONE and the text is
  // returned whole; with 60, end reaches the length and it is whole again; with 61 it is cut after
  // the 60th.
  for (std::int32_t i = 0; i < maxClientNameLength; ++i) {
    std::int32_t next = graphemes->next();
    if (next == icu::BreakIterator::DONE) return text;
    end = next;
  }
  // Boundaries count UTF-16 units, so they are compared with the converted string's length and not
  // with the byte size of the text.
  if (end >= unicode.length()) return text;
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

// Every version this server speaks, the newer form's first.
JSON supportedVersions() {
  JSON::Array versions;
  for (auto version : MCPSession::modernVersions)
    versions.emplace_back(version);
  for (auto version : MCPSession::protocolVersions)
    versions.emplace_back(version);
  return JSON(std::move(versions));
}

template <class List>
bool contains(const List& list, std::string_view value) {
  for (std::string_view entry : list)
    if (entry == value) return true;
  return false;
}

JSON guideEntry() {
  return JSON::object(
      {{"uri", guideURI},
       {"name", "Parlorix guide"},
       {"mimeType", "text/plain"},
       {"description",
        "How Parlorix works for an agent: handles, refs, reach, approvals and the envelope."}});
}

// The resources/read result for the guide's exact URI, else nothing.
std::optional<JSON> guideContents(std::string_view uri) {
  if (uri != guideURI) return std::nullopt;
  JSON entry = JSON::object({{"uri", uri}, {"mimeType", "text/plain"}, {"text", Guide::text()}});
  return JSON::object({{"contents", JSON::array({std::move(entry)})}});
}

// A missing or non-string uri becomes an empty view, which does not match the guide and so ends as
// an unknown resource. The view points into params.
std::string_view uriOf(const JSON& params) {
  const std::string* uri = stringMember(&params, "uri");
  return uri ? std::string_view(*uri) : std::string_view();
}

// A result of the newer form: marked complete, signed with the server's
// information and, when it may be cached, given its lifetime.
JSON complete(const JSON& result, bool cacheable) {
  // Works on a copy; a result that is not an object starts from an empty one.
  const JSONObject* own = result.objectValue();
  JSONObject object = own ? *own : JSONObject();
  object.set("resultType", "complete");
  const JSON* ownMeta = object.get("_meta");
  // Members already in the result's _meta are kept; only the server information is set on top.
  JSONObject meta = ownMeta && ownMeta->objectValue() ? *ownMeta->objectValue() : JSONObject();
  meta.set("io.modelcontextprotocol/serverInfo", MCPSession::serverInfo());
  object.set("_meta", JSON(std::move(meta)));
  if (cacheable) {
    // 300000 ms lets the client reuse the result for five minutes.
    object.set("ttlMs", 300000);
    object.set("cacheScope", "private");
  }
  return JSON(std::move(object));
}

}  // namespace

MCPSession::MCPSession(asio::any_io_executor executor, Engine engine,
                       std::optional<std::string> clientName)
    : strand_(asio::make_strand(std::move(executor))),
      engine_(std::move(engine)),
      clientName_(std::move(clientName)) {}

// Runs on a strand the caller already has, so this session's work is serialized with whatever else
// uses that strand.
MCPSession::MCPSession(asio::strand<asio::any_io_executor> strand, Engine engine,
                       std::optional<std::string> clientName)
    : strand_(std::move(strand)), engine_(std::move(engine)), clientName_(std::move(clientName)) {}

JSON MCPSession::serverInfo() {
  return JSON::object(
      {{"name", "parlorix"}, {"title", "Parlorix"}, {"version", ParlorixVersion::string}});
}

namespace {

// The tools/call result of an envelope's JSON: its text as the content, the
// rest as the structured content.
JSON resultOf(JSON json, bool ok) {
  JSONObject* object = json.objectValue();
  JSONObject structured = object ? std::move(*object) : JSONObject();
  // The envelope's JSON carries its text: taken from there rather than
  // written a second time.
  const JSON* written = structured.get("text");
  // Copied out before the remove below, because written points into structured.
  std::string shown = written && written->stringValue() ? *written->stringValue() : std::string();
  structured.remove("text");
  // Built member by member: a list of pairs would copy every value, the
  // whole structured form included, since its members cannot be moved from.
  JSONObject text;
  text.set("type", "text");
  text.set("text", std::move(shown));
  JSON::Array shownContent;
  shownContent.emplace_back(std::move(text));
  JSONObject answer;
  answer.set("content", JSON(std::move(shownContent)));
  answer.set("structuredContent", JSON(std::move(structured)));
  answer.set("isError", !ok);
  return JSON(std::move(answer));
}

}  // namespace

JSON MCPSession::content(const Envelope& envelope) {
  return resultOf(envelope.json(), envelope.ok);
}

JSON MCPSession::content(Envelope&& envelope) {
  // Read first, since the next line gives the envelope away.
  const bool ok = envelope.ok;
  return resultOf(std::move(envelope).json(), ok);
}

std::string MCPSession::result(const JSON& id, JSON result) {
  // The result is moved in, not copied (see content()).
  JSONObject reply;
  reply.set("jsonrpc", "2.0");
  reply.set("id", id);
  reply.set("result", std::move(result));
  return JSON(std::move(reply)).stringified(0);
}

std::string MCPSession::error(const JSON& id, std::int64_t code, std::string_view message) {
  JSON failure = JSON::object({{"code", code}, {"message", message}});
  return JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(failure)}})
      .stringified(0);
}

// A title that is a string wins over name, and it is final: if it comes out empty, name is not
// tried and there is no client name.
std::optional<std::string> MCPSession::name(const JSON* clientInfo) {
  const std::string* text = stringMember(clientInfo, "title");
  if (!text) text = stringMember(clientInfo, "name");
  if (!text) return std::nullopt;
  std::string line = Envelope::oneLine(*text);
  if (line.empty()) return std::nullopt;
  return shortened(line);
}

std::string MCPSession::read(const JSON& id, std::string_view uri, std::int64_t notFound) {
  if (auto contents = guideContents(uri)) return result(id, std::move(*contents));
  return error(id, notFound, "Unknown resource");
}

// Client information without a usable name leaves the earlier name in place.
void MCPSession::learnName(const JSON* clientInfo) {
  if (auto learned = name(clientInfo)) clientName_ = std::move(learned);
}

// The hop brings the work onto strand_, which guards clientName_. HandleHere and handleParsedHere
// do not hop, so their caller must already be there. Requests may still interleave where a tool
// call suspends.
asio::awaitable<std::optional<std::string>> MCPSession::handle(std::string line) {
  co_return co_await hop(strand_, handleHere(std::move(line)));
}

asio::awaitable<std::optional<std::string>> MCPSession::handleHere(std::string line) {
  std::optional<JSON> request;
  try {
    request = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    // No id could be read from the line, so the error carries a null one.
    co_return error(nullptr, parseError, "Parse error");
  }
  // Kept outside the try, so that a JSONParseError thrown while the request is handled is not
  // answered as a bad line.
  co_return co_await handleParsedHere(std::move(*request));
}

asio::awaitable<std::optional<std::string>> MCPSession::handleParsedHere(JSON request) {
  Step step = dispatch(std::move(request));
  if (!step.call) co_return std::move(step.reply);
  ToolCall& call = *step.call;
  // Only the name and arguments are moved out; id and completed stay in the call for answer to
  // use.
  Envelope envelope =
      co_await engine_.call(std::move(call.name), std::move(call.arguments), clientName_);
  co_return answer(call, std::move(envelope));
}

// The outer optional tells whether the request was handled at all; the inner one is the reply
// line. An empty outer value means the caller must pass the still whole request to
// handleParsedHere. An empty inner value means it was handled and, as for a notification, nothing
// is to be sent.
std::optional<std::optional<std::string>> MCPSession::handleNow(JSON& request) {
  if (!engine_.callNow || !engine_.answersNow) return std::nullopt;
  // Only looked at: the request stays whole for handleParsedHere when its
  // tool would wait.
  if (const std::string* tool = toolOf(request); tool && !engine_.answersNow(*tool))
    return std::nullopt;
  // From here the request is used up, so every return below must hold an outer value.
  Step step = dispatch(std::move(request));
  if (!step.call)
    return std::optional<std::optional<std::string>>(std::in_place, std::move(step.reply));
  ToolCall& call = *step.call;
  Envelope envelope = engine_.callNow(std::move(call.name), std::move(call.arguments), clientName_);
  return answer(call, std::move(envelope));
}

// Null means that dispatch will not produce a tool call, because it asks for the same things: an
// id, the method tools/call and a string name. HandleNow relies on this, so a change to one must
// be made in the other.
const std::string* MCPSession::toolOf(const JSON& request) {
  const JSONObject* object = request.objectValue();
  if (!object || !object->get("id")) return nullptr;
  const std::string* method = stringMember(&request, "method");
  if (!method || *method != "tools/call") return nullptr;
  return stringMember(object->get("params"), "name");
}

MCPSession::Step MCPSession::reply(std::optional<std::string> line) {
  Step step;
  step.reply = std::move(line);
  return step;
}

MCPSession::Step MCPSession::dispatch(JSON request) {
  // Anything but an object, such as an array, leaves all three pointers null and is answered as
  // invalid with a null id. An object with id 7 and no method gets the same error with id 7.
  JSONObject* object = request.objectValue();
  const JSON* idMember = object ? object->get("id") : nullptr;
  const JSON* methodMember = object ? object->get("method") : nullptr;
  const std::string* methodText = methodMember ? methodMember->stringValue() : nullptr;
  if (!methodText)
    return reply(error(idMember ? *idMember : JSON(), invalidRequest, "Invalid request"));
  // A request without an id is a notification, whatever its method: nothing
  // runs and nothing is answered. An id that is null is still an id.
  if (!idMember) return reply(std::nullopt);

  // Copied because the pointers lead into the request, while these values are needed for every
  // reply below.
  const JSON id = *idMember;
  const std::string method = *methodText;
  // The request is this call's own: its params are moved out, not copied.
  JSON* paramsMember = object->get("params");
  JSON params = paramsMember ? std::move(*paramsMember) : JSON(JSONObject());

  // Tested before any method, so the version key decides the form. An initialize that carries it
  // goes to modern, which has no such method and answers method not found.
  if (const std::string* version = stringMember(params["_meta"], protocolVersionKey))
    return modern(id, method, params, *version);
  if (method == "server/discover")
    return modern(id, method, params, std::string(modernVersions[0]));

  if (method == "initialize") {
    const std::string* requested = stringMember(&params, "protocolVersion");
    // A missing or unknown version is not refused: the client is offered the first of
    // protocolVersions instead. Modern, by contrast, answers an unknown version with an error.
    std::string_view chosen = protocolVersions[0];
    if (requested && contains(protocolVersions, *requested)) chosen = *requested;
    learnName(params["clientInfo"]);
    JSON capabilities =
        JSON::object({{"tools", JSON::object({{"listChanged", true}})},
                      {"resources", JSON::object({{"subscribe", false}, {"listChanged", false}})}});
    return reply(result(id, JSON::object({{"protocolVersion", chosen},
                                          {"capabilities", std::move(capabilities)},
                                          {"serverInfo", serverInfo()},
                                          {"instructions", Guide::instructions()}})));
  }
  // A log level is accepted but not stored; the reply is the same empty result as for ping.
  if (method == "ping" || method == "logging/setLevel") return reply(result(id, JSONObject()));
  if (method == "tools/list") return reply(result(id, JSON::object({{"tools", engine_.tools()}})));
  if (method == "tools/call") return callTool(id, params, false);
  if (method == "resources/list")
    return reply(result(id, JSON::object({{"resources", JSON::array({guideEntry()})}})));
  if (method == "resources/templates/list")
    return reply(result(id, JSON::object({{"resourceTemplates", JSON::Array()}})));
  if (method == "resources/read") return reply(read(id, uriOf(params), resourceNotFound));
  if (method == "prompts/list")
    return reply(result(id, JSON::object({{"prompts", JSON::Array()}})));
  return reply(error(id, methodNotFound, "Method not found: " + method));
}

// Only readies the call; the caller runs it, waiting or not. The Step owns its id, name and
// arguments because params ends with dispatch. Missing arguments become an empty object.
MCPSession::Step MCPSession::callTool(const JSON& id, JSON& params, bool completed) {
  const std::string* name = stringMember(&params, "name");
  if (!name) return reply(error(id, invalidParams, "tools/call needs a name"));
  JSONObject* members = params.objectValue();
  JSON* argumentsMember = members ? members->get("arguments") : nullptr;
  Step step;
  step.call.emplace(ToolCall{
      id, *name, argumentsMember ? std::move(*argumentsMember) : JSON(JSONObject()), completed});
  return step;
}

std::string MCPSession::answer(const ToolCall& call, Envelope envelope) {
  // The older form can be written straight to text. The newer one needs members added to the
  // result, so it is built as JSON first, and without a cache lifetime.
  if (!call.completed) return toolReply(call.id, std::move(envelope));
  return result(call.id, complete(content(std::move(envelope)), false));
}

std::string MCPSession::toolReply(const JSON& id, Envelope&& envelope) {
  // Written straight from the envelope's JSON: the same bytes as
  // result(id, content(envelope)), without the four objects and the array
  // around the structured form that were built, moved into one another and
  // walked once more only to be written. Every tool call's answer passes
  // here, on the path from its line to its answer.
  const bool ok = envelope.ok;
  JSON json = std::move(envelope).json();
  JSONObject* structured = json.objectValue();
  const JSON* written = structured ? structured->get("text") : nullptr;
  const std::string* shown = written ? written->stringValue() : nullptr;
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id.stringified(0);
  line += R"(,"result":{"content":[{"type":"text","text":)";
  // Must come before the remove below, since shown points into structured. An envelope without
  // text is written as an empty string.
  JSON::quote(shown ? std::string_view(*shown) : std::string_view(), line);
  line += R"(}],"structuredContent":)";
  if (structured) {
    structured->remove("text");
    // Structured points into json, so the text removed above is gone from what is written here.
    line += json.stringified(0);
  } else {
    line += "{}";
  }
  // The first closing brace ends the result, the second the whole reply. A member added in
  // resultOf must be added here too, or the two forms drift apart.
  line += ok ? R"(,"isError":false}})" : R"(,"isError":true}})";
  return line;
}

MCPSession::Step MCPSession::modern(const JSON& id, const std::string& method, JSON& params,
                                    const std::string& version) {
  if (!contains(modernVersions, version)) {
    // Sends the supported versions along with the refused one, so that the client can choose
    // another and ask again.
    JSON data = JSON::object({{"supported", supportedVersions()}, {"requested", version}});
    JSON failure = JSON::object({{"code", unsupportedVersion},
                                 {"message", "Unsupported protocol version"},
                                 {"data", std::move(data)}});
    return reply(JSON::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(failure)}})
                     .stringified(0));
  }
  const JSON* meta = params["_meta"];
  // This form has no initialize, so the name is taken from each request's own _meta, and only once
  // its version is accepted.
  learnName(meta ? (*meta)[clientInfoKey] : nullptr);

  if (method == "server/discover") {
    JSON capabilities = JSON::object({{"tools", JSONObject()}, {"resources", JSONObject()}});
    JSON discovered = JSON::object({{"supportedVersions", supportedVersions()},
                                    {"capabilities", std::move(capabilities)},
                                    {"instructions", Guide::instructions()}});
    // The server information is not set here because complete adds it to _meta.
    return reply(result(id, complete(discovered, true)));
  }
  if (method == "tools/list")
    return reply(result(id, complete(JSON::object({{"tools", engine_.tools()}}), true)));
  if (method == "tools/call") return callTool(id, params, true);
  if (method == "resources/list")
    return reply(
        result(id, complete(JSON::object({{"resources", JSON::array({guideEntry()})}}), true)));
  if (method == "resources/templates/list")
    return reply(result(id, complete(JSON::object({{"resourceTemplates", JSON::Array()}}), true)));
  if (method == "resources/read") {
    auto contents = guideContents(uriOf(params));
    // An unknown resource is reported as invalidParams in this form, where the older one uses
    // resourceNotFound.
    if (!contents) return reply(error(id, invalidParams, "Unknown resource"));
    return reply(result(id, complete(*contents, false)));
  }
  if (method == "prompts/list")
    return reply(result(id, complete(JSON::object({{"prompts", JSON::Array()}}), true)));
  if (method == "ping") return reply(result(id, complete(JSONObject(), false)));
  return reply(error(id, methodNotFound, "Method not found: " + method));
}

}  // namespace parlorix
