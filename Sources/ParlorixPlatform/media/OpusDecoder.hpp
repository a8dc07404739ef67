// Decoding of single Opus packets with libopus to mono float PCM at 48 kHz.
// A stereo stream is mixed down to one channel by the decoder itself.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct OpusDecoder;

namespace parlorix::platform {

class OpusDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OpusPacketDecoder {
 public:
  static constexpr int sampleRate = 48000;

  // A decoder for a stream of `streamChannels` (1 or 2) channels. Throws
  // OpusDecodingError when libopus can't make one.
  explicit OpusPacketDecoder(int streamChannels);
  ~OpusPacketDecoder();
  OpusPacketDecoder(const OpusPacketDecoder&) = delete;
  OpusPacketDecoder& operator=(const OpusPacketDecoder&) = delete;

  // More than any Opus packet's frames and their lengths take up: a longer
  // packet is either invalid or padded, and its padding need not be held.
  static constexpr std::size_t heldBytes = 65536;

  // Decodes the next packet of the stream into at most `frames` frames.
  // Packets must come in stream order: the decoder carries state across them.
  // Throws OpusDecodingError with libopus's description.
  std::vector<float> decode(std::span<const std::uint8_t> packet, int frames);

  // The same for a packet of `length` bytes of which only the first ones,
  // at least `heldBytes` of them, are held. The samples stay valid until the
  // next call.
  std::span<const float> decode(std::span<const std::uint8_t> head, std::uint64_t length,
                                int frames);

 private:
  // The packet without its padding when the part held is not the whole.
  std::span<const std::uint8_t> held(std::span<const std::uint8_t> head, std::uint64_t length);

  ::OpusDecoder* decoder_ = nullptr;
  std::vector<float> pcm_;
  std::vector<std::uint8_t> unpadded_;
};

}  // namespace parlorix::platform
