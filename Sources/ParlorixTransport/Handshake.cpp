/*
 * Builds and reads the single-line JSON messages that open a bridge connection, and extracts a
 * display name for the client from an MCP request line. Each message is an object whose "parlorix"
 * member says which kind it is; the builders write it and parse() picks the variant by it. The
 * readers report a line that does not parse as no value instead of throwing. No state is kept
 * between calls.
 */
#include "ParlorixTransport/Handshake.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Version.hpp"

namespace parlorix::Handshake {
namespace {

using hublet::JSON;
using hublet::JSONObject;

constexpr std::int32_t maxClientNameLength = 60;

std::string stringOr(const JSON& object, std::string_view key, std::string fallback) {
  const JSON* member = object[key];
  const std::string* text = member ? member->stringValue() : nullptr;
  return text ? *text : std::move(fallback);
}

// The first 60 grapheme clusters.
std::string shortened(const std::string& text) {
  // Where ICU gives no iterator, the text comes back uncut, so the length limit does not hold
  // then.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  graphemes->setText(unicode);
  std::int32_t end = graphemes->first();
  for (std::int32_t i = 0; i < maxClientNameLength && end != icu::BreakIterator::DONE; ++i)
    end = graphemes->next();
  // The iterator runs out when the text has fewer than 60 clusters: with 59, the 60th next() gives
  // DONE and the text returns whole. With exactly 60, end is the text's length and the cut keeps
  // everything.
  if (end == icu::BreakIterator::DONE) return text;
  std::string out;
  // The boundary counts UTF-16 units, so it is applied to the UnicodeString and not to the UTF-8
  // bytes.
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

}  // namespace

std::string hello(std::string_view version, std::string_view client,
                  std::optional<std::string_view> role) {
  JSONObject object{{"parlorix", "hello"}, {"version", version}, {"client", client}};
  if (role) object.set("role", *role);
  return JSON(std::move(object)).stringified(0);
}

std::string welcome() {
  return JSON::object({{"parlorix", "welcome"}, {"version", ParlorixVersion::string}})
      .stringified(0);
}

std::string refused(std::string_view code, std::string_view error, std::string_view hint) {
  return JSON::object({{"parlorix", "refused"}, {"code", code}, {"error", error}, {"hint", hint}})
      .stringified(0);
}

std::string refused(const ParlorixError& error) {
  return refused(rawValue(error.code()), error.message(), error.hint());
}

std::optional<Message> parse(std::string_view line) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return std::nullopt;
  }
  const JSON* kindMember = value["parlorix"];
  const std::string* kind = kindMember ? kindMember->stringValue() : nullptr;
  if (!kind) return std::nullopt;
  if (*kind == "hello") {
    // A role that is missing or not a string leaves this empty; the hello is still accepted.
    std::optional<std::string> role;
    if (const JSON* member = value["role"]; member && member->stringValue())
      role = *member->stringValue();
    return Hello{stringOr(value, "version", ""), stringOr(value, "client", "unknown client"),
                 std::move(role)};
  }
  if (*kind == "welcome") return Welcome{stringOr(value, "version", "")};
  if (*kind == "refused")
    return Refused{stringOr(value, "code", ""), stringOr(value, "error", ""),
                   stringOr(value, "hint", "")};
  return std::nullopt;
}

std::optional<std::string> clientName(std::string_view line) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return std::nullopt;
  }
  const JSON* method = value["method"];
  const bool initialize = method && method->stringValue() && *method->stringValue() == "initialize";
  const JSON* info = value["params"];
  if (info && !initialize) info = (*info)["_meta"];
  // For initialize the path is params, clientInfo; for any other method it is params, _meta and
  // then the namespaced key. Any missing step ends in no name.
  if (info) info = (*info)[initialize ? "clientInfo" : "io.modelcontextprotocol/clientInfo"];
  if (!info) return std::nullopt;
  const JSON* name = (*info)["name"];
  if (!name || !name->stringValue()) return std::nullopt;
  std::string text = *name->stringValue();
  if (const JSON* version = (*info)["version"]; version && version->stringValue())
    text += " " + *version->stringValue();
  // Made one line before cutting, so the limit applies to the name and version together as they
  // will be shown.
  return shortened(Envelope::oneLine(text));
}

}  // namespace parlorix::Handshake
