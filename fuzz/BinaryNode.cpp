// The frame path of the WhatsApp connection: Unpack, then the binary node
// decoder. A node that decodes encodes again, and what that encodes to
// decodes again. The format reads some things more than one way (an empty
// child list, an AD JID agent byte outside the known domains), so the
// encoding is only asked to settle after one more pass, and a node tagged
// "0", which is written as an empty list, is left out of the round trip.
#include <cstdint>
#include <span>

#include "fuzz/Expect.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/binary/Encoder.hpp"

namespace {

using velmora::binary::Bytes;
using velmora::binary::Node;

bool holdsTagZero(const Node& node) {
  if (node.Tag == "0") return true;
  if (const auto* children = node.contentNodes())
    for (const auto& child : *children)
      if (holdsTagZero(child)) return true;
  return false;
}

// The frame body of the node that the frame body decodes to.
Bytes recoded(const Bytes& frame) {
  Node node;
  try {
    node = velmora::binary::Unmarshal(velmora::binary::Unpack(frame));
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"an encoded node does not decode");
  }
  return velmora::binary::Marshal(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Node node;
  try {
    node = velmora::binary::Unmarshal(velmora::binary::Unpack(std::span(data, size)));
  } catch (const std::exception&) {
    return 0;
  }
  if (holdsTagZero(node)) return 0;
  Bytes encoded;
  try {
    encoded = velmora::binary::Marshal(node);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"a decoded node does not encode");
  }
  const Bytes settled = recoded(encoded);
  FUZZ_EXPECT(recoded(settled) == settled);
  return 0;
}
