/*
 * Pins down the text and JSON forms of Node, along with its child lookups. The text tests build
 * nodes by hand and compare String() with exact strings, so a change in attribute order, quoting
 * or redaction shows up at once. The lookup test checks which node comes back when a path breaks
 * off. The JSON tests feed literal documents to UnmarshalJSON and check how attribute values and
 * content are converted.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "velmora/binary/Node.hpp"

namespace velmora::binary {
namespace {

// The expected order auth, auth_ttl, ip_token, ttl is alphabetical, not the order given. Redaction
// goes by the exact attribute name: auth is hidden while auth_ttl keeps its value.
TEST(NodeText, RedactsCredentialsAndSortsAttributes) {
  Node mediaConn(
      "media_conn",
      {{"auth", "SECRET-AUTH"}, {"ttl", "300"}, {"ip_token", "SECRET-IP"}, {"auth_ttl", 21600}},
      NodeList{Node("host", {{"hostname", "media.example"}})});
  auto text = Node("iq", {{"type", "result"}}, NodeList{mediaConn}).String();
  EXPECT_EQ(
      text,
      "<iq type=\"result\"><media_conn auth=\"[redacted]\" auth_ttl=\"21600\" "
      "ip_token=\"[redacted]\" ttl=\"300\"><host hostname=\"media.example\"/></media_conn></iq>");
  // Holds even if the expected text above is edited later: no part of either credential may
  // appear.
  EXPECT_EQ(text.find("SECRET"), std::string::npos);

  // Under a relay, key and token lose their content but keep their attributes. The te2 child is
  // not redacted; its byte 0x01 is unprintable and so appears as hex.
  Node relay("relay", {{"protocol", "1"}},
             NodeList{Node("key", {}, Bytes{'k', '1'}),
                      Node("token", {{"id", "0"}}, Bytes{'t', '1'}), Node("te2", {}, Bytes{0x01})});
  EXPECT_EQ(relay.String(),
            "<relay protocol=\"1\"><key>[redacted]</key><token id=\"0\">[redacted]</token>"
            "<te2>01</te2></relay>");
  // The same children elsewhere are not secrets of a relay.
  EXPECT_EQ(Node("list", {}, NodeList{Node("key", {}, Bytes{'k'})}).String(),
            "<list><key>k</key></list>");
}

// An empty list prints like no content, while empty bytes give an opening and a closing tag.
// Printable UTF-8 bytes appear as text, others as hex: a newline turns the whole value into
// 610a62, and a lone 0xC3 is an incomplete sequence. Hex stops at 128 bytes (256 digits); 129
// bytes leave only a count.
TEST(NodeText, ContentForms) {
  struct Case {
    Node node;
    std::string text;
  };
  std::string utf8 = "h\xC3\xA9llo \xE2\x82\xAC!";  // letters, a space, a symbol, punctuation
  const Case cases[] = {
      {Node("iq"), "<iq/>"},
      {Node("iq", {}, NodeList{}), "<iq/>"},
      {Node("iq", {}, Bytes{}), "<iq></iq>"},
      {Node("iq", {}, Bytes(utf8.begin(), utf8.end())), "<iq>" + utf8 + "</iq>"},
      {Node("iq", {}, Bytes{'a', '\n', 'b'}), "<iq>610a62</iq>"},
      {Node("iq", {}, Bytes{0xC3}), "<iq>c3</iq>"},
      {Node("iq", {}, Bytes(129, 0)), "<iq><!-- 129 bytes --></iq>"},
      {Node("iq", {}, Bytes(128, 0)), "<iq>" + std::string(256, '0') + "</iq>"},
      {Node("iq", {}, std::string("a\nb")), "<iq>a\\nb</iq>"},
      {Node("iq", {{"to", types::PSAJID}, {"x", AttrValue()}}, types::StatusBroadcastJID),
       "<iq to=\"0@" + std::string(types::DefaultUserServer) +
           "\" x=\"<nil>\">status@broadcast</iq>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.node.String(), c.text);
}

// Two children share the tag "a", and only the first has a child "c", so these lookups also show
// that the first match is followed.
TEST(NodeChildren, LookupsWalkPathsAndStopAtTheLastNodeReached) {
  Node a("a", {{"n", "1"}}, NodeList{Node("c")});
  Node root("root", {}, NodeList{a, Node("b"), Node("a", {{"n", "2"}})});
  EXPECT_EQ(root.GetChildren().size(), 3u);
  EXPECT_EQ(root.GetChildrenByTag("a").size(), 2u);
  EXPECT_TRUE(Node("x", {}, Bytes{1}).GetChildren().empty());

  EXPECT_EQ(root.GetChildByTag("a", "c"), Node("c"));
  // A path that breaks off yields the last node reached, so a caller cannot tell a miss from a hit
  // by this result alone.
  EXPECT_EQ(root.GetChildByTag("a", "missing"), a);
  EXPECT_EQ(root.GetChildByTag("missing", "c"), root);
  // The root does have a "b", but the path asks for one below "a". The flag reports the miss that
  // the returned node hides.
  auto [found, ok] = root.GetOptionalChildByTag("a", "b");
  EXPECT_FALSE(ok);
  EXPECT_EQ(found, a);
  EXPECT_TRUE(root.GetOptionalChildByTag("a", "c").second);
}

// Strings become JIDs only in some cases: status@broadcast and the bare server name broadcast do,
// while 123@lid and the malformed a.b.c@x stay text. The number 12.7 loses its fraction.
TEST(NodeJSON, ReadsTagsAttributesAndContent) {
  Node node;
  node.UnmarshalJSON(R"({"Tag":"iq","Attrs":{"id":"x1","count":12.7,"to":"status@broadcast",
      "peer":"123@lid","srv":"broadcast","pn":"1@s.whatsapp.net","bad":"a.b.c@x"},
      "Content":[{"Tag":"enc","Content":"AQID"},{"Tag":"ack"}]})");
  EXPECT_EQ(node.Tag, "iq");
  EXPECT_EQ(node.Attrs.at("count"), AttrValue(12));
  EXPECT_EQ(node.Attrs.at("to"), AttrValue(types::StatusBroadcastJID));
  EXPECT_EQ(node.Attrs.at("peer"), AttrValue("123@lid"));
  EXPECT_EQ(node.Attrs.at("srv"), AttrValue(types::NewJID("", types::BroadcastServer)));
  EXPECT_EQ(node.Attrs.at("bad"), AttrValue("a.b.c@x"));
  // Must stop the test on failure, since the pointer is dereferenced right below.
  ASSERT_NE(node.contentNodes(), nullptr);
  EXPECT_EQ(node.contentNodes()->at(0), Node("enc", {}, Bytes{1, 2, 3}));
  EXPECT_EQ(node.contentNodes()->at(1), Node("ack"));

  Node invalid;
  try {
    invalid.UnmarshalJSON(R"({"Tag":"iq","Content":null})");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "node content must be an array of nodes or a base64 string");
  }
  EXPECT_THROW(invalid.UnmarshalJSON(R"({"Tag":"iq","Content":"not base64!"})"), Error);
  // Truncated JSON must throw, but the exception type is left open here.
  EXPECT_ANY_THROW(invalid.UnmarshalJSON(R"({"Tag":)"));
}

// Converting a double outside the integer range is undefined in C++, so the limits must be applied
// before the cast.
TEST(NodeJSON, NumbersOutsideTheIntegerRangeSaturate) {
  Node node;
  node.UnmarshalJSON(
      R"({"Tag":"iq","Attrs":{"big":1e300,"small":-1e300,"edge":9223372036854775807,"neg":-2.9}})");
  EXPECT_EQ(node.Attrs.at("big"), AttrValue(INT64_MAX));
  EXPECT_EQ(node.Attrs.at("small"), AttrValue(INT64_MIN));
  // The nearest double is 2^63, one past the largest integer.
  EXPECT_EQ(node.Attrs.at("edge"), AttrValue(INT64_MAX));
  // Truncation is toward zero; rounding down would give -3.
  EXPECT_EQ(node.Attrs.at("neg"), AttrValue(-2));
}

}  // namespace
}  // namespace velmora::binary
