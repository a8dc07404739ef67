// Signal session and sender key records as the session database keeps them:
// JSON documents with a fixed key order, converted to and from the Signal
// layer's own serialized records. Public keys are kept without the key-type
// byte that the layer puts in front of them.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::store {

using SignalRecordBytes = std::vector<std::uint8_t>;

// Both directions throw velmora::Error when the input does not parse.
std::vector<std::uint8_t> SessionRecordToJSON(const SignalRecordBytes& record);
SignalRecordBytes SessionRecordFromJSON(const std::vector<std::uint8_t>& document);

std::vector<std::uint8_t> SenderKeyRecordToJSON(const SignalRecordBytes& record);
SignalRecordBytes SenderKeyRecordFromJSON(const std::vector<std::uint8_t>& document);

}  // namespace velmora::store
