/*
 * Turns service messages into length-prefixed frames and back. encodeFrame builds header and body
 * together, while reading takes two steps: frameLength checks the announced size, then
 * decodeFrameBody parses a body of that size. Broken rules are reported by throwing FrameError.
 */
#include "ParlorixPlatform/xpc/Frame.hpp"

namespace parlorix::platform::xpc {

namespace {

// The kind, replyId and method length that every body carries, 13 bytes in all.
constexpr std::size_t fixedBodySize = 1 + 8 + 4;

// Writes the highest byte first: 300 in 4 bytes becomes 0, 0, 1, 44.
void putBigEndian(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Does no bounds check; callers must have made sure that at + bytes lies within the span.
std::uint64_t getBigEndian(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  return value;
}

std::string tooLarge(std::size_t length, std::size_t limit) {
  return "a frame of " + std::to_string(length) + " bytes is larger than the " +
         std::to_string(limit) + " bytes allowed";
}

}  // namespace

Bytes encodeFrame(const ServiceMessage& message, std::size_t limit) {
  // The length counts the body without its 4-byte header: a 3-byte method and a 2-byte payload
  // give 18, in a frame of 22 bytes.
  const std::size_t length = fixedBodySize + message.method.size() + message.payload.size();
  // The header holds 32 bits, whatever the limit says.
  if (length > limit || length > 0xFFFFFFFFu) throw FrameError(tooLarge(length, limit));
  Bytes frame;
  frame.reserve(frameHeaderSize + length);
  putBigEndian(frame, length, 4);
  frame.push_back(static_cast<std::uint8_t>(message.kind));
  putBigEndian(frame, message.replyId, 8);
  putBigEndian(frame, message.method.size(), 4);
  frame.insert(frame.end(), message.method.begin(), message.method.end());
  frame.insert(frame.end(), message.payload.begin(), message.payload.end());
  return frame;
}

// Checks only the upper limit; a length below 13 passes here and is refused by decodeFrameBody.
std::size_t frameLength(std::span<const std::uint8_t, frameHeaderSize> header, std::size_t limit) {
  auto length = static_cast<std::size_t>(getBigEndian(header, 0, 4));
  if (length > limit) throw FrameError(tooLarge(length, limit));
  return length;
}

ServiceMessage decodeFrameBody(std::span<const std::uint8_t> body) {
  if (body.size() < fixedBodySize) throw FrameError("a frame is too short to hold its header");
  ServiceMessage message;
  const std::uint8_t kind = body[0];
  // Checked before the cast, so message.kind holds only named values.
  if (kind < 1 || kind > 5)
    throw FrameError("a frame has the unknown kind " + std::to_string(kind));
  message.kind = static_cast<ServiceMessage::Kind>(kind);
  message.replyId = getBigEndian(body, 1, 8);
  const auto methodLength = static_cast<std::size_t>(getBigEndian(body, 9, 4));
  // The subtraction cannot wrap, since the body holds at least 13 bytes by now. In a body of 20
  // the method may take up to 7, and whatever follows it is the payload, possibly empty.
  if (methodLength > body.size() - fixedBodySize) {
    throw FrameError("a frame's method name runs past its end");
  }
  auto method = body.subspan(fixedBodySize, methodLength);
  message.method.assign(method.begin(), method.end());
  auto payload = body.subspan(fixedBodySize + methodLength);
  message.payload.assign(payload.begin(), payload.end());
  return message;
}

}  // namespace parlorix::platform::xpc
