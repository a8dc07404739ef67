#include "velmora/testsupport/WireNode.hpp"

#include <stdexcept>

#include <zlib.h>

#include "velmora/testsupport/ServerTokens.hpp"

namespace velmora::testsupport {

namespace {

class Writer {
 public:
  std::string out;

  void byte(int b) { out.push_back(static_cast<char>(b & 0xFF)); }

  void listStart(std::size_t n) {
    if (n == 0) {
      byte(0);
    } else if (n < 256) {
      byte(248);
      byte(static_cast<int>(n));
    } else {
      byte(249);
      byte(static_cast<int>(n >> 8));
      byte(static_cast<int>(n));
    }
  }

  void raw(std::string_view data) {
    const std::size_t n = data.size();
    if (n < 256) {
      byte(252);
      byte(static_cast<int>(n));
    } else if (n < (1u << 20)) {
      byte(253);
      byte(static_cast<int>(n >> 16));
      byte(static_cast<int>(n >> 8));
      byte(static_cast<int>(n));
    } else {
      byte(254);
      for (int shift = 24; shift >= 0; shift -= 8)
        byte(static_cast<int>(n >> shift));
    }
    out.append(data);
  }

  static bool packable(std::string_view text, bool hex) {
    if (text.size() > 127) return false;
    for (char c : text) {
      const bool digit = c >= '0' && c <= '9';
      if (hex ? !(digit || (c >= 'A' && c <= 'F')) : !(digit || c == '-' || c == '.')) return false;
    }
    return true;
  }

  static int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '-') return 10;
    if (c == '.') return 11;
    return c - 'A' + 10;
  }

  // Digits and hex text go packed two to a byte, as the server writes them.
  void packed(std::string_view text, bool hex) {
    byte(hex ? 251 : 255);
    byte(static_cast<int>((text.size() + 1) / 2 | (text.size() % 2 ? 0x80 : 0)));
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = nibble(text[i]);
      const int low = i + 1 < text.size() ? nibble(text[i + 1]) : 15;
      byte((high << 4) | low);
    }
  }

  void string(std::string_view text) {
    if (auto single = wire::singleIndex(text)) {
      byte(*single);
      return;
    }
    if (auto dual = wire::doubleIndex(text)) {
      byte(236 + dual->first);
      byte(dual->second);
      return;
    }
    if (packable(text, false)) {
      packed(text, false);
    } else if (packable(text, true)) {
      packed(text, true);
    } else {
      raw(text);
    }
  }

  void jid(std::string_view text) {
    const auto at = text.find('@');
    std::string_view userPart = text.substr(0, at);
    const std::string_view server = text.substr(at + 1);
    const auto colon = userPart.find(':');
    const auto dot = userPart.find('.');
    if (server == "msgr") {
      // Messenger users travel in their own JID form, device always present.
      const int device =
          colon == std::string_view::npos ? 0 : std::stoi(std::string(userPart.substr(colon + 1)));
      byte(246);
      string(userPart.substr(0, colon));
      byte(device >> 8);
      byte(device);
      string(server);
      return;
    }
    if (colon == std::string_view::npos && dot == std::string_view::npos) {
      byte(250);
      if (userPart.empty())
        byte(0);
      else
        string(userPart);
      string(server);
      return;
    }
    std::string_view user = userPart.substr(0, std::min(colon, dot));
    int agent = 0;
    int device = 0;
    if (dot != std::string_view::npos)
      agent = std::stoi(std::string(userPart.substr(
          dot + 1, colon == std::string_view::npos ? std::string_view::npos : colon - dot - 1)));
    if (colon != std::string_view::npos)
      device = std::stoi(std::string(userPart.substr(colon + 1)));
    int domain = agent;
    if (server == "lid") domain = 1;
    if (server == "hosted") domain = 128;
    if (server == "hosted.lid") domain = 129;
    byte(247);
    byte(domain);
    byte(device);
    string(user);
  }

  void node(const WireNode& n) {
    std::size_t count = 0;
    for (const auto& [key, value] : n.attrs)
      count += !value.empty();
    const bool hasContent = !std::holds_alternative<std::monostate>(n.content);
    listStart(2 * count + 1 + (hasContent ? 1 : 0));
    string(n.tag);
    for (const auto& [key, value] : n.attrs) {
      if (value.empty()) continue;
      string(key);
      if (value.find('@') != std::string::npos)
        jid(value);
      else
        string(value);
    }
    if (const auto* children = n.children()) {
      listStart(children->size());
      for (const auto& child : *children)
        node(child);
    } else if (const auto* bytes = n.bytes()) {
      raw(*bytes);
    }
  }
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool done() const { return pos_ == data_.size(); }

  int byte() {
    if (pos_ >= data_.size()) throw std::runtime_error("node ends early");
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  int number(int bytes) {
    int value = 0;
    for (int i = 0; i < bytes; ++i)
      value = (value << 8) | byte();
    return value;
  }
  std::string take(std::size_t n) {
    if (data_.size() - pos_ < n) throw std::runtime_error("node ends early");
    std::string out(data_.substr(pos_, n));
    pos_ += n;
    return out;
  }

  std::size_t listSize(int tag) {
    if (tag == 0) return 0;
    if (tag == 248) return static_cast<std::size_t>(byte());
    if (tag == 249) return static_cast<std::size_t>(number(2));
    throw std::runtime_error("bad list tag " + std::to_string(tag));
  }

  std::string packed(int tag) {
    const int header = byte();
    const int count = header & 0x7F;
    std::string out;
    for (int i = 0; i < count; ++i) {
      const int b = byte();
      for (int nibble : {b >> 4, b & 0x0F}) {
        if (tag == 255) {
          if (nibble < 10)
            out.push_back(static_cast<char>('0' + nibble));
          else if (nibble == 10)
            out.push_back('-');
          else if (nibble == 11)
            out.push_back('.');
          else if (nibble == 15)
            out.push_back('\0');
          else
            throw std::runtime_error("bad nibble");
        } else {
          out.push_back(nibble < 10 ? static_cast<char>('0' + nibble)
                                    : static_cast<char>('A' + nibble - 10));
        }
      }
    }
    if (header & 0x80) out.pop_back();
    return out;
  }

  // A value that is text, a JID (as text), bytes, or a list.
  struct Value {
    enum Kind { None, Text, List } kind = None;
    std::string text;
    std::vector<WireNode> list;
  };

  Value value() {
    const int tag = byte();
    Value v;
    if (tag == 0) return v;
    v.kind = Value::Text;
    if (tag >= 1 && tag < 236) {
      v.text = known(wire::SingleTokens[static_cast<std::size_t>(tag)], tag);
    } else if (tag >= 236 && tag <= 239) {
      const int index = byte();
      v.text = known(
          wire::DoubleTokens[static_cast<std::size_t>(tag - 236)][static_cast<std::size_t>(index)],
          tag * 256 + index);
    } else if (tag == 248 || tag == 249) {
      v.kind = Value::List;
      const std::size_t n = listSize(tag);
      for (std::size_t i = 0; i < n; ++i)
        v.list.push_back(node());
    } else if (tag == 252) {
      v.text = take(static_cast<std::size_t>(byte()));
    } else if (tag == 253) {
      const int b0 = byte() & 0x0F;
      v.text = take(static_cast<std::size_t>((b0 << 16) | number(2)));
    } else if (tag == 254) {
      v.text = take(static_cast<std::size_t>(static_cast<std::uint32_t>(number(4))));
    } else if (tag == 251 || tag == 255) {
      v.text = packed(tag);
    } else if (tag == 250) {
      Value user = value();
      Value server = value();
      if (server.kind != Value::Text) throw std::runtime_error("JID without server");
      v.text = (user.kind == Value::Text ? user.text : std::string()) + "@" + server.text;
    } else if (tag == 247) {
      const int domain = byte();
      const int device = byte();
      Value user = value();
      std::string server = "s.whatsapp.net";
      int agent = 0;
      if (domain == 1)
        server = "lid";
      else if (domain == 128)
        server = "hosted";
      else if (domain == 129)
        server = "hosted.lid";
      else
        agent = domain;
      v.text = user.text + (agent ? "." + std::to_string(agent) : "") + ":" +
               std::to_string(device) + "@" + server;
    } else if (tag == 246) {
      Value user = value();
      const int device = number(2);
      Value server = value();
      v.text = user.text + ":" + std::to_string(device) + "@" + server.text;
    } else if (tag == 245) {
      Value user = value();
      const int device = number(2);
      number(2);
      Value server = value();
      v.text = user.text + ":" + std::to_string(device) + "@" + server.text;
    } else {
      throw std::runtime_error("bad value tag " + std::to_string(tag));
    }
    return v;
  }

  // A token the server has no text for is one no client should send.
  static std::string known(std::string_view token, int code) {
    if (token.empty()) throw std::runtime_error("token " + std::to_string(code) + " is unknown");
    return std::string(token);
  }

  WireNode node() {
    // Nodes nest; a client never sends anything deep.
    if (++depth_ > 64) throw std::runtime_error("nodes nested too deep");
    const std::size_t size = listSize(byte());
    Value tag = value();
    if (size == 0 || tag.kind != Value::Text || tag.text.empty())
      throw std::runtime_error("invalid node");
    WireNode n(tag.text);
    for (std::size_t i = 0; i < (size - 1) / 2; ++i) {
      Value key = value();
      Value attr = value();
      n.attrs[key.text] = attr.text;
    }
    if (size % 2 == 0) {
      Value content = value();
      if (content.kind == Value::List)
        n.content = std::move(content.list);
      else if (content.kind == Value::Text)
        n.content = std::move(content.text);
    }
    --depth_;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

const std::vector<WireNode>* WireNode::children() const {
  return std::get_if<std::vector<WireNode>>(&content);
}

const std::string* WireNode::bytes() const {
  return std::get_if<std::string>(&content);
}

const WireNode* WireNode::child(std::string_view childTag) const {
  if (const auto* list = children())
    for (const auto& c : *list)
      if (c.tag == childTag) return &c;
  return nullptr;
}

std::string WireNode::attr(std::string_view key) const {
  auto it = attrs.find(std::string(key));
  return it == attrs.end() ? std::string() : it->second;
}

std::string encodeWireNode(const WireNode& node, bool compressed) {
  Writer writer;
  writer.node(node);
  if (!compressed) return std::string(1, '\0') + writer.out;
  uLongf size = compressBound(static_cast<uLong>(writer.out.size()));
  std::string out(1 + size, '\0');
  out[0] = 2;
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 1), &size,
                reinterpret_cast<const Bytef*>(writer.out.data()),
                static_cast<uLong>(writer.out.size()), Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("cannot deflate a node");
  out.resize(1 + size);
  return out;
}

WireNode decodeWireNode(std::string_view frame) {
  if (frame.empty()) throw std::runtime_error("empty frame");
  // A client's frames carry the flag byte 0: it never compresses.
  if (frame[0] != 0)
    throw std::runtime_error("frame flag " + std::to_string(static_cast<std::uint8_t>(frame[0])));
  Reader reader(frame.substr(1));
  WireNode node = reader.node();
  if (!reader.done()) throw std::runtime_error("leftover bytes after node");
  return node;
}

}  // namespace velmora::testsupport
