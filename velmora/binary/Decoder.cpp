/*
 * Turns a received frame into a Node in two steps that run in order: Unpack removes the flag byte
 * and inflates if needed, then Unmarshal parses the body. Decoder walks the bytes once with index_
 * and recurses: readNode takes tag, keys and content from read(), which may lead to a JID or,
 * through readList, back to readNode. The low-level readers check the remaining length before they
 * advance, and malformed input ends the whole decode with an exception, so no partial node comes
 * out. The input is only viewed; text and bytes in the result are copies.
 */
#include "velmora/binary/Decoder.hpp"

#include "velmora/binary/Tags.hpp"
#include "velmora/binary/token/Token.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/Inflate.hpp"

namespace velmora::binary {

namespace {

// Real nodes nest a handful of levels; the bound keeps a hostile frame from
// exhausting the stack through recursion. It counts every recursive step, not
// only nodes: a JID's user is read as a value that may be another JID, so a
// run of JID tags recurses without any list around it.
constexpr int kMaxDepth = 512;

const Error ErrEOF{"EOF"};

using Value = std::variant<std::monostate, std::string, types::JID, NodeList, Bytes>;

std::string_view kindName(const Value& value) {
  switch (value.index()) {
    case 0:
      return "<nil>";
    case 1:
      return "string";
    case 2:
      return "types.JID";
    case 3:
      return "node list";
    default:
      return "bytes";
  }
}

std::string valueText(const Value& value) {
  if (auto text = std::get_if<std::string>(&value)) return *text;
  if (auto jid = std::get_if<types::JID>(&value)) return jid->String();
  if (auto bytes = std::get_if<Bytes>(&value)) return util::format("%v", *bytes);
  if (auto nodes = std::get_if<NodeList>(&value)) {
    std::string out = "[";
    for (std::size_t i = 0; i < nodes->size(); ++i) {
      if (i > 0) out += ' ';
      out += (*nodes)[i].String();
    }
    return out + "]";
  }
  return "<nil>";
}

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - index_; }

  // A node is a list of a tag, key and value pairs, and optional content, so the parity of size
  // tells whether content follows: 6 means two attributes and content, 5 means two attributes and
  // none.
  Node readNode() {
    Nesting nesting(depth_);
    auto listTag = readByte();
    auto size = readListSize(listTag);
    auto rawTag = read(true);
    auto tagText = std::get_if<std::string>(&rawTag);
    // Size 0 must be refused before the loop, where size - 1 would wrap to a huge count.
    if (size == 0 || tagText == nullptr || tagText->empty()) throw ErrInvalidNode;
    Node node;
    node.Tag = std::move(*tagText);
    for (std::size_t i = 0; i < (size - 1) / 2; ++i) {
      auto key = read(true);
      auto keyText = std::get_if<std::string>(&key);
      if (keyText == nullptr) {
        throw Error(util::format("%s at position %d (%s): %s", ErrNonStringKey.text(), index_,
                                 kindName(key), valueText(key)),
                    std::make_exception_ptr(ErrNonStringKey));
      }
      // A repeated key keeps its last value.
      node.Attrs.insert_or_assign(std::move(*keyText), readAttrValue());
    }
    if (size % 2 == 0) node.Content = toContent(read(false));
    return node;
  }

 private:
  // One level of recursion for as long as it lives.
  class Nesting {
   public:
    // Throwing before the increment keeps the count balanced, since no destructor runs for an
    // object whose constructor threw. A child node costs two levels, one in read() and one in
    // readNode(), so 512 allows about 256 nested nodes.
    explicit Nesting(int& depth) : depth_(depth) {
      if (depth_ >= kMaxDepth) throw Error("node nesting is too deep");
      ++depth_;
    }
    ~Nesting() { --depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    int& depth_;
  };

  std::uint8_t readByte() {
    if (index_ >= data_.size()) throw ErrEOF;
    return data_[index_++];
  }

  // Big-endian: 01 00 read as two bytes is 256. The length is checked up front, so a short input
  // consumes nothing.
  std::uint64_t readInt(int bytes) {
    if (remaining() < static_cast<std::size_t>(bytes)) throw ErrEOF;
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value = value << 8 | data_[index_++];
    return value;
  }

  // Returns a view into the input, so callers copy what they keep.
  std::span<const std::uint8_t> readRaw(std::size_t length) {
    if (remaining() < length) throw ErrEOF;
    auto bytes = data_.subspan(index_, length);
    index_ += length;
    return bytes;
  }

  std::size_t readListSize(std::uint8_t listTag) {
    switch (listTag) {
      case tag::ListEmpty:
        return 0;
      case tag::List8:
        return readInt(1);
      case tag::List16:
        return readInt(2);
      default:
        throw Error(
            util::format("readListSize with unknown tag %d at position %d", listTag, index_));
    }
  }

  NodeList readList(std::uint8_t listTag) {
    auto size = readListSize(listTag);
    NodeList nodes;
    // The size is only a claim by the input. A node takes at least one byte, so the bytes left are
    // a ceiling for the reservation when a short frame announces 65535 nodes.
    nodes.reserve(std::min(size, remaining()));
    for (std::size_t i = 0; i < size; ++i)
      nodes.push_back(readNode());
    return nodes;
  }

  std::string readPacked(std::uint8_t dataType) {
    auto header = readByte();
    // The low 7 bits count bytes and the high bit marks an unused last half. Hex bytes 82 A1 BF
    // give a count of 2 and the odd flag: A1BF is unpacked and the filler popped, leaving A1B.
    std::size_t count = header & 0x7F;
    bool odd = (header & 0x80) != 0;
    // Without this check pop_back below would run on an empty string, which is undefined.
    if (odd && count == 0) throw Error("packed string with odd length has no bytes");
    auto packed = readRaw(count);
    std::string out;
    out.reserve(count * 2);
    for (auto byte : packed) {
      out += unpack(dataType, byte >> 4);
      out += unpack(dataType, byte & 0x0F);
    }
    if (odd) out.pop_back();
    return out;
  }

  static char unpack(std::uint8_t dataType, int value) {
    if (dataType == tag::Hex8) {
      return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
    }
    // In nibble form 15 is the filler for odd lengths, and 12 to 14 have no character.
    if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
    if (value == 10) return '-';
    if (value == 11) return '.';
    if (value == 15) return '\0';
    throw Error(util::format("unpackNibble with value %d", value));
  }

  // A JID part that must be a text; anything else is malformed input.
  std::string readJIDPart() {
    auto value = read(true);
    auto text = std::get_if<std::string>(&value);
    if (text == nullptr) {
      throw util::errorf("%w: expected a string, got %s", ErrInvalidJIDType, kindName(value));
    }
    return std::move(*text);
  }

  types::JID readAD() {
    // Agent and device are read in statements of their own because the wire order matters and the
    // evaluation order of arguments is unspecified.
    auto agent = readByte();
    auto device = readByte();
    return types::NewADJID(readJIDPart(), agent, device);
  }

  // This form spells out its server, which must match the one its tag implies. The integrator's
  // two bytes are present in the interop form alone.
  types::JID readServerJID(std::string_view expected, bool withIntegrator) {
    types::JID jid;
    jid.User = readJIDPart();
    jid.Device = static_cast<std::uint16_t>(readInt(2));
    if (withIntegrator) jid.Integrator = static_cast<std::uint16_t>(readInt(2));
    auto server = readJIDPart();
    if (server != expected) {
      throw util::errorf("%w: expected %q, got %q", ErrInvalidJIDType, expected, server);
    }
    jid.Server = std::move(server);
    return jid;
  }

  types::JID readJIDPair() {
    auto user = read(true);
    auto server = read(true);
    auto serverText = std::get_if<std::string>(&server);
    if (std::holds_alternative<std::monostate>(server)) throw ErrInvalidJIDType;
    if (serverText == nullptr) {
      throw util::errorf("%w: expected a string, got %s", ErrInvalidJIDType, kindName(server));
    }
    // The encoder writes an empty user as ListEmpty, which read() reports as no value. A server
    // has no such form and is refused above.
    if (std::holds_alternative<std::monostate>(user)) return types::NewJID("", *serverText);
    auto userText = std::get_if<std::string>(&user);
    if (userText == nullptr) {
      throw util::errorf("%w: expected a string, got %s", ErrInvalidJIDType, kindName(user));
    }
    return types::NewJID(std::move(*userText), *serverText);
  }

  Value bytesValue(std::size_t length, bool asString) {
    auto raw = readRaw(length);
    if (asString) return std::string(raw.begin(), raw.end());
    return Bytes(raw.begin(), raw.end());
  }

  Value read(bool asString) {
    Nesting nesting(depth_);
    auto t = readByte();
    // The encoder uses this tag for an empty child list too, so such a list decodes to no content
    // rather than to an empty NodeList.
    if (t == tag::ListEmpty) return std::monostate{};
    if (t < tag::Dictionary0) return std::string(token::SingleByteTokens[t]);
    if (t <= tag::Dictionary3) {
      auto index = readByte();
      return std::string(token::GetDoubleToken(t - tag::Dictionary0, index));
    }
    switch (t) {
      case tag::InteropJID:
        return readServerJID(types::InteropServer, true);
      case tag::FBJID:
        return readServerJID(types::MessengerServer, false);
      case tag::ADJID:
        return readAD();
      case tag::List8:
      case tag::List16:
        return readList(t);
      case tag::JIDPair:
        return readJIDPair();
      case tag::Hex8:
      case tag::Nibble8:
        return readPacked(t);
      case tag::Binary8:
        return bytesValue(readInt(1), asString);
      case tag::Binary20:
        // The length field takes three bytes, but only its low 20 bits count.
        return bytesValue(readInt(3) & 0x0FFFFF, asString);
      case tag::Binary32:
        return bytesValue(readInt(4), asString);
      default:
        throw util::errorf("%w %d at position %d", ErrInvalidToken, t, index_);
    }
  }

  AttrValue readAttrValue() {
    // Asking for strings rules out the Bytes kind, which leaves a list as the one kind that
    // reaches the throw.
    auto value = read(true);
    if (auto text = std::get_if<std::string>(&value)) return AttrValue(std::move(*text));
    if (auto jid = std::get_if<types::JID>(&value)) return AttrValue(std::move(*jid));
    if (std::holds_alternative<std::monostate>(value)) return AttrValue();
    // A list where an attribute value belongs cannot be represented.
    throw util::errorf("%w: attribute value is %s", ErrInvalidType, kindName(value));
  }

  static NodeContent toContent(Value value) {
    switch (value.index()) {
      case 1:
        return std::move(std::get<std::string>(value));
      case 2:
        return std::move(std::get<types::JID>(value));
      case 3:
        return std::move(std::get<NodeList>(value));
      case 4:
        return std::move(std::get<Bytes>(value));
      default:
        return std::monostate{};
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

Bytes inflate(std::span<const std::uint8_t> input, std::size_t maxSize) {
  // The header is checked first so that a stream that cannot be opened gets
  // its own text, apart from a stream that breaks while inflating.
  if (input.size() < 2) throw Error("failed to create zlib reader: unexpected EOF");
  unsigned cmf = input[0];
  unsigned flg = input[1];
  // Among the checks, the two header bytes taken as one number must be divisible by 31: 78 9C is
  // 30876, or 31 * 996.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0) {
    throw Error("failed to create zlib reader: zlib: invalid header");
  }
  if ((flg & 0x20) != 0) throw Error("failed to create zlib reader: zlib: invalid dictionary");

  using util::InflateError;
  try {
    return util::InflateBounded(input, maxSize, util::Compression::Zlib);
  } catch (const InflateError& e) {
    switch (e.kind) {
      case InflateError::Kind::TooLarge:
        throw Error(util::format("decompressed frame is larger than %d bytes", maxSize));
      case InflateError::Kind::Truncated:
        throw Error("unexpected EOF");
      case InflateError::Kind::NoMemory:
        throw Error("zlib: out of memory");
      case InflateError::Kind::Corrupt:
        break;
    }
    throw Error(std::string("flate: corrupt input (") + e.what() + ")");
  }
}

}  // namespace

Bytes Unpack(std::span<const std::uint8_t> frame, std::size_t maxSize) {
  if (frame.empty()) throw Error("frame has no flag byte");
  auto flag = frame[0];
  auto body = frame.subspan(1);
  // The other flag bits are ignored. maxSize bounds the inflated result; a plain body is copied at
  // its own length.
  if ((flag & 2) != 0) return inflate(body, maxSize);
  return Bytes(body.begin(), body.end());
}

Node Unmarshal(std::span<const std::uint8_t> data) {
  Decoder decoder(data);
  auto node = decoder.readNode();
  if (decoder.remaining() > 0) {
    throw Error(util::format("%d leftover bytes after decoding", decoder.remaining()));
  }
  return node;
}

}  // namespace velmora::binary
