#pragma once

#include "instamadilloTransportPayload/InstamadilloTransportPayload.pb.h"
#include "waMsgApplication/WAMsgApplication.pb.h"
#include "waMsgTransport/WAMsgTransport.pb.h"

namespace velmora::proto::waMsgTransport {

// The payload's application sub-protocol (version 2) decoded as a
// MessageApplication. payload may be null; an absent sub-protocol reads as
// version 0 and fails the version check. Throws as armadilloutil::Unmarshal.
WAMsgApplication::MessageApplication DecodeFB(
    const WAMsgTransport::MessageTransport_Payload* payload);

// The same for an Instagram-style payload (version 3).
InstamadilloTransportPayload::TransportPayload DecodeIG(
    const WAMsgTransport::MessageTransport_Payload* payload);

}  // namespace velmora::proto::waMsgTransport
