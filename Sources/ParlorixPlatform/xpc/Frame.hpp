// The one framing both ends of a service connection speak.
//
// A frame is a 4-byte big-endian length followed by that many bytes of body:
//
//   u8  kind      (ServiceMessage::Kind)
//   u64 replyId   big-endian; pairs a reply with its request, 0 for events
//   u32 method    big-endian length of the method name, then its UTF-8 bytes
//                 (only calls carry one; 0 elsewhere)
//   ... payload   the rest: the JSON bytes of the options, arguments,
//                 envelope or event, copied through untouched
//
// The payload stays binary rather than being embedded in a JSON record so
// that megabytes of event JSON need no second escaping pass. A body may not
// exceed maxFrameSize; a larger length is refused on both sides, since a
// peer that announces one is either broken or hostile and the stream cannot
// be resynchronised after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace parlorix::platform::xpc {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t maxFrameSize = std::size_t{256} * 1024 * 1024;
inline constexpr std::size_t frameHeaderSize = 4;

struct ServiceMessage {
  enum class Kind : std::uint8_t {
    // Client to service; each is answered by one reply with the same id.
    start = 1,  // payload: the start options
    call = 2,   // method, payload: the arguments
    stop = 3,   // no payload; its reply carries none either
    // Service to client.
    reply = 4,  // payload: the envelope (empty for stop)
    event = 5,  // one way; payload: one event object
  };

  Kind kind = Kind::event;
  std::uint64_t replyId = 0;
  std::string method;
  Bytes payload;

  friend bool operator==(const ServiceMessage&, const ServiceMessage&) = default;
};

// A frame that breaks the rules: too large, too short or of an unknown kind.
class FrameError : public std::exception {
 public:
  explicit FrameError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

// Header and body of one frame. Throws FrameError when the body would exceed
// `limit`.
Bytes encodeFrame(const ServiceMessage& message, std::size_t limit = maxFrameSize);
// The body length a header announces; throws FrameError beyond `limit`.
std::size_t frameLength(std::span<const std::uint8_t, frameHeaderSize> header,
                        std::size_t limit = maxFrameSize);
// Reads one body (without its header). Throws FrameError when it is malformed.
ServiceMessage decodeFrameBody(std::span<const std::uint8_t> body);

}  // namespace parlorix::platform::xpc
