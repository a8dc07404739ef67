#include "velmora/proto/armadilloutil/Unmarshal.hpp"

#include <algorithm>

#include "velmora/proto/Codec.hpp"

namespace velmora::proto::armadilloutil {

std::string TargetTypeName(const google::protobuf::Descriptor* type) {
  const std::string& path = type->file()->name();
  const std::string folder = path.substr(0, path.find('/'));
  std::string name = type->full_name();
  const std::string& package = type->file()->package();
  if (!package.empty()) name.erase(0, package.size() + 1);
  // Nested types are joined with underscores in the type's name.
  std::replace(name.begin(), name.end(), '.', '_');
  return "*" + folder + "." + name;
}

void UnmarshalInto(google::protobuf::Message& into, const WACommon::SubProtocol* msg,
                   std::int32_t expected) {
  const std::int32_t version = msg != nullptr ? msg->version() : 0;
  if (version != expected) {
    throw Error(ErrUnsupportedVersion.text() + " " + std::to_string(version) + " in " +
                    TargetTypeName(into.GetDescriptor()) + " (expected " +
                    std::to_string(expected) + ")",
                std::make_exception_ptr(ErrUnsupportedVersion));
  }
  proto::Unmarshal(msg != nullptr ? std::string_view(msg->payload()) : std::string_view(), into);
}

}  // namespace velmora::proto::armadilloutil
