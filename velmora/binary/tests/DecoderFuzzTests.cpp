#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "velmora/binary/Decoder.hpp"
#include "velmora/binary/Encoder.hpp"

namespace velmora::binary {
namespace {

// Hostile frames must end in a velmora::Error, never in a crash, another
// exception type or an allocation sized by a length field. Run under the
// sanitizers this also guards against reads past the buffer.

Node randomNode(std::mt19937& random, int depth) {
  static const char* const tags[] = {"iq", "message", "receipt", "enc", "item", "x-custom"};
  static const char* const values[] = {"", "1", "123-4.5", "ABC", "abc", "s.whatsapp.net", "lid"};
  auto pick = [&](auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)];
  };
  Node node(pick(tags));
  static const char* const keys[] = {"id", "to", "type", "t"};
  const int attrs = std::uniform_int_distribution<int>(0, 3)(random);
  for (int i = 0; i < attrs; ++i) {
    if (random() % 3 == 0) {
      auto jid = types::NewJID("4915", random() % 2 ? types::DefaultUserServer : types::LIDServer);
      jid.Device = static_cast<std::uint16_t>(random() % 4);
      node.Attrs.insert_or_assign(keys[i], jid);
    } else {
      node.Attrs.insert_or_assign(keys[i], pick(values));
    }
  }
  switch (depth < 4 ? random() % 4 : random() % 3) {
    case 0:
      break;
    case 1:
      node.Content = Bytes(random() % 300, static_cast<std::uint8_t>(random()));
      break;
    case 2:
      node.Content = std::string(pick(values));
      break;
    default: {
      NodeList children;
      const int count = std::uniform_int_distribution<int>(0, 3)(random);
      for (int i = 0; i < count; ++i)
        children.push_back(randomNode(random, depth + 1));
      node.Content = std::move(children);
    }
  }
  return node;
}

Bytes mutate(Bytes data, std::mt19937& random) {
  static const std::uint8_t interesting[] = {0x00, 0x7F, 0x80, 0xEC, 0xEF, 0xF0, 0xF5, 0xF6, 0xF7,
                                             0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits && !data.empty(); ++e) {
    const std::size_t at = random() % data.size();
    switch (random() % 5) {
      case 0:
        data[at] = static_cast<std::uint8_t>(random());
        break;
      case 1:
        data[at] = interesting[random() % std::size(interesting)];
        break;
      case 2:
        data.resize(at);  // truncate
        break;
      case 3:
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                    interesting[random() % std::size(interesting)]);
        break;
      default:
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  return data;
}

// Decodes; a node that decodes must also print and encode again.
void decodeHostile(const Bytes& data) {
  try {
    const Node node = Unmarshal(data);
    (void)node.String();
    (void)Marshal(node);
  } catch (const Error&) {
  }
}

TEST(DecoderFuzz, MutatedFramesFailCleanly) {
  std::mt19937 random(20261227);
  for (int round = 0; round < 3000; ++round) {
    const Bytes framed = Marshal(randomNode(random, 0));
    const Bytes valid(framed.begin() + 1, framed.end());
    ASSERT_NO_THROW(Unmarshal(valid)) << "round " << round;
    for (int m = 0; m < 4; ++m) {
      const Bytes hostile = mutate(valid, random);
      ASSERT_NO_FATAL_FAILURE(decodeHostile(hostile));
      EXPECT_NO_THROW(decodeHostile(hostile)) << "round " << round;
    }
  }
}

TEST(DecoderFuzz, RandomBytesFailCleanly) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes data(1 + random() % 48);
    for (auto& byte : data)
      byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0xF8 + random() % 8 : random());
    EXPECT_NO_THROW(decodeHostile(data)) << "round " << round;
  }
}

TEST(DecoderFuzz, LengthFieldsBeyondTheFrameAllocateNothing) {
  // Each claims far more than the frame holds; the decoder must see the
  // shortfall before it reserves anything.
  const Bytes cases[] = {
      {0xF8, 0x02, 0x19, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},  // 4 GiB of content
      {0xF8, 0x02, 0x19, 0xFD, 0x0F, 0xFF, 0xFF},              // 1 MiB of content
      {0xF8, 0x02, 0x19, 0xF9, 0xFF, 0xFF, 0xF8},              // 65,535 children
      {0xF9, 0xFF, 0xFF, 0x19},                                // 32,767 attributes
      {0xF8, 0x02, 0x19, 0xFF, 0x7F, 0x12},                    // 127 packed bytes
  };
  for (const auto& data : cases) {
    try {
      Unmarshal(data);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "EOF");
    }
  }
}

TEST(DecoderFuzz, DeepNestingFailsWithAnError) {
  // A chain of single-child lists as deep as a 16 MiB frame could hold.
  Bytes data;
  for (int i = 0; i < 100000; ++i) {
    for (std::uint8_t b : {0xF8, 0x02, 0x19, 0xF8, 0x01})
      data.push_back(b);
  }
  try {
    Unmarshal(data);
    ADD_FAILURE() << "decoded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "node nesting is too deep");
  }
}

TEST(DecoderFuzz, DeepJIDPartsFailWithAnError) {
  // Every JID form reads its user as a value, which may itself be a JID, so
  // a run of JID tags nests without a single list. A node whose tag is such
  // a chain, sent plain or inflated from a small compressed frame.
  const Bytes jidStarts[] = {
      {0xF6},              // messenger JID: user first
      {0xF5},              // interop JID: user first
      {0xFA},              // JID pair: user first
      {0xF7, 0x00, 0x00},  // device JID: domain and device bytes, then the user
  };
  for (const auto& start : jidStarts) {
    Bytes payload = {0xF8, 0x01};
    while (payload.size() < 1024 * 1024)
      payload.insert(payload.end(), start.begin(), start.end());
    uLongf packedSize = compressBound(payload.size());
    Bytes packed(packedSize + 1, 0x02);
    ASSERT_EQ(::compress(packed.data() + 1, &packedSize, payload.data(), payload.size()), Z_OK);
    packed.resize(packedSize + 1);
    ASSERT_LT(packed.size(), 8u * 1024);

    for (const auto* data : {&payload, &packed}) {
      try {
        Unmarshal(data == &packed ? Unpack(packed) : payload);
        ADD_FAILURE() << "decoded";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "node nesting is too deep") << int(start[0]);
      }
    }
  }
}

}  // namespace
}  // namespace velmora::binary
