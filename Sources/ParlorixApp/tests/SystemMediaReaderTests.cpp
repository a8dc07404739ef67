#include "ParlorixApp/SystemMediaReader.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <stdlib.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "HeapPeak.hpp"
#include "ParlorixPlatform/media/OpusDecoder.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A folder of the test's own that makes the files it is given.
class TempFolder : public parlorix::testing::TemporaryFolder {
 public:
  fs::path file(const std::string& name, const Bytes& contents) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
    return path / name;
  }
};

Bytes page(const std::vector<Bytes>& packets, std::int64_t granule, std::uint32_t sequence) {
  Bytes lacing, body;
  for (const auto& packet : packets) {
    std::size_t left = packet.size();
    for (; left >= 255; left -= 255)
      lacing.push_back(255);
    lacing.push_back(static_cast<std::uint8_t>(left));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  Bytes p = {'O', 'g', 'g', 'S', 0, 0};
  for (int i = 0; i < 8; ++i)
    p.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i)));
  for (std::uint8_t b : {1, 0, 0, 0})
    p.push_back(b);  // serial
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  for (int i = 0; i < 4; ++i)
    p.push_back(0);  // CRC, not checked on reading
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// An Ogg Opus file of the given audio packets, ten to a page.
Bytes oggOpus(const std::vector<Bytes>& packets, int channels, int preSkip, int family = 0) {
  Bytes head = {'O',
                'p',
                'u',
                's',
                'H',
                'e',
                'a',
                'd',
                1,
                static_cast<std::uint8_t>(channels),
                static_cast<std::uint8_t>(preSkip & 0xff),
                static_cast<std::uint8_t>(preSkip >> 8),
                0x80,
                0xbb,
                0,
                0,
                0,
                0,
                static_cast<std::uint8_t>(family)};
  if (family != 0) {
    head.push_back(1);
    head.push_back(channels > 1 ? 1 : 0);
    for (int c = 0; c < channels; ++c)
      head.push_back(static_cast<std::uint8_t>(c));
  }
  Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes file = page({head}, 0, 0);
  Bytes second = page({tags}, 0, 1);
  file.insert(file.end(), second.begin(), second.end());
  std::int64_t granule = 0;
  for (std::size_t at = 0; at < packets.size(); at += 10) {
    std::vector<Bytes> group(packets.begin() + at,
                             packets.begin() + std::min(at + 10, packets.size()));
    granule += 960 * static_cast<std::int64_t>(group.size());
    Bytes next = page(group, granule, static_cast<std::uint32_t>(2 + at / 10));
    file.insert(file.end(), next.begin(), next.end());
  }
  return file;
}

// 20 ms packets of a 440 Hz tone, encoded by libopus.
std::vector<Bytes> tone(int packets, int channels) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
  EXPECT_EQ(error, OPUS_OK);
  std::vector<Bytes> out;
  for (int p = 0; p < packets; ++p) {
    std::vector<float> pcm;
    for (int i = 0; i < 960; ++i) {
      float x =
          0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * (p * 960 + i) / 48000));
      for (int c = 0; c < channels; ++c)
        pcm.push_back(x);
    }
    Bytes packet(1500);
    int size = opus_encode_float(encoder, pcm.data(), 960, packet.data(), 1500);
    EXPECT_GT(size, 0);
    packet.resize(static_cast<std::size_t>(size));
    out.push_back(std::move(packet));
  }
  opus_encoder_destroy(encoder);
  return out;
}

// 20 ms packets without frame data, which the decoder fills with silence.
std::vector<Bytes> silence(int packets) {
  return std::vector<Bytes>(packets, Bytes{0xf8});
}

std::vector<std::size_t> sizes(const std::vector<std::vector<float>>& buffers) {
  std::vector<std::size_t> out;
  for (const auto& buffer : buffers)
    out.push_back(buffer.size());
  return out;
}

// The buffers a file decodes to, as they were handed on.
std::vector<std::vector<float>> decoded(const fs::path& file) {
  std::vector<std::vector<float>> buffers;
  SystemMediaReader::decodeOggOpus(file, [&](std::span<const float> buffer) {
    buffers.emplace_back(buffer.begin(), buffer.end());
  });
  return buffers;
}

std::string decodeFailure(const fs::path& file) {
  try {
    decoded(file);
  } catch (const MediaReaderError& error) {
    return error.description();
  }
  return "decoded";
}

// Runs one reading to its end; an error comes back as its text.
struct Outcome {
  std::optional<MediaReading> reading;
  std::string error;
};

template <class Start>
Outcome run(Start start, std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
  asio::io_context io;
  asio::cancellation_signal cancel;
  Outcome outcome;
  auto done = [&](std::exception_ptr error, MediaReading reading) {
    if (!error) {
      outcome.reading = std::move(reading);
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const MediaReaderError& e) {
      outcome.error = e.description();
    } catch (const std::exception& e) {
      outcome.error = std::string("other: ") + e.what();
    }
  };
  asio::co_spawn(io, start(), asio::bind_cancellation_slot(cancel.slot(), done));
  asio::steady_timer timer(io);
  if (cancelAfter) {
    timer.expires_after(*cancelAfter);
    timer.async_wait(
        [&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
  }
  io.run_one();  // the reading's first step
  while (!outcome.reading && outcome.error.empty() && io.run_one() > 0) {
  }
  return outcome;
}

TEST(SystemMediaReader, FindsOggByTypeOrMagic) {
  TempFolder folder;
  auto ogg = folder.file("voice", oggOpus(silence(1), 1, 0));
  auto other = folder.file("song.m4a", Bytes{0, 0, 0, 0x20, 'f', 't', 'y', 'p'});
  EXPECT_TRUE(SystemMediaReader::isOgg(other, "audio/ogg; codecs=opus"));
  EXPECT_TRUE(SystemMediaReader::isOgg(other, "Audio/OGG"));
  EXPECT_TRUE(SystemMediaReader::isOgg(ogg, std::nullopt));
  EXPECT_TRUE(SystemMediaReader::isOgg(ogg, "application/octet-stream"));
  EXPECT_FALSE(SystemMediaReader::isOgg(other, "audio/mp4"));
  EXPECT_FALSE(SystemMediaReader::isOgg(folder.path / "missing", std::nullopt));
  EXPECT_FALSE(SystemMediaReader::isOgg(folder.file("short", Bytes{'O', 'g'}), std::nullopt));
}

TEST(SystemMediaReader, DecodesOpusIntoOneSecondBuffers) {
  TempFolder folder;
  // 2.5 s after the pre-skip: two full seconds and a half.
  auto buffers = decoded(folder.file("a.ogg", oggOpus(silence(130), 1, 4800)));
  EXPECT_EQ(sizes(buffers), (std::vector<std::size_t>{48000, 48000, 24000}));

  // A pre-skip longer than the first packet runs on into the next ones.
  buffers = decoded(folder.file("b.ogg", oggOpus(silence(3), 1, 1500)));
  EXPECT_EQ(sizes(buffers), (std::vector<std::size_t>{1380}));

  // A real tone, in stereo, comes back in one channel at its level.
  buffers = decoded(folder.file("c.ogg", oggOpus(tone(60, 2), 2, 312)));
  ASSERT_EQ(sizes(buffers), (std::vector<std::size_t>{48000, 9288}));
  double sum = 0;
  for (std::size_t i = 4800; i < 48000; ++i)
    sum += double(buffers[0][i]) * buffers[0][i];
  EXPECT_NEAR(std::sqrt(sum / (48000 - 4800)), 0.5 / std::sqrt(2), 0.05);

  EXPECT_EQ(decodeFailure(folder.file("d.ogg", oggOpus(silence(2), 1, 1920))),
            "The voice message has no audio.");
  EXPECT_EQ(decodeFailure(folder.file("e.ogg", oggOpus(silence(2), 6, 312, 1))),
            "Multichannel Opus is not supported.");
  EXPECT_EQ(decodeFailure(folder.file("f.ogg", Bytes(40, 'x'))), "Not an Ogg file.");
  EXPECT_EQ(decodeFailure(folder.file("g.ogg", oggOpus({{0xfb, 0x3f, 1, 2}}, 1, 0))),
            "Unsupported Opus stream: a packet of 60480 samples.");
  // The container is sound but the packet is not: 0xfb with 3 frames claims
  // more bytes than it has.
  EXPECT_EQ(decodeFailure(folder.file("h.ogg", oggOpus({{0xfb, 0x83, 0xff}}, 1, 0))),
            "Opus decoding failed: corrupted stream");
  EXPECT_THROW(decoded(folder.path / "missing.ogg"), std::runtime_error);
}

TEST(SystemMediaReader, RefusesAudioTooLongToHoldBeforeDecodingIt) {
  TempFolder folder;
  // One-byte 60 ms packets: half a megabyte that would decode to over two
  // hours, well over a gigabyte of samples.
  std::vector<Bytes> packets(120001, Bytes{0x18});
  EXPECT_EQ(decodeFailure(folder.file("long.ogg", oggOpus(packets, 1, 0))),
            "The voice message is too long to transcribe.");
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A page of raw lacing values and body, for files no encoder would write.
Bytes rawPage(const Bytes& lacing, const Bytes& body, std::int64_t granule = 0) {
  Bytes p = page({}, granule, 9);
  p.pop_back();  // the empty lacing table
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Mono Ogg Opus with a pre-skip of 312 whose packets may be longer than a
// page holds: their lacing runs on over as many pages as it needs.
Bytes spread(const std::vector<Bytes>& packets) {
  Bytes file = oggOpus({}, 1, 312);
  Bytes lacing, body;
  auto flush = [&] {
    file = join({file, rawPage(lacing, body, -1)});
    lacing.clear();
    body.clear();
  };
  for (const auto& packet : packets) {
    for (std::size_t at = 0;; at += 255) {
      if (lacing.size() == 255) flush();
      std::size_t segment = std::min<std::size_t>(packet.size() - at, 255);
      lacing.push_back(static_cast<std::uint8_t>(segment));
      body.insert(body.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                  packet.begin() + static_cast<std::ptrdiff_t>(at + segment));
      if (segment < 255) break;
    }
  }
  flush();
  return file;
}

// A code 3 packet of one frame with `padding` bytes of padding after it, as
// an encoder may pad a packet to a fixed size.
Bytes padded(const Bytes& packet, std::size_t padding) {
  Bytes out = {static_cast<std::uint8_t>(packet[0] | 3), 0x41};
  // Each 255 stands for 254 bytes of padding and one more length byte.
  std::size_t left = padding;
  for (; left >= 254; left -= 254)
    out.push_back(255);
  out.push_back(static_cast<std::uint8_t>(left));
  out.insert(out.end(), packet.begin() + 1, packet.end());
  out.resize(out.size() + padding, 0);
  return out;
}

// Files crafted to make the reader hold, decode or recognise too much: each
// is refused before anything is decoded, or decoded to no more audio than
// its packets carry, whatever its pages claim.
TEST(SystemMediaReader, HostileVoiceMessagesAreRefusedOrReadWithinBounds) {
  TempFolder folder;
  Bytes headers = oggOpus({}, 1, 312);
  Bytes second = oggOpus(tone(50, 1), 1, 312);
  Bytes endless = rawPage(Bytes(255, 255), Bytes(255 * 255, 0xf8));
  Bytes oneByte = page(std::vector<Bytes>(255, Bytes{0x18}), -1, 9);
  Bytes manyOneByte;
  for (int i = 0; i < 1000; ++i)
    manyOneByte.insert(manyOneByte.end(), oneByte.begin(), oneByte.end());
  Bytes emptyPages;
  for (int i = 0; i < 20000; ++i) {
    Bytes empty = page({}, 5, 9);
    emptyPages.insert(emptyPages.end(), empty.begin(), empty.end());
  }
  Bytes overPadded = join({{0xfb, 0x41}, Bytes(400, 255), Bytes(70'000, 0)});
  auto tones = tone(50, 1);
  std::vector<Bytes> bigPackets;
  for (const auto& packet : tones)
    bigPackets.push_back(padded(packet, 100'000));

  struct Case {
    const char* name;
    Bytes file;
    std::string outcome;  // the failure, or the buffer sizes
  };
  const Case cases[] = {
      // 255,000 one-byte packets of 60 ms: four hours from a quarter of a
      // megabyte.
      {"many one-byte packets", join({headers, manyOneByte}),
       "The voice message is too long to transcribe."},
      {"a granule claiming a day", join({headers, page(silence(50), 48000LL * 86400, 9)}),
       "47688 "},
      {"a granule claiming nothing", join({headers, page(silence(100), 0, 9)}), "48000 47688 "},
      {"many empty pages", join({headers, emptyPages, page(silence(10), 9600, 9)}), "9288 "},
      {"a packet that never ends", join({headers, endless, endless}),
       "The voice message has no audio."},
      {"cut short at the end", Bytes(second.begin(), second.end() - 20),
       "The audio file is cut short."},
      {"a lacing table past the end",
       join({second, Bytes{'O', 'g', 'g', 'S', 0, 0}, Bytes(21, 0), Bytes{200, 255}}),
       "The audio file is cut short."},
      {"garbage after the audio", join({second, Bytes(27, 'x')}), "Not an Ogg file."},
      {"packets padded past what is held", spread(bigPackets), "47688 "},
      {"an unpadded packet past what is held",
       spread({Bytes(platform::OpusPacketDecoder::heldBytes + 1, 0xf8)}),
       "Opus decoding failed: corrupted stream"},
      {"a long packet of two frames", spread({Bytes(200'000, 0xf9)}),
       "Opus decoding failed: corrupted stream"},
      {"padding longer than the packet", spread({overPadded}),
       "Opus decoding failed: corrupted stream"},
  };
  for (const auto& c : cases) {
    auto file = folder.file("hostile.ogg", c.file);
    std::string outcome;
    testing::HeapPeak heap;
    try {
      SystemMediaReader::decodeOggOpus(file, [&](std::span<const float> buffer) {
        outcome += std::to_string(buffer.size()) + " ";
      });
    } catch (const MediaReaderError& error) {
      outcome = error.description();
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // A second of samples, a read buffer, a packet and the decoder's own.
    EXPECT_LT(heap.bytes(), std::size_t{1} << 20) << c.name;
  }

  // A padded packet decodes to what its frames alone decode to.
  auto plain = decoded(folder.file("plain.ogg", spread(tones)));
  auto big = decoded(folder.file("padded.ogg", spread(bigPackets)));
  EXPECT_EQ(big, plain);
}

// A file refused for its container, headers or length is refused before any
// audio is handed on; one that fails to decode half-way fails as it did.
TEST(SystemMediaReader, NothingIsHandedOnFromAFileRefusedWhole) {
  TempFolder folder;
  auto packets = tone(120, 1);
  Bytes good = oggOpus(packets, 1, 312);
  packets[100] = {0xfb, 0x83, 0xff};
  Bytes longTail;
  for (int i = 0; i < 500; ++i) {
    Bytes p = page(std::vector<Bytes>(255, Bytes{0x18}), -1, 9);
    longTail.insert(longTail.end(), p.begin(), p.end());
  }
  struct Case {
    Bytes file;
    std::string failure;
    int handed;
  };
  const Case cases[] = {
      {join({good, Bytes(5, 'x')}), "The audio file is cut short.", 0},
      {join({good, longTail}), "The voice message is too long to transcribe.", 0},
      // The second before the damaged packet was already on its way.
      {oggOpus(packets, 1, 312), "Opus decoding failed: corrupted stream", 1},
  };
  for (const auto& c : cases) {
    int handed = 0;
    try {
      SystemMediaReader::decodeOggOpus(folder.file("x.ogg", c.file),
                                       [&](std::span<const float>) { ++handed; });
      ADD_FAILURE() << "decoded";
    } catch (const MediaReaderError& error) {
      EXPECT_EQ(error.description(), c.failure);
    }
    EXPECT_EQ(handed, c.handed) << c.failure;
  }
}

TEST(SystemMediaReader, TranscribesOnTheComputerAndSaysWhyNot) {
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  TempFolder folder;
  SystemMediaReader reader;
  auto transcribe = [&](fs::path file, std::optional<std::string> mime,
                        std::optional<std::string> language) {
    return [&reader, file, mime, language] { return reader.transcribe(file, mime, language); };
  };

  auto damaged = silence(120);
  damaged[90] = {0xfb, 0x83, 0xff};

  // Silence through the whole path: decoded, recognised, nothing said.
  auto voice = folder.file("voice", oggOpus(silence(50), 1, 312));
  Outcome quiet = run(transcribe(voice, std::nullopt, std::nullopt));
  ASSERT_TRUE(quiet.reading) << quiet.error;
  EXPECT_EQ(*quiet.reading, (MediaReading{"", "en-GB"}));

  struct Case {
    fs::path file;
    std::optional<std::string> mime, language;
    std::string error;
  };
  const Case cases[] = {
      {voice, "audio/ogg", "fr",
       "There is no on-device speech model for French. Speech is recognised in English only, "
       "with Debian's pocketsphinx-en-us model; Parlorix never sends voice to a server."},
      {voice, std::nullopt, "!!", "This computer can't recognise speech in !!."},
      {folder.path / "missing.m4a", "audio/mp4", "en",
       "Speech recognition failed: The audio file could not be opened."},
      {folder.file("notes.txt", Bytes{'h', 'i'}), std::nullopt, "en-US",
       "Speech recognition failed: The file is not audio this computer can read."},
      {folder.file("fake.ogg", Bytes(30, 'x')), "audio/ogg; codecs=opus", "en", "Not an Ogg file."},
      // Found while the audio is recognised, and passed through as it is.
      {folder.file("damaged.ogg", oggOpus(damaged, 1, 312)), std::nullopt, "en",
       "Opus decoding failed: corrupted stream"},
      {folder.file("preskip.ogg", oggOpus(silence(2), 1, 1920)), std::nullopt, "en",
       "The voice message has no audio."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(transcribe(c.file, c.mime, c.language)).error, c.error) << c.file;
  }
  unsetenv("LC_ALL");

  SystemMediaReader noModels(folder.path);
  Outcome unavailable = run([&] { return noModels.transcribe(voice, std::nullopt, "en"); });
  EXPECT_EQ(unavailable.error, "Speech recognition is unavailable right now.");
}

TEST(SystemMediaReader, CancellingStopsTheRecognition) {
  TempFolder folder;
  SystemMediaReader reader;
  auto voice = folder.file("voice.ogg", oggOpus(tone(50, 1), 1, 312));
  // Loading the speech model alone takes longer than this.
  Outcome cancelled = run([&] { return reader.transcribe(voice, std::nullopt, "en-US"); },
                          std::chrono::milliseconds(150));
  EXPECT_EQ(cancelled.error, "Speech recognition failed: Recognition was cancelled.");
}

TEST(SystemMediaReader, ReadsTextInImagesAndPassesFailuresThrough) {
  TempFolder folder;
  SystemMediaReader reader;
  // A white greyscale image (binary PGM), which Leptonica reads without a codec.
  std::string header = "P5\n64 48\n255\n";
  Bytes pgm(header.begin(), header.end());
  pgm.resize(pgm.size() + 64 * 48, 0xff);
  auto blank = folder.file("blank.pgm", pgm);
  Outcome read =
      run([&] { return reader.readText(blank, "image/x-portable-graymap", std::string("fr-FR")); });
  ASSERT_TRUE(read.reading) << read.error;
  EXPECT_EQ(*read.reading, (MediaReading{"", std::nullopt}));

  Outcome missing =
      run([&] { return reader.readText(folder.path / "missing.jpg", std::nullopt, std::nullopt); });
  EXPECT_EQ(missing.error, "other: The image file could not be opened.");
}

}  // namespace
}  // namespace parlorix
