// The random padding inside every Signal-encrypted message: added before
// encryption, checked and taken off after decryption.
//
// Threading: plain functions, any thread.
#pragma once

#include <cstdint>

#include "velmora/binary/Node.hpp"

namespace velmora {

// One to fifteen bytes, each holding the count.
binary::Bytes padMessage(binary::Bytes plaintext);
// Version 3 (Messenger transports) carries its padding inside; others
// throw when the padding is not there.
binary::Bytes unpadMessage(binary::Bytes plaintext, std::int64_t version);
bool isValidPadding(const binary::Bytes& plaintext);

}  // namespace velmora
