// The tests' name for the plain websocket dialer, which reaches the fake
// server on the loopback address.
#pragma once

#include "velmora/socket/PlainWebSocket.hpp"

namespace velmora::testsupport {

using PlainWebSocketDialer = socket::PlainWebSocketDialer;

}  // namespace velmora::testsupport
