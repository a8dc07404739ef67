// The protobuf layer on the message types that arrive from the server and
// from other devices. The first byte picks the type; a message that decodes
// encodes to bytes that decode and encode to the same bytes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/Expect.hpp"
#include "velmora/proto/Codec.hpp"
#include "velmora/proto/Registry.hpp"

namespace {

// The order matters: the first byte modulo the 17 names is the index, so 20 picks entry 3,
// WAWebProtobufsE2E.Message. Adding, removing or moving a name changes what saved inputs are
// decoded as.
constexpr std::array incoming = {
    "WAWebProtobufsWa6.HandshakeMessage",
    "WACert.CertChain",
    "WACert.CertChain.NoiseCertificate.Details",
    "WAWebProtobufsE2E.Message",
    "WAWebProtobufsWeb.WebMessageInfo",
    "WAWebProtobufsHistorySync.HistorySync",
    "WAWebProtobufsServerSync.SyncdPatch",
    "WAWebProtobufsServerSync.SyncdSnapshot",
    "WAWebProtobufsServerSync.SyncdMutations",
    "WAWebProtobufSyncAction.SyncActionData",
    "WAAdv.ADVSignedDeviceIdentityHMAC",
    "WAAdv.ADVSignedDeviceIdentity",
    "WAAdv.ADVDeviceIdentity",
    "WAMsgTransport.MessageTransport",
    "WAMsgApplication.MessageApplication",
    "WAConsumerApplication.ConsumerApplication",
    "WAArmadilloApplication.Armadillo",
};

const google::protobuf::Message* prototype(std::uint8_t pick) {
  // Built once, on the first call, with registration ahead of the lookups by name. Later calls
  // only index the array.
  static const auto prototypes = [] {
    velmora::proto::RegisterAll();
    std::array<const google::protobuf::Message*, incoming.size()> out{};
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    for (std::size_t i = 0; i < incoming.size(); ++i) {
      const auto* type = pool->FindMessageTypeByName(incoming[i]);
      // A name the pool does not know stops the run at the first non-empty input, rather than
      // leaving a null prototype to be used later.
      if (!type) {
        std::fprintf(stderr, "no message type %s\n", incoming[i]);
        std::abort();
      }
      // The factory keeps ownership of the prototypes, so the array holds plain pointers that must
      // not be deleted.
      out[i] = factory->GetPrototype(type);
    }
    return out;
  }();
  return prototypes[pick % prototypes.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const google::protobuf::Message* type = prototype(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // New() on the shared prototype gives an empty message of the same type, which the caller owns.
  std::unique_ptr<google::protobuf::Message> message(type->New());
  try {
    velmora::proto::Unmarshal(bytes, *message);
  } catch (const std::exception&) {
    // Bytes that do not decode are an ordinary outcome. From here on, a throw is a broken
    // property.
    return 0;
  }
  std::string encoded;
  try {
    encoded = velmora::proto::Marshal(*message);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"a decoded message does not encode");
  }
  std::unique_ptr<google::protobuf::Message> again(type->New());
  try {
    velmora::proto::Unmarshal(encoded, *again);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"an encoded message does not decode");
  }
  // The second encoding is compared with the first, not with the input: protobuf accepts fields in
  // any order and overlong varints, so valid input may differ from its own re-encoding.
  FUZZ_EXPECT(velmora::proto::Marshal(*again) == encoded);
  return 0;
}
