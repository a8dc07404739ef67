#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/UTF8.hpp"

namespace hublet {

JSONParseError::JSONParseError(std::size_t offset, std::string message)
    : offset_(offset),
      message_(std::move(message)),
      description_(message_ + " at byte " + std::to_string(offset)) {}

namespace detail {

class JSONParser {
 public:
  JSONParser(const std::uint8_t* begin, const std::uint8_t* end,
             std::size_t memoryLimit = static_cast<std::size_t>(-1))
      : begin_(begin), end_(end), p_(begin), memoryLimit_(memoryLimit) {}

  JSON document() {
    if (end_ - begin_ >= 3 && begin_[0] == 0xEF && begin_[1] == 0xBB && begin_[2] == 0xBF) {
      fail(std::size_t{0}, "a byte-order mark before the document");
    }
    JSON result;
    skipSpace();
    value(result);
    skipSpace();
    if (p_ != end_) fail(p_, "something after the end of the document");
    return result;
  }

  JSONObjectSpan objectSpan(std::size_t offset) {
    p_ = begin_ + std::min(offset, static_cast<std::size_t>(end_ - begin_));
    skipSpace();
    if (p_ == end_ || *p_ != '{') fail(p_, "not an object");
    JSONObjectSpan span{position(), 0, {}};
    members([&](std::size_t keyBegin) {
      JSONMemberSpan member{key_, keyBegin, position(), 0};
      JSON ignored;
      value(ignored);
      member.valueEnd = position();
      span.members.push_back(std::move(member));
    });
    span.end = position();
    return span;
  }

 private:
  static constexpr int maxDepth = 256;

  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  // Objects with more members than this look for repeated keys through a
  // hash table instead of a linear search.
  static constexpr std::size_t stackedMembers = 32;

  [[noreturn]] void fail(std::size_t offset, const char* message) const {
    throw JSONParseError(offset, message);
  }
  [[noreturn]] void fail(const std::uint8_t* at, const char* message) const {
    fail(static_cast<std::size_t>(at - begin_), message);
  }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
      ++p_;
  }

  // Counts memory the value being built takes and refuses past the limit, at
  // the value that passed it. What is counted is near what is taken: a value
  // twice (its slot on the reader's stack, then its slot in its container),
  // a string's or key's heap block, and for a member what a key and the
  // tables of a larger object or of index keys take beside it.
  void take(std::size_t bytes, const std::uint8_t* at) {
    held_ += bytes;
    if (held_ > memoryLimit_) fail(at, "a value too large to hold in memory");
  }
  static std::size_t heapBytes(const std::string& text) {
    // Short strings live inside the value; a longer one has a block of its
    // capacity, its terminator and the allocator's header.
    constexpr std::size_t inPlace = 15;
    return text.capacity() > inPlace ? text.capacity() + 1 + 16 : 0;
  }
  static constexpr std::size_t valueBytes = 2 * sizeof(JSON);
  static constexpr std::size_t memberBytes = 2 * sizeof(std::string) + 64;
  static constexpr std::size_t containerBytes = 16;

  void value(JSON& out) {
    if (p_ == end_) fail(p_, "the document ends where a value should be");
    take(valueBytes, p_);
    switch (*p_) {
      case '"': {
        const std::uint8_t* at = p_;
        auto& text = out.value_.emplace<std::string>();
        string(text);
        take(heapBytes(text), at);
        return;
      }
      case '[':
        array(out.value_.emplace<JSON::Array>());
        return;
      case '{':
        object(out.value_.emplace<JSONObject>());
        return;
      case 't':
        literal("true");
        out.value_ = true;
        return;
      case 'f':
        literal("false");
        out.value_ = false;
        return;
      case 'n':
        literal("null");
        out.value_ = nullptr;
        return;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          out.value_ = number();
          return;
        }
        fail(p_, "not the start of a value");
    }
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      throw JSONParseError(static_cast<std::size_t>(p_ - begin_), "expected " + std::string(word));
    }
    p_ += word.size();
  }

  void enter() {
    if (++depth_ > maxDepth) fail(p_, "nested too deeply");
  }

  // Reads the object at p_ up to its closing brace, calling
  // member(keyBegin) for each member with its key in key_ and p_ at its
  // value, which member must read.
  template <class Member>
  void members(Member&& member) {
    enter();
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return;
    }
    for (;;) {
      skipSpace();
      if (p_ == end_ || *p_ != '"') fail(p_, "expected a key");
      const std::size_t keyBegin = position();
      key_.clear();
      string(key_);
      skipSpace();
      if (p_ == end_ || *p_ != ':') fail(p_, "expected ':' after a key");
      ++p_;
      skipSpace();
      member(keyBegin);
      skipSpace();
      if (p_ == end_) fail(p_, "the document ends inside an object");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        break;
      }
      fail(p_, "expected ',' or '}'");
    }
    --depth_;
  }

  // Members and elements are gathered on shared stacks and moved into
  // containers of the exact size once the closing bracket is seen, which
  // saves the repeated growth of every small object and array, and places
  // the index keys of an object with one sort.
  void object(JSONObject& out) {
    const std::size_t base = keys_.size();
    // Past a few members, repeated keys are found through a table of member
    // positions + 1 (0: empty) instead of a scan of every member so far.
    std::vector<std::uint32_t> table;
    members([&](std::size_t) {
      // A repeated key keeps its first place and takes the last value. The
      // key is stacked before its value is read, since nested objects reuse
      // key_ and stack their own members above this one's.
      const std::size_t at = findMember(base, table);
      if (at == keys_.size()) {
        take(memberBytes + heapBytes(key_), p_);
        keys_.push_back(key_);
        values_.emplace_back();
        const std::size_t count = keys_.size() - base;
        if (count > stackedMembers) {
          if (count * 2 > table.size()) {
            rebuildTable(base, table);
          } else {
            placeInTable(base, count - 1, table);
          }
        }
      }
      JSON member;
      value(member);
      values_[at] = std::move(member);
    });
    out.adopt(keys_.data() + base, values_.data() + base, keys_.size() - base);
    keys_.resize(base);
    values_.resize(base);
  }

  // The stack position of the member named key_ in the object whose members
  // start at base, or keys_.size().
  std::size_t findMember(std::size_t base, const std::vector<std::uint32_t>& table) const {
    if (table.empty()) {
      std::size_t at = base;
      while (at < keys_.size() && keys_[at] != key_)
        ++at;
      return at;
    }
    const std::size_t mask = table.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key_)&mask;; slot = (slot + 1) & mask) {
      const std::uint32_t entry = table[slot];
      if (entry == 0) return keys_.size();
      if (keys_[base + entry - 1] == key_) return base + entry - 1;
    }
  }

  void placeInTable(std::size_t base, std::size_t member, std::vector<std::uint32_t>& table) const {
    const std::size_t mask = table.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(keys_[base + member]) & mask;
    while (table[slot] != 0)
      slot = (slot + 1) & mask;
    table[slot] = static_cast<std::uint32_t>(member + 1);
  }

  void rebuildTable(std::size_t base, std::vector<std::uint32_t>& table) const {
    const std::size_t members = keys_.size() - base;
    std::size_t size = 64;
    while (size < members * 4)
      size *= 2;
    table.assign(size, 0);
    for (std::size_t i = 0; i < members; ++i)
      placeInTable(base, i, table);
  }

  void array(JSON::Array& out) {
    enter();
    ++p_;
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return;
    }
    take(containerBytes, p_);
    const std::size_t base = elements_.size();
    for (;;) {
      skipSpace();
      JSON element;
      value(element);
      elements_.push_back(std::move(element));
      skipSpace();
      if (p_ == end_) fail(p_, "the document ends inside an array");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        break;
      }
      fail(p_, "expected ',' or ']'");
    }
    out.reserve(elements_.size() - base);
    for (std::size_t i = base; i < elements_.size(); ++i)
      out.push_back(std::move(elements_[i]));
    elements_.resize(base);
    --depth_;
  }

  // Appends the string that starts at the opening quote to out.
  void string(std::string& out) {
    const std::uint8_t* p = p_ + 1;
    const std::uint8_t* run = p;
    bool invalidUTF8 = false;
    for (;;) {
      p = skipPlainASCII(p, end_);
      if (p == end_) fail(p, "the document ends inside a string");
      const std::uint8_t c = *p;
      if (c == '"') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        p_ = p + 1;
        // Judged only at the closing quote, so a later fault in the same
        // string is the one reported.
        if (invalidUTF8) fail(p_, "a string that is not valid UTF-8");
        return;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8SequenceLength(p, end_);
        if (n == 0) {
          invalidUTF8 = true;
          ++p;
        } else {
          p += n;
        }
        continue;
      }
      if (c < 0x20) fail(p, "a raw control character inside a string");
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      p = escape(p, out);
      run = p;
    }
  }

  // Reads the escape at the backslash at p into out; gives the position after it.
  const std::uint8_t* escape(const std::uint8_t* p, std::string& out) {
    ++p;
    if (p == end_) fail(p, "the document ends inside an escape");
    switch (*p) {
      case '"':
        out.push_back('"');
        return p + 1;
      case '\\':
        out.push_back('\\');
        return p + 1;
      case '/':
        out.push_back('/');
        return p + 1;
      case 'b':
        out.push_back('\b');
        return p + 1;
      case 'f':
        out.push_back('\f');
        return p + 1;
      case 'n':
        out.push_back('\n');
        return p + 1;
      case 'r':
        out.push_back('\r');
        return p + 1;
      case 't':
        out.push_back('\t');
        return p + 1;
      case 'u':
        break;
      default:
        fail(p, "an escape JSON does not have");
    }
    ++p;
    std::uint32_t code = hex4(p);
    p += 4;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p >= 2 && p[0] == '\\' && p[1] == 'u') {
        const std::uint32_t low = hex4(p + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUTF8(out, 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00));
          return p + 6;
        }
        // The second escape is read again on its own.
      }
      code = 0xFFFD;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    appendUTF8(out, code);
    return p;
  }

  std::uint32_t hex4(const std::uint8_t* p) const {
    if (end_ - p < 4) fail(p, "a \\u escape cut short");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t c = p[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail(p + i, "a \\u escape with a digit that is not hex");
      }
      code = code * 16 + digit;
    }
    return code;
  }

  static bool isDigit(const std::uint8_t* p, const std::uint8_t* end) {
    return p != end && *p >= '0' && *p <= '9';
  }

  double number() {
    const std::uint8_t* start = p_;
    const std::uint8_t* p = p_;
    const bool negative = *p == '-';
    if (negative) {
      ++p;
      if (!isDigit(p, end_)) fail(p, "a sign with no number");
    }
    const std::uint8_t* digits = p;
    if (*p == '0') {
      ++p;
    } else {
      while (isDigit(p, end_))
        ++p;
    }
    const std::uint8_t* integerEnd = p;
    bool simple = true;
    if (p != end_ && *p == '.') {
      ++p;
      if (!isDigit(p, end_)) fail(p, "a decimal point with no digits after it");
      while (isDigit(p, end_))
        ++p;
      simple = false;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (!isDigit(p, end_)) fail(p, "an exponent with no digits");
      while (isDigit(p, end_))
        ++p;
      simple = false;
    }
    p_ = p;
    // Integers of up to 15 digits are exact as doubles: skip the general
    // conversion for the common case of counts, ids and times.
    if (simple && integerEnd - digits <= 15) {
      std::int64_t value = 0;
      for (const std::uint8_t* d = digits; d != integerEnd; ++d)
        value = value * 10 + (*d - '0');
      const double magnitude = static_cast<double>(value);
      return negative ? -magnitude : magnitude;
    }
    double result = 0;
    const auto [end, error] = std::from_chars(reinterpret_cast<const char*>(start),
                                              reinterpret_cast<const char*>(p), result);
    (void)end;
    if (error == std::errc::result_out_of_range) {
      result = outOfRange(digits, p) ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) result = -result;
    }
    return result;
  }

  // Whether a number that does not fit a double is too large (rather than
  // too small): its decimal point, after the exponent moves it, stands right
  // of the first significant digit.
  static bool outOfRange(const std::uint8_t* digits, const std::uint8_t* end) {
    long long position = 0;  // decimal places of the first significant digit
    bool seenSignificant = false;
    bool inFraction = false;
    const std::uint8_t* p = digits;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        inFraction = true;
        continue;
      }
      if (!seenSignificant) {
        if (*p != '0') {
          seenSignificant = true;
          if (!inFraction) ++position;
        } else if (inFraction) {
          --position;
        }
      } else if (!inFraction) {
        ++position;
      }
    }
    long long exponent = 0;
    if (p != end) {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = *p++ == '-';
      for (; p != end; ++p) {
        if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (*p - '0');
      }
      if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
  }

  const std::uint8_t* begin_;
  const std::uint8_t* end_;
  const std::uint8_t* p_;
  int depth_ = 0;
  std::size_t memoryLimit_;
  std::size_t held_ = 0;  // counted by take()
  std::string key_;
  // The members and elements of the containers being read, innermost last.
  std::vector<std::string> keys_;
  std::vector<JSON> values_;  // beside keys_
  std::vector<JSON> elements_;
};

}  // namespace detail

JSON JSON::parse(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return detail::JSONParser(bytes, bytes + text.size()).document();
}

JSON JSON::parse(std::span<const std::uint8_t> bytes) {
  return detail::JSONParser(bytes.data(), bytes.data() + bytes.size()).document();
}

JSON JSON::parse(std::string_view text, std::size_t memoryLimit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return detail::JSONParser(bytes, bytes + text.size(), memoryLimit).document();
}

std::size_t JSON::outsideMemoryLimit(std::size_t textSize) {
  constexpr std::size_t floor = std::size_t{1} << 20;
  constexpr std::size_t perByte = 3;
  return floor + perByte * textSize;
}

JSON JSON::parseOutside(std::string_view text) {
  return parse(text, outsideMemoryLimit(text.size()));
}

JSONObjectSpan JSON::objectSpan(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return detail::JSONParser(bytes, bytes + text.size()).objectSpan(offset);
}

}  // namespace hublet
