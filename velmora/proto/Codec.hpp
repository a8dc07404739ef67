#pragma once

#include <google/protobuf/message.h>

#include <string>
#include <string_view>

namespace velmora::proto {

// Encodes message in the binary encoding: known fields in field-number order,
// then the unknown fields it was decoded with. Throws velmora::Error when a
// required field is absent, in every build type (the runtime only checks
// this in debug builds).
std::string Marshal(const google::protobuf::Message& message);

// Decodes data into into, which is cleared first. Throws velmora::Error on
// bytes that are not a well-formed encoding and when a required field is
// absent; into may then hold part of the data and must not be used.
void Unmarshal(std::string_view data, google::protobuf::Message& into);

}  // namespace velmora::proto
