#include <cmath>
#include <cstdint>

#include "HubletJSON/JSON.hpp"
#include "velmora/binary/Node.hpp"
#include "velmora/util/Base64.hpp"

namespace velmora::binary {

namespace {

const Error ErrBadContent{"node content must be an array of nodes or a base64 string"};

bool keepsAsJID(const types::JID& jid) {
  return jid.Server == types::DefaultUserServer || jid.Server == types::NewsletterServer ||
         jid.Server == types::GroupServer || jid.Server == types::BroadcastServer;
}

AttrValue attrFromJSON(const hublet::JSON& value) {
  if (auto number = value.numberValue()) {
    // Converting a double outside the 64-bit range is undefined; such
    // numbers saturate and NaN reads as 0.
    const double whole = std::trunc(*number);
    if (std::isnan(whole)) return AttrValue(std::int64_t{0});
    if (whole >= 9223372036854775807.0) return AttrValue(INT64_MAX);
    if (whole <= -9223372036854775808.0) return AttrValue(INT64_MIN);
    return AttrValue(static_cast<std::int64_t>(whole));
  }
  if (auto text = value.stringValue()) {
    try {
      auto jid = types::ParseJID(*text);
      if (keepsAsJID(jid)) return AttrValue(std::move(jid));
    } catch (const Error&) {
    }
    return AttrValue(*text);
  }
  if (auto flag = value.boolValue()) return AttrValue(*flag);
  return AttrValue();
}

Node nodeFromJSON(const hublet::JSON& json, int depth) {
  // Matches the depth bound of the binary decoder.
  if (depth > 256) throw Error("node nesting is too deep");
  auto object = json.objectValue();
  if (object == nullptr) throw Error("node JSON must be an object");
  Node node;
  if (auto tag = (*object)["Tag"]) {
    if (auto text = tag->stringValue()) node.Tag = *text;
  }
  if (auto attrs = (*object)["Attrs"]; attrs != nullptr && !attrs->isNull()) {
    auto map = attrs->objectValue();
    if (map == nullptr) throw Error("node attributes must be an object");
    for (const auto& key : map->keys())
      node.Attrs.emplace(key, attrFromJSON(*map->get(key)));
  }
  auto content = (*object)["Content"];
  if (content == nullptr) return node;
  if (auto children = content->arrayValue()) {
    NodeList nodes;
    nodes.reserve(children->size());
    for (const auto& child : *children)
      nodes.push_back(nodeFromJSON(child, depth + 1));
    node.Content = std::move(nodes);
  } else if (auto text = content->stringValue()) {
    node.Content = util::base64Decode(*text);
  } else {
    throw ErrBadContent;
  }
  return node;
}

}  // namespace

void Node::UnmarshalJSON(std::string_view json) {
  *this = nodeFromJSON(hublet::JSON::parse(json), 0);
}

}  // namespace velmora::binary
