#include "velmora/proto/Codec.hpp"

#include <limits>

#include "velmora/util/Error.hpp"

namespace velmora::proto {

namespace {

[[noreturn]] void throwMissing(const google::protobuf::Message& message) {
  throw Error("proto: required field not set in " + message.GetTypeName() + ": " +
              message.InitializationErrorString());
}

}  // namespace

std::string Marshal(const google::protobuf::Message& message) {
  if (!message.IsInitialized()) throwMissing(message);
  std::string out;
  if (!message.SerializePartialToString(&out)) {
    throw Error("proto: cannot encode " + message.GetTypeName() + ": message too large");
  }
  return out;
}

void Unmarshal(std::string_view data, google::protobuf::Message& into) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw Error("proto: cannot parse " + into.GetTypeName() + ": input too large");
  }
  if (!into.ParsePartialFromArray(data.data(), static_cast<int>(data.size()))) {
    throw Error("proto: cannot parse invalid wire-format data into " + into.GetTypeName());
  }
  if (!into.IsInitialized()) throwMissing(into);
}

}  // namespace velmora::proto
