#include "velmora/binary/Node.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "velmora/binary/AttrUtility.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::binary {

namespace {

// Byte content longer than this is only counted in the log text.
constexpr std::size_t MaxBytesToPrintAsHex = 128;

using RedactionTable = std::unordered_map<std::string_view, std::unordered_set<std::string_view>>;

// Attributes and children that carry credentials for media and call relays.
const RedactionTable& redactedAttrs() {
  static const RedactionTable table{{"media_conn", {"auth", "ip_token"}}};
  return table;
}

const RedactionTable& redactedChildren() {
  static const RedactionTable table{{"relay", {"token", "auth_token", "key", "hbh_key"}}};
  return table;
}

bool listed(const RedactionTable& table, std::string_view tag, std::string_view name) {
  auto found = table.find(tag);
  return found != table.end() && found->second.contains(name);
}

// Valid UTF-8 of letters, marks, numbers, punctuation, symbols and the ASCII
// space only; empty bytes do not count as printable.
bool printable(const Bytes& bytes) {
  if (bytes.empty()) return false;
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c;
    U8_NEXT(data, offset, length, c);
    if (c < 0) return false;
    if (c == ' ') continue;
    auto mask = U_GET_GC_MASK(c);
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) == 0) {
      return false;
    }
  }
  return true;
}

std::string hexLower(const Bytes& bytes) {
  return util::format("%x", bytes);
}

std::string attributeText(const Node& node) {
  if (node.Attrs.empty()) return {};
  std::vector<std::string> pairs;
  pairs.reserve(node.Attrs.size());
  for (const auto& [key, value] : node.Attrs) {
    auto text = listed(redactedAttrs(), node.Tag, key) ? std::string("[redacted]") : value.String();
    pairs.push_back(key + "=\"" + text + "\"");
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& pair : pairs)
    out += " " + pair;
  return out;
}

std::string replaceNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string contentLines(const Node& node, bool& hasLines) {
  hasLines = true;
  if (auto nodes = node.contentNodes()) {
    std::string out;
    for (const auto& child : *nodes) {
      if (listed(redactedChildren(), node.Tag, child.Tag)) {
        Node redacted(child.Tag, child.Attrs, std::string("[redacted]"));
        out += redacted.String();
      } else {
        out += child.String();
      }
    }
    hasLines = !nodes->empty();
    return out;
  }
  if (auto bytes = node.contentBytes()) {
    if (printable(*bytes)) return std::string(bytes->begin(), bytes->end());
    if (bytes->size() > MaxBytesToPrintAsHex) {
      return util::format("<!-- %d bytes -->", bytes->size());
    }
    return hexLower(*bytes);
  }
  if (auto text = node.contentText()) return replaceNewlines(*text);
  if (auto jid = std::get_if<types::JID>(&node.Content)) return replaceNewlines(jid->String());
  hasLines = false;
  return {};
}

}  // namespace

std::string AttrValue::String() const {
  if (auto text = std::get_if<std::string>(&value_)) return *text;
  if (auto jid = std::get_if<types::JID>(&value_)) return jid->String();
  if (auto number = std::get_if<std::int64_t>(&value_)) return std::to_string(*number);
  if (auto number = std::get_if<std::uint64_t>(&value_)) return std::to_string(*number);
  if (auto flag = std::get_if<bool>(&value_)) return *flag ? "true" : "false";
  return "<nil>";
}

std::string_view AttrValue::TypeName() const {
  switch (value_.index()) {
    case 1:
      return "string";
    case 2:
      return "types.JID";
    case 3:
      return "int64";
    case 4:
      return "uint64";
    case 5:
      return "bool";
    default:
      return "<nil>";
  }
}

NodeList Node::GetChildren() const {
  if (auto nodes = contentNodes()) return *nodes;
  return {};
}

NodeList Node::GetChildrenByTag(std::string_view tag) const {
  NodeList out;
  if (auto nodes = contentNodes()) {
    for (const auto& child : *nodes) {
      if (child.Tag == tag) out.push_back(child);
    }
  }
  return out;
}

std::pair<Node, bool> Node::GetOptionalChildByTag(
    std::initializer_list<std::string_view> tags) const {
  const Node* current = this;
  for (auto tag : tags) {
    const Node* next = nullptr;
    if (auto nodes = current->contentNodes()) {
      for (const auto& child : *nodes) {
        if (child.Tag == tag) {
          next = &child;
          break;
        }
      }
    }
    if (next == nullptr) return {*current, false};
    current = next;
  }
  return {*current, true};
}

AttrUtility Node::AttrGetter() const {
  return AttrUtility(Attrs);
}

std::string Node::String() const {
  auto attributes = attributeText(*this);
  bool hasLines = false;
  auto content = contentLines(*this, hasLines);
  if (!hasLines) return "<" + Tag + attributes + "/>";
  return "<" + Tag + attributes + ">" + content + "</" + Tag + ">";
}

}  // namespace velmora::binary
