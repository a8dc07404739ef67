#include "XPCVelmora/VelmoraEnvelope.hpp"

#include "ParlorixRecords/Wire.hpp"
#include "XPCVelmora/VelmoraError.hpp"

namespace parlorix {

Bytes VelmoraEnvelope::result(std::span<const std::uint8_t> reply) {
  hublet::JSON json = hublet::JSON::parse(reply);
  // Our reader accepts a bare value at the top level; a reply never is one,
  // so it is refused as unreadable JSON rather than as an odd envelope.
  if (json.kind() != hublet::JSON::Kind::object && json.kind() != hublet::JSON::Kind::array) {
    throw hublet::JSONParseError(0, "a reply must be a JSON object, not a bare value");
  }
  if (!json.objectValue())
    throw VelmoraError("decoding", "The WhatsApp service sent an unreadable reply.");
  // Read as far as it goes: an "error" that is not an object is passed
  // over, and a code or message that is not text has its stand-in.
  const auto envelope = fromJSONForgiving<Wire::Reply>(json);
  if (envelope.error) {
    const Wire::Failure& error = *envelope.error;
    throw VelmoraError(error.code.value_or("failed"),
                       error.message.value_or("The WhatsApp service reported an error."));
  }
  std::string text = envelope.result ? envelope.result->stringified(0) : "null";
  return Bytes(text.begin(), text.end());
}

}  // namespace parlorix
