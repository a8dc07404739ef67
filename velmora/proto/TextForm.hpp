#pragma once

#include <google/protobuf/message.h>

#include <string>

namespace velmora::proto {

// The one-line text form of a message for logs: fields by their schema names,
// enum values by their names (a number the enum does not list as the number),
// unknown fields by their numbers.
std::string TextForm(const google::protobuf::Message& message);

}  // namespace velmora::proto
