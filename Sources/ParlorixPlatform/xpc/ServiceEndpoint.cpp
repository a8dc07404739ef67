/*
 * Turns the descriptor number in the environment into a FramedStream. Number and descriptor are
 * checked before anything changes, so a refused one leaves the environment and the descriptor as
 * they were.
 */
#include "ParlorixPlatform/xpc/ServiceEndpoint.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ParlorixPlatform/xpc/ServiceConnection.hpp"

namespace parlorix::platform::xpc {

std::shared_ptr<FramedStream> adoptServiceConnection(boost::asio::any_io_executor executor) {
  const char* text = std::getenv(connectionDescriptorVariable);
  if (!text) {
    throw std::runtime_error(std::string("no service connection: ") + connectionDescriptorVariable +
                             " is not set");
  }
  char* end = nullptr;
  long fd = std::strtol(text, &end, 10);
  int type = 0;
  socklen_t length = sizeof type;
  // Text such as "3x" stops strtol early and is refused; an overflowing number saturates and fails
  // the upper bound. getsockopt fails unless the number is an open socket.
  if (end == text || *end != '\0' || fd < 0 || fd > 65535 ||
      ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_STREAM) {
    throw std::runtime_error(std::string("no service connection: ") + connectionDescriptorVariable +
                             " names no stream socket");
  }
  ::unsetenv(connectionDescriptorVariable);
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  // Once assigned, the descriptor belongs to the socket, which closes it when destroyed.
  FramedStream::Socket socket(executor);
  socket.assign(boost::asio::local::stream_protocol(), static_cast<int>(fd));
  return FramedStream::make(std::move(socket));
}

}  // namespace parlorix::platform::xpc
