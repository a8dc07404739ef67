#include "ParlorixPlatform/media/OpusDecoder.hpp"

#include <opus.h>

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
  std::vector<float> pcm(static_cast<std::size_t>(std::max(frames, 0)));
  int decoded = opus_decode_float(decoder_, packet.data(), static_cast<opus_int32>(packet.size()),
                                  pcm.data(), frames, 0);
  if (decoded < 0) throw OpusDecodingError(opus_strerror(decoded));
  pcm.resize(static_cast<std::size_t>(decoded));
  return pcm;
}

}  // namespace parlorix::platform
