// toml++ is used header-only in this one file and without exceptions: its
// shared library's build settings are not ours to depend on, and a parse
// result keeps the failure's position without an exception type crossing
// into the rest of the installer.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "HubletMCP/installer/ConfigCheck.hpp"

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/UTF8.hpp"
#include "HubletMCP/installer/MCPServerRegistration.hpp"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace hublet::installer {

namespace {

// Line and column (from 1, in characters) of a byte offset.
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

[[noreturn]] void refuse(std::string_view text, std::size_t offset, const std::string& reason) {
  throw MCPConfigError(position(text, offset) + ": " + reason);
}

// The offset of the first byte that does not belong to well-formed UTF-8.
std::optional<std::size_t> firstIllFormed(std::string_view text) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = begin + text.size();
  for (const auto* p = begin; p < end;) {
    const std::size_t length = hublet::detail::utf8SequenceLength(p, end);
    if (length == 0) return static_cast<std::size_t>(p - begin);
    p += length;
  }
  return std::nullopt;
}

void checkEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    refuse(text, 0,
           "the file starts with a byte order mark (U+FEFF), which AI apps do not all read; "
           "save it as UTF-8 without one");
  }
  if (auto bad = firstIllFormed(text)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[*bad]));
    refuse(text, *bad, std::string("a byte that is not UTF-8 (") + hex + ")");
  }
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Looks for a key written twice in one object of a text the reader has
// accepted, so that only its structure is followed here: which of two
// members an app reads is its own affair, so no edit can be sure of it.
void checkUniqueKeys(std::string_view text) {
  struct Level {
    bool object;
    std::set<std::string> keys;
  };
  std::vector<Level> open;
  bool expectKey = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      open.push_back({true, {}});
      expectKey = true;
    } else if (c == '[') {
      open.push_back({false, {}});
      expectKey = false;
    } else if (c == '}' || c == ']') {
      open.pop_back();
      expectKey = false;
    } else if (c == ',') {
      expectKey = !open.empty() && open.back().object;
    } else if (c == '"') {
      const std::size_t begin = i;
      for (++i; text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (expectKey) {
        const JSON key = JSON::parse(text.substr(begin, i + 1 - begin));
        if (!open.back().keys.insert(*key.stringValue()).second) {
          refuse(text, begin,
                 "the key " + std::string(text.substr(begin, i + 1 - begin)) +
                     " is written twice in one object");
        }
        expectKey = false;
      }
    } else if (!isSpace(c)) {
      expectKey = false;
    }
  }
}

const char* kindName(JSON::Kind kind) {
  switch (kind) {
    case JSON::Kind::boolean:
      return "a boolean";
    case JSON::Kind::number:
      return "a number";
    case JSON::Kind::string:
      return "a string";
    case JSON::Kind::array:
      return "an array";
    case JSON::Kind::object:
      return "an object";
    case JSON::Kind::null:
      return "null";
  }
  return "a value";
}

// toml++ 3.3.0 asks whether a character is white space wherever one may
// stand between tokens, and for most characters from U+00A1 to U+FEFE that
// question runs into a branch the library marks unreachable: undefined
// behaviour on a hostile file. The parser is therefore given the text with
// each character of that range moved to the same place in plane 15 (past
// the range, so never white space to it), which keeps every line and column
// and what is valid where: TOML allows any of them only in strings and
// comments. What it reads back is moved home again.
constexpr char32_t planeShift = 0xF0000;

bool inShiftedRange(char32_t c) {
  return c >= 0xA0 && c <= 0xFEFF;
}

// The code point of the well-formed sequence at p and its length.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  if (c < 0xE0) {
    length = 2;
    return (char32_t(c & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if (c < 0xF0) {
    length = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  length = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
         (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Well-formed UTF-8 in, well-formed UTF-8 out.
std::string forTOMLReader(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = decodeAt(text, i, length);
    if (inShiftedRange(c)) {
      hublet::detail::appendUTF8(out, c + planeShift);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

// The parser's text (a value, or a message that may hold a character as a
// "\UXXXXXXXX" escape) with the moved characters back where they were.
std::string fromTOMLReader(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 4) == "\\U00" && i + 10 <= text.size()) {
      const std::string digits(text.substr(i + 2, 8));
      if (digits.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        const auto value = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
        if (value >= planeShift && inShiftedRange(value - planeShift)) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X",
                        static_cast<unsigned>(value - planeShift));
          out += escape;
          i += 10;
          continue;
        }
      }
    }
    std::size_t length = 0;
    const char32_t c = decodeAt(text, i, length);
    if (c >= planeShift && inShiftedRange(c - planeShift)) {
      hublet::detail::appendUTF8(out, c - planeShift);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace

void checkJSONText(const std::string& text) {
  checkEncoding(text);
  JSON value;
  try {
    value = JSON::parse(std::string_view(text));
  } catch (const JSONParseError& error) {
    refuse(text, error.offset(), error.message());
  }
  if (!value.objectValue()) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    refuse(text, first == std::string::npos ? 0 : first,
           std::string("the file holds ") + kindName(value.kind()) + " where an object belongs");
  }
  checkUniqueKeys(text);
}

void checkTOMLText(const std::string& text) {
  checkEncoding(text);
  toml::parse_result result = toml::parse(forTOMLReader(text));
  if (!result) {
    const toml::source_position& at = result.error().source().begin;
    // The parser says what it was reading before what went wrong; the
    // position already says where.
    std::string_view reason = result.error().description();
    if (reason.starts_with("Error while parsing ")) {
      if (const std::size_t colon = reason.find(": "); colon != std::string_view::npos) {
        reason.remove_prefix(colon + 2);
      }
    }
    throw MCPConfigError("line " + std::to_string(at.line) + ", column " +
                         std::to_string(at.column) + ": " + fromTOMLReader(reason));
  }
}

std::optional<std::string> tomlServerCommand(const std::string& text,
                                             const std::string& serverKey) {
  toml::parse_result result = toml::parse(forTOMLReader(text));
  if (!result) return std::nullopt;
  const toml::node_view<const toml::node> entry =
      std::as_const(result.table())["mcp_servers"][serverKey];
  if (!entry) return std::nullopt;
  return fromTOMLReader(entry["command"].value_or(std::string_view()));
}

}  // namespace hublet::installer
