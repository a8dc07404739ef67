#pragma once

#include "velmora/binary/Node.hpp"

namespace velmora::binary {

// The frame body of a node: the flag byte 0 (never compressed) and the
// node's binary form. Encoding a valid node never fails; a list of more than
// 65,535 items, which the protocol cannot express, throws velmora::Error.
Bytes Marshal(const Node& node);

}  // namespace velmora::binary
