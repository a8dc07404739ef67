#include "XPCVelmora/VelmoraEnvelope.hpp"

#include "XPCVelmora/VelmoraError.hpp"

namespace parlorix {

Bytes VelmoraEnvelope::result(std::span<const std::uint8_t> reply) {
  hublet::JSON json = hublet::JSON::parse(reply);
  // Our reader accepts a bare value at the top level; a reply never is one,
  // so it is refused as unreadable JSON rather than as an odd envelope.
  if (json.kind() != hublet::JSON::Kind::object && json.kind() != hublet::JSON::Kind::array) {
    throw hublet::JSONParseError(0, "a reply must be a JSON object, not a bare value");
  }
  const auto* object = json.objectValue();
  if (!object) throw VelmoraError("decoding", "The WhatsApp service sent an unreadable reply.");
  if (const auto* error = object->get("error"); error && error->objectValue()) {
    const auto* code = (*error)["code"];
    const auto* message = (*error)["message"];
    const std::string* codeText = code ? code->stringValue() : nullptr;
    const std::string* messageText = message ? message->stringValue() : nullptr;
    throw VelmoraError(codeText ? *codeText : "failed",
                       messageText ? *messageText : "The WhatsApp service reported an error.");
  }
  const auto* result = object->get("result");
  std::string text = result ? result->stringified(0) : "null";
  return Bytes(text.begin(), text.end());
}

}  // namespace parlorix
