// Voice notes as a phone sends them, for tests and benchmarks: speech that
// espeak-ng speaks, encoded with libopus (20 ms frames at 16 kHz, mono) into
// Ogg pages written by libogg, the reference implementations of both.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace parlorix::voice {

constexpr int opusRate = 16000;  // what phones record voice notes at

// Ogg pages of one logical stream, written to a file as they fill.
class OggWriter {
 public:
  explicit OggWriter(const std::filesystem::path& path);
  ~OggWriter();
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  void packet(const std::vector<unsigned char>& data, std::int64_t granule, bool last = false,
              bool flush = false);
  // The OpusHead (mono, 16 kHz, the given pre-skip) and OpusTags packets.
  void headers(int preSkip);
  std::uint64_t written();

 private:
  std::ofstream out_;
  ogg_stream_state stream_{};
  std::int64_t packetNumber_ = 0;
};

struct Speech {
  std::vector<float> samples;  // mono, in [-1, 1]
  int rate = 0;
};

// What espeak-ng speaks for the text in American English at 150 words a
// minute, through a WAVE file at `wave`. The text goes to espeak-ng as one
// argument, never through a shell. Throws when espeak-ng fails or writes no
// WAVE file.
Speech speak(const std::string& text, const std::filesystem::path& wave);

// Linear interpolation to `count` samples at `to` Hz: plenty for test speech.
std::vector<float> resample(const std::vector<float>& in, int from, int to, std::size_t count);

// The samples (mono, opusRate) as an Ogg Opus file. Throws on encoder
// failures.
void writeOggOpus(const std::vector<float>& pcm, const std::filesystem::path& file);

// speak() at opusRate: all of it, or with `seconds` exactly that long (and
// a failure when espeak-ng spoke less).
std::vector<float> spokenAtOpusRate(const std::string& text, const std::filesystem::path& wave,
                                    int seconds = 0);

}  // namespace parlorix::voice
