// The chat server's own view of a binary node and its own codec for it,
// with its own token tables, kept apart from the client's so that a
// misreading of the node format on one side is not mirrored on the other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::testsupport {

struct WireNode {
  std::string tag;
  // JID values as their text ("user:device@server", "@server" without a
  // user); any value with an "@" is sent as a JID.
  std::map<std::string, std::string> attrs;
  // Nothing, children, or bytes (decoded texts land here too).
  std::variant<std::monostate, std::vector<WireNode>, std::string> content;

  WireNode() = default;
  explicit WireNode(std::string t, std::map<std::string, std::string> a = {})
      : tag(std::move(t)), attrs(std::move(a)) {}
  WireNode(std::string t, std::map<std::string, std::string> a, std::vector<WireNode> children)
      : tag(std::move(t)), attrs(std::move(a)), content(std::move(children)) {}
  WireNode(std::string t, std::map<std::string, std::string> a, std::string bytes)
      : tag(std::move(t)), attrs(std::move(a)), content(std::move(bytes)) {}

  const std::vector<WireNode>* children() const;
  const std::string* bytes() const;
  // The first child with the tag, or null.
  const WireNode* child(std::string_view childTag) const;
  std::string attr(std::string_view key) const;
  bool has(std::string_view key) const { return attrs.find(std::string(key)) != attrs.end(); }
};

// The frame body the server sends: flag byte 0 and the node, or flag 2 and
// the node deflated (a zlib stream).
std::string encodeWireNode(const WireNode& node, bool compressed = false);
// Reads a frame body from the client (flag byte 0 first: a client never
// compresses). Throws std::runtime_error on anything malformed.
WireNode decodeWireNode(std::string_view frame);

}  // namespace velmora::testsupport
