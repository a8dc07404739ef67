/*
 * Pins the frame layout byte by byte through encodeFrame, frameLength and decodeFrameBody, then
 * checks that oversized, short or inconsistent input throws FrameError.
 */
#include "ParlorixPlatform/xpc/Frame.hpp"

#include <gtest/gtest.h>

#include <array>

namespace parlorix::platform::xpc {
namespace {

TEST(Frame, RoundTripsEveryPart) {
  ServiceMessage message{ServiceMessage::Kind::call, 0x0102030405060708, "send_text",
                         Bytes{'{', '}'}};
  Bytes frame = encodeFrame(message);
  // 4 bytes of length, 13 fixed bytes (kind, 8-byte id, 4-byte method length), 9 of method and 2
  // of payload. The length leaves itself out: 13 + 9 + 2 = 24.
  ASSERT_EQ(frame.size(), 4u + 13u + 9u + 2u);
  // Big-endian length, then kind and id.
  EXPECT_EQ((Bytes{frame.begin(), frame.begin() + 6}), (Bytes{0, 0, 0, 24, 2, 1}));
  std::array<std::uint8_t, 4> header{frame[0], frame[1], frame[2], frame[3]};
  EXPECT_EQ(frameLength(header), 24u);
  EXPECT_EQ(decodeFrameBody(std::span(frame).subspan(4)), message);
}

TEST(Frame, RefusesWhatBreaksTheRules) {
  ServiceMessage large{ServiceMessage::Kind::event, 0, "", Bytes(100, 'x')};
  EXPECT_THROW(encodeFrame(large, 64), FrameError);
  // A header beyond the limit is refused before anything is read or kept.
  std::array<std::uint8_t, 4> huge{0x10, 0, 0, 1};
  EXPECT_THROW(frameLength(huge), FrameError);
  EXPECT_EQ(frameLength(std::array<std::uint8_t, 4>{0x10, 0, 0, 0}), maxFrameSize);

  // Three bytes cannot hold the 13-byte fixed part.
  EXPECT_THROW(decodeFrameBody(Bytes{4, 0, 0}), FrameError);
  Bytes unknownKind(13, 0);
  unknownKind[0] = 9;
  EXPECT_THROW(decodeFrameBody(unknownKind), FrameError);
  // Byte 12 is the low byte of the method length: it claims 5 bytes where none follow.
  Bytes methodPastEnd(13, 0);
  methodPastEnd[0] = 2;
  methodPastEnd[12] = 5;
  EXPECT_THROW(decodeFrameBody(methodPastEnd), FrameError);
}

}  // namespace
}  // namespace parlorix::platform::xpc
