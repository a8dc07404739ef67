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
boost::asio::awaitable<void> sendPeerMessageStubbed(Context ctx, Client& client,
                                                    WAWebProtobufsE2E::Message message);
boost::asio::awaitable<void> handleMediaRetryNotification(Context ctx, binary::Node node);
void storeNCTSalt(const Context& ctx, binary::Bytes salt);
void clearNCTSalt(const Context& ctx);
// Sends the acknowledgement of a received notification.
boost::asio::awaitable<void> sendNotificationAckStubbed(Context ctx, Client& client,
                                                        binary::Node node);

}  // namespace velmora
