/*
 * Builds small Ogg Opus files in memory and checks how they are parsed, measured and refused.
 * Helpers stack up from packets to pages to whole files, so a test can bend one field and keep the
 * rest valid. The same data goes through the whole-file parser and the streaming check, whose
 * results are reduced to one line of text and compared. Random damage uses fixed seeds, so a
 * failing round can be repeated. The last test generates large files while they are read and
 * bounds the heap held meanwhile.
 */
#include "ParlorixCore/OggOpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HeapPeak.hpp"

namespace parlorix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The result is 19 bytes: 8 of magic, then version, channels, two of pre-skip, four of sample
// rate, two of gain and the mapping family. Numbers are little-endian, so the default pre-skip 312
// (0x0138) is written as 0x38, 0x01. Arguments are narrowed to bytes without a check, which lets
// tests pass values the reader must refuse.
Bytes head(int version = 1, int channels = 1, int preSkip = 312, int family = 0) {
  Bytes h = text("OpusHead");
  h.push_back(static_cast<std::uint8_t>(version));
  h.push_back(static_cast<std::uint8_t>(channels));
  h.push_back(static_cast<std::uint8_t>(preSkip & 0xff));
  h.push_back(static_cast<std::uint8_t>(preSkip >> 8));
  for (std::uint8_t b : {0x80, 0x3e, 0x00, 0x00})
    h.push_back(b);   // 16000 Hz
  h.push_back(0x00);  // gain -256 = -1 dB
  h.push_back(0xff);
  h.push_back(static_cast<std::uint8_t>(family));
  return h;
}

Bytes tags() {
  return text("OpusTags\x00\x00\x00\x00\x00\x00\x00\x00");
}

// One page with the given lacing values and body.
Bytes page(const Bytes& lacing, const Bytes& body, std::int64_t granule = 0,
           std::uint32_t serial = 7, std::uint8_t version = 0) {
  Bytes p = text("OggS");
  p.push_back(version);
  // The flags stay 0 even on a page that continues a packet, so joining packets across pages in
  // these tests rests on the lacing values alone.
  p.push_back(0);
  // The cast to unsigned makes a granule of -1 come out as eight 0xff bytes, lowest byte first.
  for (int i = 0; i < 8; ++i)
    p.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  for (int i = 0; i < 8; ++i)
    p.push_back(0);  // sequence number and CRC, not read
  // The count is one byte, so a page can have at most 255 lacing values. Nothing compares their
  // sum with the body, and some tests use that to promise more bytes than follow.
  p.push_back(static_cast<std::uint8_t>(lacing.size()));
  p.insert(p.end(), lacing.begin(), lacing.end());
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// One page holding whole packets.
Bytes packetsPage(const std::vector<Bytes>& packets, std::int64_t granule = 0,
                  std::uint32_t serial = 7) {
  Bytes lacing, body;
  for (const auto& packet : packets) {
    std::size_t left = packet.size();
    // A value of 255 means the packet goes on, and a smaller one ends it. 600 bytes become 255,
    // 255, 90, while 510 become 255, 255, 0. With > in place of >= the 510-byte packet would end
    // in 255 and run into the next one. An empty packet gets a single 0.
    while (left >= 255) {
      lacing.push_back(255);
      left -= 255;
    }
    lacing.push_back(static_cast<std::uint8_t>(left));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  return page(lacing, body, granule, serial);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The two header packets each get their own page with granule 0 and serial 7, the stream that
// later pages must share to be read as audio.
Bytes headers(Bytes h = head()) {
  return join({packetsPage({h}), packetsPage({tags()})});
}

const Bytes celt20ms = {0xf8, 0x01, 0x02};  // 960 samples

// Returns the failure that parsing throws. If parsing succeeds, the test is marked failed and the
// returned value only satisfies the signature. Any other exception type passes through to the test
// framework.
OggOpus::Failure failure(const Bytes& data) {
  try {
    OggOpus parsed(data);
  } catch (const OggOpus::Failure& f) {
    return f;
  }
  ADD_FAILURE() << "parsed";
  return OggOpus::Failure::notOgg();
}

TEST(OggOpus, ParsesHeadPacketsAndGranule) {
  Bytes file = join({headers(), packetsPage({celt20ms, {}, celt20ms}, 2232)});
  OggOpus parsed(file);
  EXPECT_EQ(parsed.head, (OggOpus::Head{.channels = 1,
                                        .preSkip = 312,
                                        .inputSampleRate = 16000,
                                        .outputGain = -256,
                                        .mappingFamily = 0}));
  // The empty packet among the audio is left out.
  ASSERT_EQ(parsed.packets.size(), 2u);
  EXPECT_EQ(parsed.packets[0], (OggOpus::Packet{celt20ms, 960}));
  EXPECT_EQ(parsed.granule, 2232);
  // The granule 2232 less the pre-skip 312 leaves 1920 samples, or 0.04 s at 48000 per second. The
  // input rate of 16000 in the head plays no part.
  EXPECT_DOUBLE_EQ(parsed.duration(), 1920.0 / 48000.0);
}

TEST(OggOpus, PacketsSpanPagesAndSegmentBoundaries) {
  // The size is no multiple of 255 and needs three lacing values (255, 255, 90), so the packet can
  // be cut between pages after the first.
  Bytes big(600, 0x08);  // TOC 0x08: SILK 20 ms, code 0
  // 510 is exactly twice 255, which forces the closing zero lacing value.
  Bytes exact(510, 0x00);
  // 600 bytes: 255 on the first page, 255 + 90 on the second.
  Bytes file = join({headers(), page({255}, Bytes(big.begin(), big.begin() + 255)),
                     page({255, 90}, Bytes(big.begin() + 255, big.end()), 100),
                     // A multiple of 255 ends with a zero lacing value.
                     packetsPage({exact}, -1)});
  OggOpus parsed(file);
  ASSERT_EQ(parsed.packets.size(), 2u);
  EXPECT_EQ(parsed.packets[0].data, big);
  EXPECT_EQ(parsed.packets[0].samples, 960);
  EXPECT_EQ(parsed.packets[1].data, exact);
  // A final page with granule -1 keeps the previous value.
  EXPECT_EQ(parsed.granule, 100);

  // The last packet still open at the end of the data is lost.
  Bytes cut = join({headers(), packetsPage({celt20ms}), page({255}, Bytes(255, 0xf8))});
  EXPECT_EQ(OggOpus(cut).packets.size(), 1u);
}

TEST(OggOpus, IgnoresOtherLogicalStreams) {
  // Serial 99 appears both between the headers and the audio and at the very end. Neither its
  // packets nor its last granule, 9000, may reach the result.
  Bytes file = join({headers(), packetsPage({celt20ms, celt20ms}, 500, 99),
                     packetsPage({celt20ms}, 960), packetsPage({celt20ms}, 9000, 99)});
  OggOpus parsed(file);
  EXPECT_EQ(parsed.packets.size(), 1u);
  EXPECT_EQ(parsed.granule, 960);
}

TEST(OggOpus, FailsWithItsTexts) {
  Bytes valid = join({headers(), packetsPage({celt20ms})});
  struct Case {
    const char* name;
    Bytes data;
    std::string description;
  };
  // The table promises a 200-byte segment but only 10 bytes follow. Cutting the page to 27 bytes
  // leaves the fixed header, which announces one lacing value that is not there.
  Bytes cutLacing = page({200}, Bytes(10, 0));
  // The low two bits of 0xfb are 3, so the frame count is in the second byte: 7 frames of 960
  // samples make 6720, above the limit of 5760.
  Bytes badSamples = {0xfb, 0x07};
  Bytes shortHead = head();
  shortHead.resize(18);  // CELT 20 ms, code 3, 7 frames: 6720
  // The rows fix which complaint wins. Fewer than 27 bytes, the size of a fixed page header, is
  // "cut short" even if the bytes are not Ogg; from 27 on, the missing magic is reported. A file
  // whose first packet never ends is cut short, while one with a complete head and nothing after
  // it is "not Opus". One bad audio packet refuses the whole file, even after a good one.
  const Case cases[] = {
      {"empty", {}, "The audio file is cut short."},
      {"26 bytes", Bytes(26, 'x'), "The audio file is cut short."},
      {"27 bytes not OggS", Bytes(27, 'x'), "Not an Ogg file."},
      {"short stray tail", join({valid, Bytes(26, 'x')}), "The audio file is cut short."},
      {"long stray tail", join({valid, Bytes(27, 'x')}), "Not an Ogg file."},
      {"Ogg version 1", page({0}, {}, 0, 7, 1), "Unsupported Opus stream: Ogg version 1."},
      {"lacing table cut", Bytes(cutLacing.begin(), cutLacing.begin() + 27),
       "The audio file is cut short."},
      {"segment past end", cutLacing, "The audio file is cut short."},
      {"no packets", page({255}, Bytes(255, 0)), "The audio file is cut short."},
      {"not OpusHead", join({packetsPage({text("OpusHeaX0123456789012")}), packetsPage({tags()})}),
       "The audio is not Opus."},
      {"short OpusHead", join({packetsPage({shortHead}), packetsPage({tags()})}),
       "The audio is not Opus."},
      {"empty first packet", join({packetsPage({{}}), packetsPage({head(), tags()})}),
       "The audio is not Opus."},
      {"OpusHead version 16", headers(head(16)), "Unsupported Opus stream: OpusHead version 16."},
      {"family 0, 3 channels", headers(head(1, 3)), "Unsupported Opus stream: 3 channels."},
      {"family 0, 0 channels", headers(head(1, 0)), "Unsupported Opus stream: 0 channels."},
      {"no OpusTags", join({packetsPage({head()}), packetsPage({celt20ms})}),
       "The audio is not Opus."},
      {"only OpusHead", packetsPage({head()}), "The audio is not Opus."},
      {"bad audio packet", join({headers(), packetsPage({celt20ms, badSamples})}),
       "Unsupported Opus stream: a packet of 6720 samples."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.data).description(), c.description) << c.name;
  }
  EXPECT_EQ(failure({}), OggOpus::Failure::truncated());
  EXPECT_EQ(failure(headers(head(16))), OggOpus::Failure::unsupported("OpusHead version 16"));
}

TEST(OggOpus, AcceptsHeadVersion15AndOtherMappingFamilies) {
  // Version 15 is the highest accepted here; the failure table above has 16 refused.
  EXPECT_EQ(OggOpus(headers(head(15))).head.channels, 1);
  // The channel mapping table is not read here; the reader refuses family 1.
  Bytes six = head(1, 6, 0, 1);
  for (std::uint8_t b : {4, 2, 0, 4, 1, 2, 3, 5})
    six.push_back(b);
  OggOpus parsed(headers(six));
  EXPECT_EQ(parsed.head.channels, 6);
  EXPECT_EQ(parsed.head.mappingFamily, 1);
  EXPECT_TRUE(parsed.packets.empty());
}

TEST(OggOpus, CountsSamplesFromTheTocByte) {
  struct Case {
    Bytes packet;
    int samples;
  };
  // The top five bits of the first byte choose mode and frame length, and the low two choose the
  // frame count. 0x69 is 01101 0 01: hybrid 20 ms with code 1, so 2 x 960 = 1920. Under code 3 the
  // second byte is masked to six bits: 0xc6 & 0x3f = 6, and 6 x 960 = 5760.
  const Case cases[] = {
      {{0x00}, 480},         // SILK 10 ms
      {{0x18}, 2880},        // SILK 60 ms
      {{0x69}, 1920},        // hybrid 20 ms, two frames
      {{0x80}, 120},         // CELT 2.5 ms
      {{0xf8}, 960},         // CELT 20 ms
      {{0xfa, 0xff}, 1920},  // code 2: two frames
      {{0xfb, 0x06}, 5760},  // code 3: six 20 ms frames
      {{0xfb, 0xc6}, 5760},  // only the low six bits count
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OggOpus::samples(c.packet), c.samples) << int(c.packet[0]);
  }
  EXPECT_EQ(OggOpus::samples(Bytes{0x03, 0x03}), 1440);  // SILK 10 ms x 3

  // The returned "counted" matches no failure text, so a packet that is wrongly accepted shows up
  // as a mismatch.
  auto fails = [](const Bytes& packet) {
    try {
      OggOpus::samples(packet);
    } catch (const OggOpus::Failure& f) {
      return f.description();
    }
    return std::string("counted");
  };
  EXPECT_EQ(fails({}), "The audio file is cut short.");
  // Code 3 needs a second byte for the frame count, so a lone first byte is cut short.
  EXPECT_EQ(fails({0xfb}), "The audio file is cut short.");
  EXPECT_EQ(fails({0xfb, 0x07}), "Unsupported Opus stream: a packet of 6720 samples.");
  EXPECT_EQ(fails({0xfb, 0x00}), "Unsupported Opus stream: a packet of 0 samples.");
}

TEST(OggOpus, DurationIsNeverNegative) {
  // The pre-skip 3840 is larger than the granule 960; a plain subtraction would give -2880
  // samples.
  OggOpus parsed(join({headers(head(1, 2, 3840)), packetsPage({celt20ms}, 960)}));
  EXPECT_EQ(parsed.head.channels, 2);
  EXPECT_EQ(parsed.duration(), 0.0);
}

// The starting point for damage covers several paths: short packets, one of 300 bytes with two
// lacing values, and one of 265 bytes that runs over two pages. Undamaged, it holds four packets
// of 960 samples.
Bytes damagedSample() {
  return join({headers(), packetsPage({celt20ms, Bytes(300, 0x08), celt20ms}, 2232),
               page({255}, Bytes(255, 0xf8)), page({10}, Bytes(10, 0xf8), 3000)});
}

// One to four random edits of the file: a changed byte, a cut, an insertion.
Bytes damage(Bytes file, std::mt19937& random) {
  int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    std::size_t at = random() % file.size();
    switch (random() % 3) {
      case 0:
        file[at] = static_cast<std::uint8_t>(random());
        break;
      case 1:
        file.resize(at);
        break;
      default:
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at),
                    static_cast<std::uint8_t>(random()));
    }
    // A cut at position 0 empties the file, and the next edit would then divide by zero.
    if (file.empty()) file.push_back(0);
  }
  return file;
}

// Files sent by others: a damaged file is parsed or refused with a Failure,
// never read past its end, and what it yields stays within what it holds.
TEST(OggOpus, DamagedFilesAreRefusedOrParsedWithinTheirBytes) {
  Bytes valid = damagedSample();
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    Bytes file = damage(valid, random);
    // A copy with room only for itself, so reading past the end is caught by
    // checked builds.
    Bytes exact(file.begin(), file.end());
    exact.shrink_to_fit();
    try {
      OggOpus parsed(exact);
      std::size_t held = 0;
      for (const auto& packet : parsed.packets) {
        EXPECT_FALSE(packet.data.empty());
        EXPECT_GE(packet.samples, 1);
        EXPECT_LE(packet.samples, 5760);
        // Adding up the packet sizes catches bytes handed out twice, which a check on single
        // packets would miss.
        held += packet.data.size();
      }
      EXPECT_LE(held, exact.size());
      EXPECT_GE(parsed.duration(), 0.0);
    } catch (const OggOpus::Failure&) {
    }
  }
}

// A source that hands the data over in pieces of 1 to 7 bytes, so every
// field of a page is split across reads somewhere.
OggOpus::Source trickle(const Bytes& data, std::mt19937& random) {
  return [&data, &random, at = std::size_t{0}](std::span<std::uint8_t> into) mutable {
    std::size_t count = std::min({into.size(), data.size() - at, std::size_t{1} + random() % 7});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
    at += count;
    return count;
  };
}

// What a parse finds, in one comparable line.
std::string outcome(const std::function<OggOpus::Summary()>& parse) {
  try {
    auto s = parse();
    return "head " + std::to_string(s.head.channels) + "/" + std::to_string(s.head.preSkip) + "/" +
           std::to_string(s.head.mappingFamily) + ", samples " + std::to_string(s.samples) +
           ", granule " + std::to_string(s.granule);
  } catch (const OggOpus::Failure& f) {
    return f.description();
  }
}

// The check that reads a source must find what the whole-file parse finds,
// failures included, on good and damaged files alike.
TEST(OggOpus, CheckingASourceFindsWhatTheWholeFileParseFinds) {
  Bytes valid = damagedSample();
  std::mt19937 random(5110);
  for (int round = 0; round < 3000; ++round) {
    // Round 0 uses the undamaged file, so agreement is also tested on a file that parses to the
    // end.
    Bytes file = round == 0 ? valid : damage(valid, random);
    std::string whole = outcome([&] {
      OggOpus parsed(file);
      // The whole-file parse keeps packets rather than a total, so the sum is built here to match
      // what the check returns.
      OggOpus::Summary s{parsed.head, 0, parsed.granule};
      for (const auto& packet : parsed.packets)
        s.samples += packet.samples;
      return s;
    });
    std::string streamed = outcome([&] { return OggOpus::check(trickle(file, random)); });
    // Stops at the first mismatch, since later rounds would add little but noise.
    ASSERT_EQ(streamed, whole) << "round " << round;
  }
  // 4 x 960 = 3840 samples; the granule comes from the last page.
  EXPECT_EQ(outcome([&] { return OggOpus::check(OggOpus::bytes(valid)); }),
            "head 1/312/0, samples 3840, granule 3000");
}

TEST(OggOpus, WalkHandsOnThePacketsFirstBytesAndWholeLength) {
  Bytes big(600, 0x08);
  // A distinct byte at index 9, the last one kept under the limit of 10, shows that the limit is
  // neither short nor shifted.
  big[9] = 0x01;
  Bytes file =
      join({page({255}, Bytes(big.begin(), big.begin() + 255), -1),
            packetsPage({celt20ms}, 77, 99),  // another stream, in between
            page({255, 90, 0, 3}, join({Bytes(big.begin() + 255, big.end()), celt20ms}), 5000)});
  std::vector<std::pair<Bytes, std::uint64_t>> seen;
  // The first argument after the source limits how many bytes of each packet are handed on; the
  // length still counts all of them. Walking needs no Opus headers and reports empty packets too,
  // unlike the parsed packet list.
  auto granule = OggOpus::walk(OggOpus::bytes(file), 10,
                               [&](std::span<const std::uint8_t> head, std::uint64_t length) {
                                 seen.emplace_back(Bytes(head.begin(), head.end()), length);
                               });
  // The last page of the first stream decides; the 77 belongs to serial 99.
  EXPECT_EQ(granule, 5000);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair{Bytes(big.begin(), big.begin() + 10), std::uint64_t{600}}));
  EXPECT_EQ(seen[1], (std::pair{Bytes{}, std::uint64_t{0}}));
  EXPECT_EQ(seen[2], (std::pair{celt20ms, std::uint64_t{3}}));
}

// A file made page by page while it is read, never held whole: `size` bytes
// of pages from `next`, then `tail`.
OggOpus::Source generated(Bytes start, std::function<Bytes(std::uint64_t)> next, std::uint64_t size,
                          Bytes tail = {}) {
  struct State {
    Bytes pending;
    std::size_t at = 0;
    std::uint64_t made = 0, index = 0;
    bool tailed = false;
  };
  // The state is shared because a source can be copied: copies continue from the same position, so
  // a generated file can be read only once.
  auto state = std::make_shared<State>();
  state->pending = std::move(start);
  return [state, next = std::move(next), size,
          tail = std::move(tail)](std::span<std::uint8_t> into) -> std::size_t {
    State& s = *state;
    // A loop rather than an if, because the start or the tail may be empty and must be skipped
    // instead of being returned as 0, the end signal. Each page from next must hold bytes, or the
    // made count would not advance.
    while (s.at == s.pending.size()) {
      if (s.made < size) {
        s.pending = next(s.index++);
        // Only generated pages count toward size, and the last is not trimmed, so the total can
        // overshoot by part of a page.
        s.made += s.pending.size();
      } else if (!s.tailed) {
        s.pending = tail;
        s.tailed = true;
      } else {
        return 0;
      }
      s.at = 0;
    }
    std::size_t count = std::min(into.size(), s.pending.size() - s.at);
    std::copy_n(s.pending.begin() + static_cast<std::ptrdiff_t>(s.at), count, into.begin());
    s.at += count;
    return count;
  };
}

// Crafted files that try to make the reader hold or count too much: each is
// walked to its end or refused, holding no more than a read buffer and a
// page, never anything that grows with the file.
TEST(OggOpus, HostileFilesAreCheckedInBoundedMemory) {
  constexpr std::uint64_t size = 8 << 20;
  // Each page is 27 + 255 + 255 = 537 bytes and stands for 255 x 2880 samples, a very high count
  // for few bytes.
  const Bytes oneBytePackets = page(Bytes(255, 1), Bytes(255, 0x18));  // 255 x 60 ms
  // Every lacing value is 255, so no packet ends on this page and repeating it makes one packet of
  // any length. A page takes 27 + 255 + 65025 = 65307 bytes.
  const Bytes fullPage = page(Bytes(255, 255), Bytes(255 * 255, 0x18));
  // Rounds up because the generator finishes the page it is on: 8388608 / 537 gives 15622 pages.
  const std::uint64_t onePages = (size + oneBytePackets.size() - 1) / oneBytePackets.size();
  const std::int64_t int64max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    OggOpus::Source source;
    std::string outcome;
  };
  // In the lying granules row a page is 27 + 1 + 3 = 31 bytes. 8388608 / 31 rounds down to 270600,
  // so 270601 pages are generated and the tail adds one, hence the + 2. The last generated index,
  // 270600, is even and sets the final granule, which the tail's -1 leaves alone. The packet as
  // long as the file is counted from its first byte, 0x18, as 2880 samples.
  const Case cases[] = {
      {"one-byte packets",
       generated(
           headers(), [&](auto) { return oneBytePackets; }, size),
       "head 1/312/0, samples " + std::to_string(onePages * 255 * 2880) + ", granule 0"},
      {"empty pages",
       generated(
           headers(), [](auto) { return page({}, {}, 1); }, size),
       "head 1/312/0, samples 0, granule 1"},
      {"granules that lie",
       generated(
           headers(),
           [&](std::uint64_t i) {
             return packetsPage({celt20ms}, i % 2 ? -7 : int64max - std::int64_t(i));
           },
           size, packetsPage({celt20ms}, -1)),
       "head 1/312/0, samples " + std::to_string((size / 31 + 2) * 960) + ", granule " +
           std::to_string(int64max - std::int64_t(size / 31))},
      {"a packet that never ends",
       generated(
           headers(), [&](auto) { return fullPage; }, size),
       "head 1/312/0, samples 0, granule 0"},
      {"a packet as long as the file",
       generated(
           headers(), [&](auto) { return fullPage; }, size, page({1}, {0x00})),
       "head 1/312/0, samples 2880, granule 0"},
      {"full segment tables of another stream",
       generated(
           headers(), [](auto) { return page(Bytes(255, 255), Bytes(255 * 255, 0), 9, 99); }, size),
       "head 1/312/0, samples 0, granule 0"},
      {"a header that never ends",
       generated(
           {}, [&](auto) { return fullPage; }, size),
       "The audio file is cut short."},
      {"cut short after many pages",
       generated(
           headers(), [&](auto) { return oneBytePackets; }, size,
           Bytes(fullPage.begin(), fullPage.begin() + 300)),
       "The audio file is cut short."},
      {"garbage after many pages",
       generated(
           headers(), [&](auto) { return oneBytePackets; }, size, Bytes(27, 'x')),
       "Not an Ogg file."},
  };
  for (const auto& c : cases) {
    // Created inside the loop and before the check, so each case is measured alone and the pages
    // prepared above are not counted.
    testing::HeapPeak heap;
    EXPECT_EQ(outcome([&] { return OggOpus::check(c.source); }), c.outcome) << c.name;
    // The 256 KiB bound also has to cover the generator's own pages: at a change of page the old
    // and new one exist together, about 128 KiB for full pages. The files are 32 times larger than
    // the bound, so holding one whole would fail.
    EXPECT_LT(heap.bytes(), std::size_t{256} << 10) << c.name;
  }
}

}  // namespace
}  // namespace parlorix
