/*
 * Loads a whole WAVE file into memory, walks its chunks for the format and the position of the
 * samples, and then averages the channels of each frame into one float. The format is judged only
 * after the walk, so the chunks may come in either order. Failures leave as SpeechError with the
 * unreadable code.
 */
#include "ParlorixPlatform/media/AudioFile.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ParlorixPlatform/media/SpeechRecognizer.hpp"

namespace parlorix::platform {

namespace {

// Reads a little-endian number from its highest byte down: the bytes 44 AC 00 00 give 0xAC44,
// which is 44100. There is no bounds check, so the caller must make sure that at + size lies
// within b, and size must not exceed 4.
std::uint32_t le(const std::vector<unsigned char>& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | b[at + i];
  return v;
}

[[noreturn]] void notAudio() {
  throw SpeechError(SpeechError::unreadable, "The file is not audio this computer can read.");
}

}  // namespace

AudioFile AudioFile::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SpeechError(SpeechError::unreadable, "The audio file could not be opened.");
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) throw SpeechError(SpeechError::unreadable, "The audio file could not be read.");
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    notAudio();
  }

  int format = 0, channels = 0, bits = 0;
  AudioFile file;
  std::size_t dataAt = 0, dataSize = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::uint32_t size = le(b, at + 4, 4);
    std::size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is there. A recording that was
    // broken off still yields its samples, and the later reads stay inside b.
    if (size > b.size() - body) size = static_cast<std::uint32_t>(b.size() - body);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format = static_cast<int>(le(b, body, 2));
      channels = static_cast<int>(le(b, body + 2, 2));
      file.sampleRate = static_cast<int>(le(b, body + 4, 4));
      bits = static_cast<int>(le(b, body + 14, 2));
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
      if (format == 0xfffe && size >= 26) format = static_cast<int>(le(b, body + 24, 2));
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      dataAt = body;
      dataSize = size;
    }
    // Chunks start at even offsets, so a body of 5 bytes is followed by one pad byte.
    at = body + size + (size & 1);
  }
  bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  bool floating = format == 3 && bits == 32;
  // Refusing zero channels here also keeps the division by the frame size below from dividing by
  // zero.
  if (!(pcm || floating) || channels < 1 || file.sampleRate < 1000 || file.sampleRate > 384000 ||
      dataAt == 0) {
    notAudio();
  }

  std::size_t bytes = static_cast<std::size_t>(bits / 8);
  std::size_t frame = bytes * static_cast<std::size_t>(channels);
  // An incomplete last frame is dropped: 10 bytes of 16-bit stereo make 2 frames of 4 bytes.
  std::size_t frames = dataSize / frame;
  file.samples.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
      std::size_t at = dataAt + f * frame + static_cast<std::size_t>(c) * bytes;
      std::uint32_t raw = le(b, at, static_cast<int>(bytes));
      double value;
      if (floating) {
        float x;
        std::memcpy(&x, &raw, sizeof x);
        value = x;
      } else if (bits == 8) {
        value = (static_cast<int>(raw) - 128) / 128.0;  // 8-bit WAVE is unsigned
      } else {
        // Sign-extend from the sample's width.
        auto shift = 32 - bits;
        // For 16 bits, 0x8000 moves up to 0x80000000 and back down to -32768, which the next line
        // scales to -1.0.
        auto s = static_cast<std::int32_t>(raw << shift) >> shift;
        value = s / static_cast<double>(1u << (bits - 1));
      }
      sum += value;
    }
    file.samples[f] = static_cast<float>(sum / channels);
  }
  return file;
}

}  // namespace parlorix::platform
