#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::binary {

using Bytes = std::vector<std::uint8_t>;

// An attribute value. The decoder gives texts, JIDs or nothing; the encoder
// also takes integers and booleans, which it writes as decimal text and
// "true"/"false" (they never come back as numbers).
class AttrValue {
 public:
  using Variant =
      std::variant<std::monostate, std::string, types::JID, std::int64_t, std::uint64_t, bool>;

  AttrValue() = default;
  AttrValue(std::monostate) {}
  AttrValue(std::string text) : value_(std::move(text)) {}
  AttrValue(std::string_view text) : value_(std::string(text)) {}
  AttrValue(const char* text) : value_(std::string(text)) {}
  AttrValue(types::JID jid) : value_(std::move(jid)) {}
  template <std::same_as<bool> B>
  AttrValue(B flag) : value_(flag) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) AttrValue(I number) {
    if constexpr (std::is_signed_v<I>) {
      value_ = static_cast<std::int64_t>(number);
    } else {
      value_ = static_cast<std::uint64_t>(number);
    }
  }

  const Variant& variant() const { return value_; }
  bool isNothing() const { return std::holds_alternative<std::monostate>(value_); }
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  const types::JID* jid() const { return std::get_if<types::JID>(&value_); }
  // The value as the log text and the encoder write it; "<nil>" for nothing.
  std::string String() const;
  // The name of the value's kind, used in attribute errors.
  std::string_view TypeName() const;

  bool operator==(const AttrValue&) const = default;

 private:
  Variant value_;
};

using AttrMap = std::map<std::string, AttrValue, std::less<>>;

struct Node;
using NodeList = std::vector<Node>;

class AttrUtility;

// A binary XML-like node of the WhatsApp protocol: a tag, attributes and a
// content that is nothing, child nodes, bytes, or (when decoded from a token
// or packed form, or built by hand) a text or a JID.
using NodeContent = std::variant<std::monostate, NodeList, Bytes, std::string, types::JID>;

struct Node {
  std::string Tag;
  AttrMap Attrs;
  NodeContent Content;

  Node() = default;
  explicit Node(std::string tag) : Tag(std::move(tag)) {}
  Node(std::string tag, AttrMap attrs) : Tag(std::move(tag)), Attrs(std::move(attrs)) {}
  template <class C>
  Node(std::string tag, AttrMap attrs, C&& content)
      : Tag(std::move(tag)), Attrs(std::move(attrs)), Content(std::forward<C>(content)) {}

  bool hasContent() const { return !std::holds_alternative<std::monostate>(Content); }
  const NodeList* contentNodes() const { return std::get_if<NodeList>(&Content); }
  const Bytes* contentBytes() const { return std::get_if<Bytes>(&Content); }
  const std::string* contentText() const { return std::get_if<std::string>(&Content); }

  // The children when the content is a list of nodes, else none.
  NodeList GetChildren() const;
  NodeList GetChildrenByTag(std::string_view tag) const;
  // Walks the tags as a path, each step to the first child with that tag.
  // On a miss the walk stops: the node reached so far comes back (this node
  // when the first tag is missing) and found is false.
  std::pair<Node, bool> GetOptionalChildByTag(std::initializer_list<std::string_view> tags) const;
  template <class... T>
  std::pair<Node, bool> GetOptionalChildByTag(const T&... tags) const {
    return GetOptionalChildByTag({std::string_view(tags)...});
  }
  Node GetChildByTag(std::initializer_list<std::string_view> tags) const {
    return GetOptionalChildByTag(tags).first;
  }
  template <class... T>
  Node GetChildByTag(const T&... tags) const {
    return GetOptionalChildByTag({std::string_view(tags)...}).first;
  }

  // A reader of this node's attributes; the node must outlive it.
  AttrUtility AttrGetter() const;

  // The XML-like log form, with sensitive values redacted.
  std::string String() const;

  // Reads the JSON form {"Tag", "Attrs", "Content"}; throws on bad input.
  void UnmarshalJSON(std::string_view json);

  bool operator==(const Node&) const = default;
};

// Error values of the package, used inside longer texts.
inline const Error ErrInvalidType{"unsupported payload type"};
inline const Error ErrInvalidJIDType{"invalid JID type"};
inline const Error ErrInvalidNode{"invalid node"};
inline const Error ErrInvalidToken{"invalid token with tag"};
inline const Error ErrNonStringKey{"non-string key"};

}  // namespace velmora::binary
