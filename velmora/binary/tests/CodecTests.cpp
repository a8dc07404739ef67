#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "velmora/binary/Decoder.hpp"
#include "velmora/binary/Encoder.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::binary {
namespace {

using types::JID;

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values)
    out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The node's encoding without the frame's flag byte.
Bytes encode(const Node& node) {
  auto framed = Marshal(node);
  EXPECT_EQ(framed.at(0), 0);
  return Bytes(framed.begin() + 1, framed.end());
}

JID deviceJID(std::string user, std::string_view server, std::uint16_t device) {
  auto jid = types::NewJID(std::move(user), server);
  jid.Device = device;
  return jid;
}

TEST(Codec, EncodesAndDecodesTheWireForms) {
  struct Case {
    std::string name;
    Node node;
    Bytes expectedStart;  // a prefix of the encoding
    bool exact = true;
    // What decoding gives when it differs from the node: raw text content
    // comes back as bytes.
    std::optional<NodeContent> decoded = std::nullopt;
  };
  Bytes big(256, 0xAB);
  Bytes huge(1048576, 0x01);
  NodeList many(256, Node("item"));
  JID hosted = types::NewJID("5", types::HostedServer);
  const Case cases[] = {
      {"bare tag", Node("iq"), bytesOf({0xF8, 0x01, 0x19})},
      {"nibble content", Node("iq", {}, std::string("123-4.5")),
       bytesOf({0xF8, 0x02, 0x19, 0xFF, 0x84, 0x12, 0x3A, 0x4B, 0x5F})},
      {"hex content", Node("iq", {}, std::string("ABC")),
       bytesOf({0xF8, 0x02, 0x19, 0xFB, 0x82, 0xAB, 0xCF})},
      {"lower case stays raw", Node("iq", {}, std::string("abc")),
       bytesOf({0xF8, 0x02, 0x19, 0xFC, 0x03, 'a', 'b', 'c'}), true, Bytes{'a', 'b', 'c'}},
      {"device JID", Node("iq", {}, deviceJID("123", types::DefaultUserServer, 3)),
       bytesOf({0xF8, 0x02, 0x19, 0xF7, 0x00, 0x03, 0xFF, 0x82, 0x12, 0x3F})},
      {"lid device JID", Node("iq", {}, deviceJID("123", types::LIDServer, 3)),
       bytesOf({0xF8, 0x02, 0x19, 0xF7, 0x01, 0x03}), false},
      {"hosted JID uses the device form", Node("iq", {}, hosted),
       bytesOf({0xF8, 0x02, 0x19, 0xF7, 0x80, 0x00}), false},
      {"user JID without device is a pair",
       Node("iq", {}, types::NewJID("123", types::DefaultUserServer)),
       bytesOf({0xF8, 0x02, 0x19, 0xFA, 0xFF, 0x82, 0x12, 0x3F, 0x03})},
      {"server-only JID", Node("iq", {}, types::ServerJID),
       bytesOf({0xF8, 0x02, 0x19, 0xFA, 0x00, 0x03})},
      {"empty string content", Node("iq", {}, std::string()),
       bytesOf({0xF8, 0x02, 0x19, 0xFF, 0x00})},
      {"empty JID attribute", Node("iq", {{"to", JID{}}}),
       bytesOf({0xF8, 0x03, 0x19, 0x11, 0xFA, 0x00, 0xFF, 0x00})},
      {"empty attributes are not written", Node("iq", {{"id", ""}, {"to", AttrValue()}}),
       bytesOf({0xF8, 0x01, 0x19})},
      {"token text", Node("iq", {}, std::string("1724")), bytesOf({0xF8, 0x02, 0x19, 0xEF, 0x00})},
      {"double-byte token", Node("reaction"), bytesOf({0xF8, 0x01, 0xEC, 0x04})},
      {"127 digits pack", Node("iq", {}, std::string(127, '7')),
       bytesOf({0xF8, 0x02, 0x19, 0xFF, 0xC0, 0x77}), false},
      {"128 digits are raw", Node("iq", {}, std::string(128, '7')),
       bytesOf({0xF8, 0x02, 0x19, 0xFC, 0x80, '7'}), false, Bytes(128, '7')},
      {"255 bytes", Node("iq", {}, Bytes(255, 1)), bytesOf({0xF8, 0x02, 0x19, 0xFC, 0xFF}), false},
      {"256 bytes", Node("iq", {}, big), bytesOf({0xF8, 0x02, 0x19, 0xFD, 0x00, 0x01, 0x00}),
       false},
      {"1 MiB", Node("iq", {}, huge), bytesOf({0xF8, 0x02, 0x19, 0xFE, 0x00, 0x10, 0x00, 0x00}),
       false},
      {"256 children", Node("iq", {}, many), bytesOf({0xF8, 0x02, 0x19, 0xF9, 0x01, 0x00}), false},
      {"messenger JID", Node("iq", {}, deviceJID("42", types::MessengerServer, 2)),
       bytesOf({0xF8, 0x02, 0x19, 0xF6, 0xEE, 0x52, 0x00, 0x02, 0xCC})},
      {"nested nodes and attributes",
       Node("message", {{"id", "ABCD"}, {"type", "text"}, {"to", types::StatusBroadcastJID}},
            NodeList{Node("enc", {{"v", "2"}}, Bytes{1, 2, 3})}),
       bytesOf({0xF8, 0x08, 0x13}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = encode(c.node);
    if (c.exact) {
      EXPECT_EQ(encoded, c.expectedStart);
    } else {
      ASSERT_GE(encoded.size(), c.expectedStart.size());
      EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + c.expectedStart.size()), c.expectedStart);
    }
    // Empty attributes are not written, so they do not come back.
    Node expected = c.node;
    std::erase_if(expected.Attrs, [](const auto& pair) {
      return pair.second.isNothing() || (pair.second.text() && pair.second.text()->empty());
    });
    if (c.decoded) expected.Content = *c.decoded;
    EXPECT_EQ(Unmarshal(encoded), expected);
  }
}

TEST(Codec, NumbersAndBooleansTravelAsText) {
  Node node("iq", {{"count", 42}, {"t", std::uint64_t{7}}, {"enabled", true}, {"off", false}});
  auto decoded = Unmarshal(encode(node));
  EXPECT_EQ(decoded.Attrs.at("count"), AttrValue("42"));
  EXPECT_EQ(decoded.Attrs.at("t"), AttrValue("7"));
  EXPECT_EQ(decoded.Attrs.at("enabled"), AttrValue("true"));
  EXPECT_EQ(decoded.Attrs.at("off"), AttrValue("false"));
}

TEST(Codec, TagZeroIsTheEmptyList) {
  Node node("0", {{"id", "1"}}, std::string("x"));
  EXPECT_EQ(encode(node), bytesOf({0xF8, 0x00}));
}

TEST(Codec, DecodesWhatTheEncoderNeverWrites) {
  // A content value of tag 0 in an even-sized node means no content.
  EXPECT_EQ(Unmarshal(bytesOf({0xF8, 0x02, 0x19, 0x00})), Node("iq"));
  // Interop JIDs keep their integrator.
  auto interop = Unmarshal(bytesOf({0xF8, 0x02, 0x19, 0xF5, 0xFF, 0x81, 0x9F, 0x00, 0x01, 0x00,
                                    0x09, 0xFC, 0x07, 'i',  'n',  't',  'e',  'r',  'o',  'p'}));
  auto jid = std::get<JID>(interop.Content);
  EXPECT_EQ(jid.User, "9");
  EXPECT_EQ(jid.Device, 1);
  EXPECT_EQ(jid.Integrator, 9);
  EXPECT_EQ(jid.Server, types::InteropServer);
  // A repeated key keeps the later value; attributes written as tag 0 are nothing.
  auto repeated = Unmarshal(bytesOf({0xF8, 0x05, 0x19, 0x08, 0xFF, 0x81, 0x1F, 0x08, 0x00}));
  EXPECT_TRUE(repeated.Attrs.at("id").isNothing());
  // Attribute byte strings are texts, content byte strings are bytes.
  auto raw = Unmarshal(bytesOf({0xF8, 0x04, 0x19, 0x08, 0xFC, 0x01, 'x', 0xFC, 0x01, 'y'}));
  EXPECT_EQ(raw.Attrs.at("id"), AttrValue("x"));
  EXPECT_EQ(raw.Content, NodeContent(Bytes{'y'}));
}

TEST(Codec, MalformedInputFailsWithItsReason) {
  struct Case {
    std::string name;
    Bytes data;
    std::string message;  // a prefix of the error text
  };
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    deep.insert(deep.end(), {0xF8, 0x02, 0x19, 0xF8, 0x01});
  }
  const Case cases[] = {
      {"leftover byte", bytesOf({0xF8, 0x01, 0x19, 0x00}), "1 leftover bytes after decoding"},
      {"truncated", bytesOf({0xF8, 0x02, 0x19, 0xFC, 0x05, 'a'}), "EOF"},
      {"empty", Bytes{}, "EOF"},
      {"odd packed string without bytes", bytesOf({0xF8, 0x02, 0x19, 0xFF, 0x80}),
       "packed string with odd length has no bytes"},
      {"invalid nibble", bytesOf({0xF8, 0x02, 0x19, 0xFF, 0x01, 0xC0}),
       "unpackNibble with value 12"},
      {"reserved tag", bytesOf({0xF8, 0x02, 0x19, 0xF0}),
       "invalid token with tag 240 at position 4"},
      {"unknown list tag", bytesOf({0x19}), "readListSize with unknown tag 25 at position 1"},
      {"list size zero", bytesOf({0xF8, 0x00, 0x19}), "invalid node"},
      {"tag is not a string", bytesOf({0xF8, 0x01, 0x00}), "invalid node"},
      {"key is not a string", bytesOf({0xF8, 0x03, 0x19, 0xFA, 0x00, 0x03, 0x08}),
       "non-string key at position 6 (types.JID): "},
      {"pair without server", bytesOf({0xF8, 0x02, 0x19, 0xFA, 0x00, 0x00}), "invalid JID type"},
      {"messenger JID on another server",
       bytesOf({0xF8, 0x02, 0x19, 0xF6, 0xFF, 0x81, 0x10, 0x00, 0x01, 0x03}),
       "invalid JID type: expected \"msgr\", got "},
      {"device JID without a user", bytesOf({0xF8, 0x02, 0x19, 0xF7, 0x00, 0x01, 0x00}),
       "invalid JID type"},
      {"list as a JID user", bytesOf({0xF8, 0x02, 0x19, 0xFA, 0xF8, 0x01, 0xF8, 0x01, 0x19, 0x03}),
       "invalid JID type"},
      {"deep nesting", deep, "node nesting is too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Unmarshal(c.data);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

TEST(Codec, DecodeErrorsMatchTheirSentinels) {
  try {
    Unmarshal(bytesOf({0xF8, 0x02, 0x19, 0xF6, 0xFF, 0x81, 0x10, 0x00, 0x01, 0x03}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrInvalidJIDType));
  }
  try {
    Unmarshal(bytesOf({0xF8, 0x03, 0x19, 0xFA, 0x00, 0x03, 0x08}));
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.is(ErrNonStringKey));
  }
}

TEST(Codec, RefusesListsTooLongForTheirSize) {
  EXPECT_THROW(Marshal(Node("iq", {}, NodeList(65536, Node("item")))), Error);
}

}  // namespace
}  // namespace velmora::binary
