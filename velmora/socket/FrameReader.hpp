// Cuts the bytes of the chat server's websocket messages into frames: a
// three-byte big-endian length, then that many bytes. Message boundaries
// mean nothing: a message may hold several frames, or pieces of one or of
// its length. Plain state; one reader at a time (the frame socket's read
// pump).
#pragma once

#include <cstdint>
#include <vector>

#include "velmora/socket/Constants.hpp"

namespace velmora::socket {

using Bytes = std::vector<std::uint8_t>;

class FrameReader {
 public:
  // The frames the message completes, in order; what is left of a frame or
  // of its length waits for the next message. A frame is at most
  // FrameMaxSize - 1 bytes, all a length can say.
  std::vector<Bytes> feed(Bytes message);
  // Whether the last message ended inside a frame's length.
  bool inLength() const { return !partialLength_.empty(); }
  // Bytes of the frame in progress that have arrived.
  std::size_t pending() const { return received_; }

 private:
  bool inFrame_ = false;
  std::size_t expected_ = 0;
  Bytes incoming_;
  std::size_t received_ = 0;
  Bytes partialLength_;
};

}  // namespace velmora::socket
