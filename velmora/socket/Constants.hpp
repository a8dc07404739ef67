#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/util/Error.hpp"

namespace velmora::socket {

// The chat endpoint and its origin. WhatsApp fixes these; only the path is
// part of the protocol proper.
inline constexpr std::string_view Origin = "https://web.whatsapp.com";
inline constexpr std::string_view URL = "wss://web.whatsapp.com/ws/chat";

// Sent once, in front of the first frame of every connection; it is also the
// prologue of the handshake.
inline constexpr std::array<std::uint8_t, 4> WAConnHeader{'W', 'A', 6, 3};

// Frame payloads must fit the 3-byte length prefix; it is also the read limit
// for one websocket message.
inline constexpr std::size_t FrameMaxSize = std::size_t{1} << 24;
inline constexpr std::size_t FrameLengthSize = 3;

inline const Error ErrFrameTooLarge{"frame too large"};
inline const Error ErrSocketClosed{"frame socket is closed"};
inline const Error ErrSocketAlreadyOpen{"frame socket is already open"};
inline const Error ErrDialFailed{"failed to dial whatsapp web websocket"};
inline const Error ErrNonceSpent{"noise socket write counter exhausted"};

// A failed websocket upgrade that the server answered with an HTTP status.
class ErrWithStatusCode : public Error {
 public:
  ErrWithStatusCode(const Error& cause, int statusCode)
      : Error(cause.text(), std::make_exception_ptr(cause)), StatusCode(statusCode) {}
  int StatusCode;
};

}  // namespace velmora::socket
