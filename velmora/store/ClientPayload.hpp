// What every connection tells the server about this companion inside the
// last handshake message: a registration request for a device that was never
// linked, a login for a linked one.
#pragma once

#include <memory>

#include "velmora/store/Device.hpp"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace velmora::store {

// The process-wide base of every payload. Adjusted once at start, before
// any client connects (SetOSInfo); nothing locks it.
WAWebProtobufsWa6::ClientPayload& BaseClientPayload();

// A fresh copy the caller owns: the login payload for a linked device, the
// registration payload otherwise. Throws for a device whose ID is the empty
// JID.
std::shared_ptr<WAWebProtobufsWa6::ClientPayload> GetClientPayload(const Device& device);

}  // namespace velmora::store
