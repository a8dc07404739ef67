/*
 * Writes a Node as the bytes that Unpack and Unmarshal read back. Marshal puts down a flag byte
 * and hands the buffer to an Encoder, whose writeNode appends list header, tag, attributes and
 * content, and is called again for child nodes. Sizes go ahead of their items and are not patched
 * afterwards, so they are worked out first and must match what follows. Text takes the first form
 * that fits: a token, packed half bytes, or raw bytes behind a length.
 */
#include "velmora/binary/Encoder.hpp"

#include <cstddef>
#include <limits>

#include "velmora/binary/Tags.hpp"
#include "velmora/binary/token/Token.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::binary {

namespace {

bool isNibbleChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool isHexChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::uint8_t packNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c == '-') return 10;
  if (c == '.') return 11;
  if (c == '\0') return 15;
  throw Error(util::format("invalid string to pack as nibble: %d / '%s'",
                           static_cast<int>(static_cast<unsigned char>(c)), std::string(1, c)));
}

std::uint8_t packHex(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(10 + c - 'A');
  // The filler shares 15 with F, so only the high bit of the packed header tells the decoder to
  // drop it.
  if (c == '\0') return 15;
  throw Error(util::format("invalid string to pack as hex: %d / '%s'",
                           static_cast<int>(static_cast<unsigned char>(c)), std::string(1, c)));
}

class Encoder {
 public:
  explicit Encoder(Bytes& out) : out_(out) {}

  void writeNode(const Node& node) {
    if (node.Tag == "0") {
      push(tag::List8);
      push(tag::ListEmpty);
      return;
    }
    std::size_t attrCount = 0;
    for (const auto& [key, value] : node.Attrs) {
      if (counts(value)) ++attrCount;
    }
    // One for the tag, two per counted attribute, one for content. Three attributes of which one
    // is an empty string, with content, give 2 * 2 + 1 + 1 = 6.
    std::size_t size = 2 * attrCount + 1 + (node.hasContent() ? 1 : 0);
    writeListStart(size);
    writeString(node.Tag);
    for (const auto& [key, value] : node.Attrs) {
      // Must skip by the same test as the count above, or the size already written would not match
      // the items.
      if (!counts(value)) continue;
      writeString(key);
      writeAttr(value);
    }
    if (node.hasContent()) writeContent(node.Content);
  }

 private:
  static bool counts(const AttrValue& value) {
    if (value.isNothing()) return false;
    auto text = value.text();
    return text == nullptr || !text->empty();
  }

  void push(std::uint8_t byte) { out_.push_back(byte); }

  // Writes the high byte first, as readInt expects: 256 in two bytes is 01 00.
  void pushInt(std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      push(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  void writeListStart(std::size_t size) {
    if (size == 0) {
      push(tag::ListEmpty);
    } else if (size < 256) {
      push(tag::List8);
      pushInt(size, 1);
    } else if (size <= 0xFFFF) {
      push(tag::List16);
      pushInt(size, 2);
    } else {
      // The 16-bit size would wrap and desynchronise the peer.
      throw Error(util::format("too many list items to encode: %d", size));
    }
  }

  void writeByteLength(std::size_t length) {
    if (length < 256) {
      push(tag::Binary8);
      pushInt(length, 1);
    } else if (length < (1u << 20)) {
      push(tag::Binary20);
      // Three bytes carry a 20-bit length, so 256 goes out as 00 01 00 and the top four bits,
      // which the decoder masks off, stay 0.
      pushInt(length, 3);
    } else if (length < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      push(tag::Binary32);
      pushInt(length, 4);
    } else {
      throw Error(util::format("length is too large: %d", length));
    }
  }

  void writeRaw(std::string_view text) {
    writeByteLength(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }

  void writeString(std::string_view text) {
    if (auto single = token::IndexOfSingleToken(text)) {
      push(*single);
      return;
    }
    if (auto pair = token::IndexOfDoubleByteToken(text)) {
      push(static_cast<std::uint8_t>(tag::Dictionary0 + pair->dictionary));
      push(pair->index);
      return;
    }
    if (text.size() <= tag::PackedMax) {
      bool nibble = true;
      bool hex = true;
      // Digits alone satisfy both tests and go out as nibbles. 1.A satisfies neither, and
      // lowercase hex is excluded because the decoder produces capitals, so the text would come
      // back changed.
      for (char c : text) {
        nibble = nibble && isNibbleChar(c);
        hex = hex && isHexChar(c);
      }
      if (nibble) {
        writePacked(text, tag::Nibble8);
        return;
      }
      if (hex) {
        writePacked(text, tag::Hex8);
        return;
      }
    }
    writeRaw(text);
  }

  void writePacked(std::string_view text, std::uint8_t dataType) {
    if (text.size() > tag::PackedMax) {
      throw Error(util::format("too many bytes to pack: %d", text.size()));
    }
    if (dataType != tag::Nibble8 && dataType != tag::Hex8) {
      throw Error(util::format("invalid packed byte data type %v", dataType));
    }
    auto pack = dataType == tag::Nibble8 ? packNibble : packHex;
    push(dataType);
    // Rounds up to whole bytes: 123 as nibbles gives a count of 2, header 82 with the odd flag,
    // then 12 and 3F.
    std::uint8_t header = static_cast<std::uint8_t>((text.size() + 1) / 2);
    if (text.size() % 2 != 0) header |= 0x80;
    push(header);
    std::size_t i = 0;
    for (; i + 1 < text.size(); i += 2) {
      push(static_cast<std::uint8_t>(pack(text[i]) << 4 | pack(text[i + 1])));
    }
    if (i < text.size()) push(static_cast<std::uint8_t>(pack(text[i]) << 4 | pack('\0')));
  }

  void writeJID(const types::JID& jid) {
    bool userOrLID = jid.Server == types::DefaultUserServer || jid.Server == types::LIDServer;
    bool hosted = jid.Server == types::HostedServer || jid.Server == types::HostedLIDServer;
    // A user or LID address with device 0 takes the pair form below, whereas hosted servers take
    // this form even for device 0. No server text is written here; the agent byte goes out
    // instead, and readAD passes it to NewADJID.
    if ((userOrLID && jid.Device != 0) || hosted) {
      push(tag::ADJID);
      push(jid.ActualAgent());
      push(static_cast<std::uint8_t>(jid.Device));
      writeString(jid.User);
    } else if (jid.Server == types::MessengerServer) {
      push(tag::FBJID);
      writeString(jid.User);
      pushInt(jid.Device, 2);
      writeString(jid.Server);
    } else if (jid.Server == types::InteropServer) {
      push(tag::InteropJID);
      // Field order and widths must agree with readServerJID: user, device, integrator for interop
      // alone, then server.
      writeString(jid.User);
      pushInt(jid.Device, 2);
      pushInt(jid.Integrator, 2);
      writeString(jid.Server);
    } else {
      push(tag::JIDPair);
      if (jid.User.empty()) {
        push(tag::ListEmpty);
      } else {
        writeString(jid.User);
      }
      writeString(jid.Server);
    }
  }

  void writeAttr(const AttrValue& value) {
    const auto& v = value.variant();
    if (auto text = std::get_if<std::string>(&v)) {
      writeString(*text);
    } else if (auto jid = std::get_if<types::JID>(&v)) {
      writeJID(*jid);
    } else if (std::holds_alternative<std::monostate>(v)) {
      push(tag::ListEmpty);
    } else {
      writeString(value.String());
    }
  }

  void writeContent(const NodeContent& content) {
    if (auto nodes = std::get_if<NodeList>(&content)) {
      writeListStart(nodes->size());
      for (const auto& child : *nodes)
        writeNode(child);
    } else if (auto bytes = std::get_if<Bytes>(&content)) {
      // Byte content is never tokenised or packed.
      writeByteLength(bytes->size());
      out_.insert(out_.end(), bytes->begin(), bytes->end());
    } else if (auto text = std::get_if<std::string>(&content)) {
      // Text that ends up raw carries the same length tags as byte content, so the decoder hands
      // it back as Bytes; a token or packed text comes back as a string.
      writeString(*text);
    } else if (auto jid = std::get_if<types::JID>(&content)) {
      writeJID(*jid);
    } else {
      push(tag::ListEmpty);
    }
  }

  Bytes& out_;
};

}  // namespace

Bytes Marshal(const Node& node) {
  Bytes out;
  out.reserve(64);
  // A flag byte of 0 leaves the bit of value 2 clear, so Unpack takes the rest as uncompressed. It
  // has to be removed before Unmarshal, which expects the node at once.
  out.push_back(0);
  Encoder(out).writeNode(node);
  return out;
}

}  // namespace velmora::binary
