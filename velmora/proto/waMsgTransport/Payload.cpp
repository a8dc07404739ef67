/*
 * Both decoders read the same application sub-protocol out of a transport payload and differ only
 * in the message type they fill and the version they pass to Unmarshal.
 */
#include "velmora/proto/waMsgTransport/Payload.hpp"

#include "velmora/proto/armadilloutil/Unmarshal.hpp"

namespace velmora::proto::waMsgTransport {

namespace {

const WACommon::SubProtocol* applicationPayload(
    const WAMsgTransport::MessageTransport_Payload* payload) {
  // Folds a null payload and an unset field into one null result. Otherwise the pointer refers
  // into payload itself, so it is valid only while payload lives.
  if (payload == nullptr || !payload->has_applicationpayload()) return nullptr;
  return &payload->applicationpayload();
}

}  // namespace

WAMsgApplication::MessageApplication DecodeFB(
    const WAMsgTransport::MessageTransport_Payload* payload) {
  WAMsgApplication::MessageApplication into;
  armadilloutil::Unmarshal(into, applicationPayload(payload), 2);
  return into;
}

InstamadilloTransportPayload::TransportPayload DecodeIG(
    const WAMsgTransport::MessageTransport_Payload* payload) {
  InstamadilloTransportPayload::TransportPayload into;
  armadilloutil::Unmarshal(into, applicationPayload(payload), 3);
  return into;
}

}  // namespace velmora::proto::waMsgTransport
