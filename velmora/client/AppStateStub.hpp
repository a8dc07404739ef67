/*
 * Declares one coroutine that yields the bytes of an external app-state blob and one that takes a
 * media retry notification node.
 */
#pragma once

#include <boost/asio/awaitable.hpp>

#include "velmora/binary/Node.hpp"
#include "velmora/util/Context.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waServerSync/WAWebProtobufsServerSync.pb.h"

namespace velmora {

class Client;

boost::asio::awaitable<binary::Bytes> downloadExternalAppStateBlobStubbed(
    Context ctx, const WAWebProtobufsServerSync::ExternalBlobReference& ref);
boost::asio::awaitable<void> handleMediaRetryNotification(Context ctx, binary::Node node);

}  // namespace velmora
