// The service's end of the connection its parent started it with.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "ParlorixPlatform/xpc/FramedStream.hpp"

namespace parlorix::platform::xpc {

// Takes over the descriptor named by connectionDescriptorVariable. The
// variable is removed from the environment and the descriptor made
// close-on-exec, so that the service's own children never hold the parent's
// connection open (the parent notices the service's end only once every copy
// is closed). `executor` must be a strand or a single-threaded context.
// Throws std::runtime_error when the variable is missing or names no socket.
//
// The service reads requests with read() and answers each with a reply of
// the same replyId; it sends events as ServiceMessage::Kind::event. When
// read() gives nothing, the parent has closed the connection and the service
// is expected to exit.
std::shared_ptr<FramedStream> adoptServiceConnection(boost::asio::any_io_executor executor);

}  // namespace parlorix::platform::xpc
