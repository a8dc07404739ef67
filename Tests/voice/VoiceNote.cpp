/*
 * Makes test speech in two halves joined by a plain vector of float samples. spokenAtOpusRate()
 * has speak() run espeak-ng as a child process and parse the WAVE file it leaves, then resamples
 * the result; writeOggOpus() cuts such samples into frames, encodes them and passes the packets to
 * OggWriter. The writer carries the stream state between packets, so headers() has to come before
 * the audio and the final packet has to be marked last. Failures surface as std::runtime_error.
 */
#include "VoiceNote.hpp"

#include <opus.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace parlorix::voice {

OggWriter::OggWriter(const std::filesystem::path& path) : out_(path, std::ios::binary) {
  // Checked before the stream is set up: a constructor that throws runs no destructor, so nothing
  // would clear the stream state.
  if (!out_) throw std::runtime_error("cannot write " + path.string());
  ogg_stream_init(&stream_, 0x5eed);
}

// Packets not yet paged out are dropped here; only a flush or a last packet forces them into the
// file.
OggWriter::~OggWriter() {
  ogg_stream_clear(&stream_);
}

void OggWriter::packet(const std::vector<unsigned char>& data, std::int64_t granule, bool last,
                       bool flush) {
  ogg_packet p{};
  p.packet = const_cast<unsigned char*>(data.data());
  p.bytes = static_cast<long>(data.size());
  // The first packet ever passed in opens the stream, which is why headers() must precede audio.
  p.b_o_s = packetNumber_ == 0;
  p.e_o_s = last;
  p.granulepos = granule;
  p.packetno = packetNumber_++;
  ogg_stream_packetin(&stream_, &p);
  ogg_page page;
  // Normally a page leaves only once libogg considers it full; flush or last forces out what is
  // buffered. Looped because one packet can complete several pages.
  while (flush || last ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page)) {
    out_.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out_.write(reinterpret_cast<const char*>(page.body), page.body_len);
  }
}

void OggWriter::headers(int preSkip) {
  std::vector<unsigned char> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  // Multi-byte fields are little-endian: a pre-skip of 312 is written as 0x38, 0x01.
  head.push_back(static_cast<unsigned char>(preSkip & 0xff));
  head.push_back(static_cast<unsigned char>(preSkip >> 8));
  for (int i = 0; i < 4; ++i)
    head.push_back(static_cast<unsigned char>(opusRate >> (8 * i)));
  head.insert(head.end(), {0, 0, 0});  // gain, mapping family 0
  // Flushed so that each header packet ends its page and audio starts on a fresh one, as Ogg Opus
  // requires.
  packet(head, 0, false, true);
  std::string vendor = "parlorix voice note";
  std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  // One length byte and three zeros form a 32-bit length, so the vendor text must stay below 256
  // bytes.
  tags.push_back(static_cast<unsigned char>(vendor.size()));
  tags.insert(tags.end(), {0, 0, 0});
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  // A count of zero user comments.
  tags.insert(tags.end(), {0, 0, 0, 0});
  packet(tags, 0, false, true);
}

// Counts pages already written, not packets still waiting in the stream.
std::uint64_t OggWriter::written() {
  out_.flush();
  return static_cast<std::uint64_t>(out_.tellp());
}

namespace {

std::vector<float> readWave(const std::filesystem::path& path, int& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  auto le = [&](std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
      v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
  };
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0)
    throw std::runtime_error("espeak-ng wrote no WAVE file");
  std::vector<float> samples;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    // A declared size beyond the end of the file is cut to what is there: a data chunk at 36 in a
    // 1044-byte file yields at most 1000 bytes.
    std::uint32_t size = std::min<std::uint32_t>(le(at + 4, 4), std::uint32_t(b.size() - at - 8));
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 8)
      rate = static_cast<int>(le(at + 12, 4));
    if (std::memcmp(b.data() + at, "data", 4) == 0) {
      for (std::size_t i = 0; i + 1 < size; i += 2)
        samples.push_back(static_cast<std::int16_t>(le(at + 8 + i, 2)) / 32768.0f);
    }
    // RIFF chunks start at even offsets, so an odd size is followed by a padding byte.
    at += 8 + size + (size & 1);
  }
  return samples;
}

}  // namespace

Speech speak(const std::string& text, const std::filesystem::path& wave) {
  // The "--" ends the options, so text starting with a dash is still spoken.
  std::vector<std::string> arguments{"espeak-ng", "-v",          "en-us", "-s", "150",
                                     "-w",        wave.string(), "--",    text};
  // Points into the strings of `arguments`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("espeak-ng could not be started");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("espeak-ng failed");
  Speech speech;
  speech.samples = readWave(wave, speech.rate);
  // Also catches a rate left at 0 for want of a fmt chunk, which callers would divide by.
  if (speech.rate < 8000) throw std::runtime_error("espeak-ng wrote no usable WAVE file");
  return speech;
}

std::vector<float> resample(const std::vector<float>& in, int from, int to, std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t n = 0; n < count; ++n) {
    // From 22050 to 16000 Hz, output 2 lies at 2.75625: in[2] plus 0.75625 of the step to in[3].
    // Positions past the input read as silence.
    double position = static_cast<double>(n) * from / to;
    auto i = static_cast<std::size_t>(position);
    double f = position - static_cast<double>(i);
    float a = i < in.size() ? in[i] : 0, b = i + 1 < in.size() ? in[i + 1] : 0;
    out[n] = static_cast<float>(a + (b - a) * f);
  }
  return out;
}

std::vector<float> spokenAtOpusRate(const std::string& text, const std::filesystem::path& wave,
                                    int seconds) {
  Speech speech = speak(text, wave);
  std::size_t count =
      seconds > 0 ? std::size_t{opusRate} * static_cast<std::size_t>(seconds)
                  : speech.samples.size() * opusRate / static_cast<std::size_t>(speech.rate);
  // Without this, resample() would silently fill the missing time with zeros.
  if (seconds > 0 && speech.samples.size() <
                         static_cast<std::size_t>(speech.rate) * static_cast<std::size_t>(seconds))
    throw std::runtime_error("espeak-ng spoke less than " + std::to_string(seconds) + " s");
  return resample(speech.samples, speech.rate, opusRate, count);
}

void writeOggOpus(const std::vector<float>& pcm, const std::filesystem::path& file) {
  int error = 0;
  std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
      opus_encoder_create(opusRate, 1, OPUS_APPLICATION_VOIP, &error), &opus_encoder_destroy);
  if (error != OPUS_OK || !encoder) throw std::runtime_error("no Opus encoder");
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(24000));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  // Pre-skip counts 48 kHz samples, so a lookahead of 104 at 16 kHz becomes 312.
  int preSkip = lookahead * (48000 / opusRate);
  OggWriter ogg(file);
  ogg.headers(preSkip);
  constexpr int frame = opusRate / 50;  // 20 ms
  std::int64_t granule = preSkip;
  for (std::size_t at = 0; at < pcm.size(); at += frame) {
    std::vector<float> input(
        pcm.begin() + static_cast<std::ptrdiff_t>(at),
        pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + std::size_t{frame})));
    // The encoder takes whole frames only: 500 samples make two frames, the second with 140 zeros.
    input.resize(frame, 0.0f);
    std::vector<unsigned char> packet(1500);
    int size = opus_encode_float(encoder.get(), input.data(), frame, packet.data(), 1500);
    if (size < 0) throw std::runtime_error("Opus encoding failed");
    packet.resize(static_cast<std::size_t>(size));
    // Granules also run at 48 kHz: 320 samples times 3.
    granule += 960;
    ogg.packet(packet, granule, at + frame >= pcm.size());
  }
}

}  // namespace parlorix::voice
