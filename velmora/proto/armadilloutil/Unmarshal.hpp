#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

#include "velmora/util/Error.hpp"
#include "waCommon/WACommon.pb.h"

namespace velmora::proto::armadilloutil {

// A sub-protocol whose version is not the one its reader expects. Errors
// built on it wrap it, so errors.Is-style checks find it through them.
inline const Error ErrUnsupportedVersion{"unsupported subprotocol version"};

// The name under which a version mismatch names the target type: an
// asterisk, the folder of the type's schema file, a point and the type's name
// ("*waMsgApplication.MessageApplication").
std::string TargetTypeName(const google::protobuf::Descriptor* type);

// Decodes the payload of msg (which may be null) into into after checking
// that the sub-protocol's version (0 when msg or its version is absent) is
// expected. A mismatch throws an Error wrapping ErrUnsupportedVersion and
// leaves into unchanged; a decoding failure throws as Unmarshal of Codec.hpp
// does. An absent payload decodes as empty bytes.
void UnmarshalInto(google::protobuf::Message& into, const WACommon::SubProtocol* msg,
                   std::int32_t expected);

// UnmarshalInto for a target of a known type; returns into itself.
template <class T>
T& Unmarshal(T& into, const WACommon::SubProtocol* msg, std::int32_t expected) {
  UnmarshalInto(into, msg, expected);
  return into;
}

}  // namespace velmora::proto::armadilloutil
