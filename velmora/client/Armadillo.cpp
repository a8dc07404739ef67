// Messenger and Instagram end-to-end payloads (enc version 3): the
// transport, its application payload and the inner message.
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/proto/armadilloutil/Unmarshal.hpp"
#include "velmora/proto/waMsgTransport/Payload.hpp"
#include "velmora/util/Format.hpp"
#include "waArmadilloApplication/WAArmadilloApplication.pb.h"
#include "waConsumerApplication/WAConsumerApplication.pb.h"
#include "waMultiDevice/WAMultiDevice.pb.h"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using proto::armadilloutil::ErrUnsupportedVersion;

namespace {

template <class T>
std::shared_ptr<google::protobuf::Message> decoded(const WACommon::SubProtocol& sub) {
  auto message = std::make_shared<T>();
  proto::armadilloutil::Unmarshal(*message, &sub, 1);
  return message;
}

std::shared_ptr<google::protobuf::Message> raw(const WACommon::SubProtocol& sub) {
  return std::make_shared<WACommon::SubProtocol>(sub);
}

// The application and its inner message of a Messenger payload.
events::FBMessage decodeFBApplication(const WAMsgApplication::MessageApplication& application) {
  events::FBMessage event;
  event.FBApplication = std::make_shared<WAMsgApplication::MessageApplication>(application);
  if (!application.has_payload()) return event;
  const auto& payload = application.payload();
  using Content = WAMsgApplication::MessageApplication_Payload;
  switch (payload.content_case()) {
    case Content::kCoreContent:
      throw Error("unsupported core content payload");
    case Content::kSignal:
      throw Error("unsupported signal payload");
    case Content::kApplicationData:
      throw Error("unsupported application data payload");
    case Content::kSubProtocol:
      break;
    default:
      throw Error("unsupported application payload content type: <nil>");
  }
  const auto& sub = payload.subprotocol();
  using Sub = WAMsgApplication::MessageApplication_SubProtocolPayload;
  switch (sub.subProtocol_case()) {
    case Sub::kConsumerMessage:
      event.Message = decoded<WAConsumerApplication::ConsumerApplication>(sub.consumermessage());
      break;
    case Sub::kArmadillo:
      event.Message = decoded<WAArmadilloApplication::Armadillo>(sub.armadillo());
      break;
    case Sub::kMultiDevice:
      event.Message = decoded<WAMultiDevice::MultiDevice>(sub.multidevice());
      break;
    case Sub::kBusinessMessage:
      event.Message = raw(sub.businessmessage());
      break;
    case Sub::kPaymentMessage:
      event.Message = raw(sub.paymentmessage());
      break;
    case Sub::kVoip:
      event.Message = raw(sub.voip());
      break;
    default:
      throw Error("unsupported subprotocol type: <nil>");
  }
  return event;
}

events::FBMessage decodeArmadillo(const binary::Bytes& data) {
  auto transport = std::make_shared<WAMsgTransport::MessageTransport>();
  if (!transport->ParseFromArray(data.data(), static_cast<int>(data.size())))
    throw Error("failed to unmarshal transport: cannot parse protobuf");
  events::FBMessage event;
  if (transport->has_payload()) {
    const auto& payload = transport->payload();
    const std::int32_t version = payload.applicationpayload().version();
    if (version == 2) {
      WAMsgApplication::MessageApplication application;
      try {
        application = proto::waMsgTransport::DecodeFB(&payload);
      } catch (...) {
        throw util::errorf("failed to unmarshal application: %w", std::current_exception());
      }
      event = decodeFBApplication(application);
    } else if (version == 3) {
      try {
        event.IGTransport = std::make_shared<InstamadilloTransportPayload::TransportPayload>(
            proto::waMsgTransport::DecodeIG(&payload));
      } catch (...) {
        throw util::errorf("failed to unmarshal IG transport: %w", std::current_exception());
      }
      const auto& ig = *event.IGTransport;
      using Kind = InstamadilloTransportPayload::TransportPayload;
      switch (ig.transportPayload_case()) {
        case Kind::kAdd:
          event.Message = std::make_shared<InstamadilloAddMessage::AddMessagePayload>(ig.add());
          break;
        case Kind::kDelete:
          event.Message =
              std::make_shared<InstamadilloDeleteMessage::DeleteMessagePayload>(ig.delete_());
          break;
        case Kind::kSupplement:
          event.Message = std::make_shared<InstamadilloSupplementMessage::SupplementMessagePayload>(
              ig.supplement());
          break;
        default:
          break;
      }
    } else {
      throw Error(util::format("%s %d in MessageTransport", ErrUnsupportedVersion.text(), version),
                  std::make_exception_ptr(ErrUnsupportedVersion));
    }
  }
  event.Transport = std::move(transport);
  return event;
}

}  // namespace

asio::awaitable<std::pair<bool, bool>> MessageReceiver::handleDecryptedArmadillo(
    Context ctx, types::MessageInfo info, binary::Bytes plaintext, std::int64_t retryCount) {
  events::FBMessage event;
  try {
    event = decodeArmadillo(plaintext);
  } catch (...) {
    client_.Log->Warnf("Failed to decode armadillo message from %s: %v", info.SourceString(),
                       std::current_exception());
    co_return std::pair{false, true};
  }
  event.Info = info;
  event.RetryCount = retryCount;
  const auto& protocol = event.Transport->protocol();
  if (protocol.has_ancillary() && protocol.ancillary().has_skdm()) {
    if (info.IsGroup) {
      const std::string& skdm = protocol.ancillary().skdm().axolotlsenderkeydistributionmessage();
      handleSenderKeyDistributionMessage(ctx, info.Chat, info.Sender,
                                         binary::Bytes(skdm.begin(), skdm.end()));
    } else {
      client_.Log->Warnf("Got sender key distribution message in non-group chat from %s",
                         info.Sender);
    }
  }
  if (!event.Message && !event.FBApplication) co_return std::pair{false, false};
  co_return std::pair{client_.dispatchEvent(event), false};
}

}  // namespace velmora
