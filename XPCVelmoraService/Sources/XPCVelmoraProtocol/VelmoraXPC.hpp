// What the WhatsApp service and the application share about their
// connection: the service's names and the messages each side sends.
//
// The service answers three requests, each with one reply of the same id:
// start (payload: the start options JSON; reply: the envelope JSON), call
// (method name and argument JSON; reply: the envelope JSON) and stop (no
// payload; an empty reply). It sends events one way, one JSON object each.
// The frames are those of ParlorixPlatform/xpc.
#pragma once

#include "ParlorixPlatform/xpc/Frame.hpp"

namespace parlorix::velmoraxpc {

// The name the service kit was first built under; the application uses its
// own.
inline constexpr const char* defaultServiceName = "com.marrowby.XPCVelmoraService";

using Kind = platform::xpc::ServiceMessage::Kind;
inline constexpr Kind startRequest = Kind::start;
inline constexpr Kind callRequest = Kind::call;
inline constexpr Kind stopRequest = Kind::stop;
inline constexpr Kind eventMessage = Kind::event;

}  // namespace parlorix::velmoraxpc
