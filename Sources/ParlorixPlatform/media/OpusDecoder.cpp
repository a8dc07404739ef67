/*
 * Feeds packets to one libopus decoder and reuses pcm_ and unpadded_ from call to call. The vector
 * overload of decode() goes through the span overload and copies the samples out; the span
 * overload first has held() cut a partly held packet down to one that is complete without its
 * padding. Nothing here locks, so calls on one object must not overlap.
 */
#include "ParlorixPlatform/media/OpusDecoder.hpp"

#include <opus.h>

#include <algorithm>

namespace parlorix::platform {

OpusPacketDecoder::OpusPacketDecoder(int streamChannels) {
  if (streamChannels < 1 || streamChannels > 2) {
    throw OpusDecodingError("unsupported channel count");
  }
  int error = OPUS_OK;
  // One output channel whatever the stream carries: libopus mixes stereo down.
  decoder_ = opus_decoder_create(sampleRate, 1, &error);
  if (error != OPUS_OK || !decoder_) {
    decoder_ = nullptr;
    throw OpusDecodingError(opus_strerror(error));
  }
}

OpusPacketDecoder::~OpusPacketDecoder() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

std::vector<float> OpusPacketDecoder::decode(std::span<const std::uint8_t> packet, int frames) {
  auto pcm = decode(packet, packet.size(), frames);
  return {pcm.begin(), pcm.end()};
}

std::span<const float> OpusPacketDecoder::decode(std::span<const std::uint8_t> head,
                                                 std::uint64_t length, int frames) {
  auto packet = held(head, length);
  pcm_.resize(static_cast<std::size_t>(std::max(frames, 0)));
  int decoded = opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                                  pcm_.data(), frames, 0);
  if (decoded < 0) throw OpusDecodingError(opus_strerror(decoded));
  return std::span<const float>(pcm_).first(static_cast<std::size_t>(decoded));
}

// The result is a view into head when that covers the whole packet, and otherwise into unpadded_,
// which the next rebuilt packet overwrites.
std::span<const std::uint8_t> OpusPacketDecoder::held(std::span<const std::uint8_t> head,
                                                      std::uint64_t length) {
  if (head.size() >= length) return head.first(static_cast<std::size_t>(length));
  auto invalid = [] { return OpusDecodingError(opus_strerror(OPUS_INVALID_PACKET)); };
  // Only a packet of code 3 with its padding flag may go on past its frames:
  // the padding's length follows the frame count, and the padding itself
  // comes last.
  if (head.size() < 2 || (head[0] & 3) != 3 || (head[1] & 0x40) == 0) throw invalid();
  std::size_t at = 2;
  std::uint64_t padding = 0;
  // A length byte of 255 stands for 254 bytes of padding and announces another length byte: 255
  // then 10 means 264.
  for (std::uint8_t byte = 255; byte == 255;) {
    if (at >= head.size()) throw invalid();
    byte = head[at++];
    padding += byte == 255 ? 254 : byte;
  }
  // The first test keeps the subtraction in the second from wrapping and the end from falling
  // before at; the second makes sure that all the frames are within the held part.
  if (padding > length - at || length - padding > head.size()) throw invalid();
  auto end = static_cast<std::size_t>(length - padding);
  // The length bytes are left out, so the padding flag must be cleared too, or libopus would read
  // frame data as a padding length. A second byte of 0x43 becomes 0x03, still three frames.
  unpadded_.assign({head[0], static_cast<std::uint8_t>(head[1] & ~0x40)});
  unpadded_.insert(unpadded_.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                   head.begin() + static_cast<std::ptrdiff_t>(end));
  return unpadded_;
}

}  // namespace parlorix::platform
