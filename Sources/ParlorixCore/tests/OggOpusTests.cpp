#include "ParlorixCore/OggOpus.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace parlorix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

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
  p.push_back(0);
  for (int i = 0; i < 8; ++i)
    p.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  for (int i = 0; i < 8; ++i)
    p.push_back(0);  // sequence number and CRC, not read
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

Bytes headers(Bytes h = head()) {
  return join({packetsPage({h}), packetsPage({tags()})});
}

const Bytes celt20ms = {0xf8, 0x01, 0x02};  // 960 samples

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
  EXPECT_DOUBLE_EQ(parsed.duration(), 1920.0 / 48000.0);
}

TEST(OggOpus, PacketsSpanPagesAndSegmentBoundaries) {
  Bytes big(600, 0x08);  // TOC 0x08: SILK 20 ms, code 0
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
  Bytes cutLacing = page({200}, Bytes(10, 0));
  Bytes badSamples = {0xfb, 0x07};
  Bytes shortHead = head();
  shortHead.resize(18);  // CELT 20 ms, code 3, 7 frames: 6720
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

  auto fails = [](const Bytes& packet) {
    try {
      OggOpus::samples(packet);
    } catch (const OggOpus::Failure& f) {
      return f.description();
    }
    return std::string("counted");
  };
  EXPECT_EQ(fails({}), "The audio file is cut short.");
  EXPECT_EQ(fails({0xfb}), "The audio file is cut short.");
  EXPECT_EQ(fails({0xfb, 0x07}), "Unsupported Opus stream: a packet of 6720 samples.");
  EXPECT_EQ(fails({0xfb, 0x00}), "Unsupported Opus stream: a packet of 0 samples.");
}

TEST(OggOpus, DurationIsNeverNegative) {
  OggOpus parsed(join({headers(head(1, 2, 3840)), packetsPage({celt20ms}, 960)}));
  EXPECT_EQ(parsed.head.channels, 2);
  EXPECT_EQ(parsed.duration(), 0.0);
}

// Files sent by others: a damaged file is parsed or refused with a Failure,
// never read past its end, and what it yields stays within what it holds.
TEST(OggOpus, DamagedFilesAreRefusedOrParsedWithinTheirBytes) {
  Bytes valid = join({headers(), packetsPage({celt20ms, Bytes(300, 0x08), celt20ms}, 2232),
                      page({255}, Bytes(255, 0xf8)), page({10}, Bytes(10, 0xf8), 3000)});
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    Bytes file = valid;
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
      if (file.empty()) file.push_back(0);
    }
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
        held += packet.data.size();
      }
      EXPECT_LE(held, exact.size());
      EXPECT_GE(parsed.duration(), 0.0);
    } catch (const OggOpus::Failure&) {
    }
  }
}

}  // namespace
}  // namespace parlorix
