/*
 * Carries failures of the WhatsApp service as a code with a message, and opens the reply envelope
 * in which results arrive. An error object in the reply becomes a thrown WireError; otherwise the
 * result goes back to the caller as JSON bytes.
 */
#include "ParlorixCore/WireError.hpp"

namespace parlorix {

WireError::WireError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)) {
  description_ = code_ + ": " + message_;
}

Bytes unwrapReply(std::span<const std::uint8_t> reply) {
  hublet::JSON json = hublet::JSON::parse(reply);
  const auto* object = json.objectValue();
  if (!object) throw WireError("decoding", "The WhatsApp service sent an unreadable reply.");
  // Only an object counts as an error, so "error": null falls through to the result.
  if (const auto* error = object->get("error"); error && error->objectValue()) {
    const auto* code = (*error)["code"];
    const auto* message = (*error)["message"];
    const std::string* codeText = code ? code->stringValue() : nullptr;
    const std::string* messageText = message ? message->stringValue() : nullptr;
    throw WireError(codeText ? *codeText : "failed",
                    messageText ? *messageText : "The WhatsApp service reported an error.");
  }
  const auto* result = object->get("result");
  // A reply without a result reads as the JSON value null, so the caller still gets bytes that
  // parse.
  std::string text = result ? result->stringified(0) : "null";
  return Bytes(text.begin(), text.end());
}

}  // namespace parlorix
