/*
 * Turns a JSON value into text by walking it recursively. stringified() makes one string, and
 * write() appends to it at each depth, so nothing is joined afterwards. Object keys and string
 * values both go through quote(), which copies long harmless stretches whole and stops just for
 * bytes that need an escape or a replacement. An indent of 0 means compact text, and a negative
 * indent is treated as 0.
 */
#include <cmath>

#include "HubletJSON/JSNumber.hpp"
#include "HubletJSON/JSON.hpp"
#include "HubletJSON/UTF8.hpp"
#include "HubletJSON/Written.hpp"

namespace hublet {

namespace {

void newline(std::string& into, int indent, int level) {
  into.push_back('\n');
  // Both factors are widened first, so the product is not computed in int; indent 2 at level 3
  // gives 6 spaces.
  into.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

}  // namespace

std::string JSON::stringified(int indent) const {
  std::string text;
  write(text, indent < 0 ? 0 : indent, 0);
  return text;
}

void JSON::write(std::string& into, int indent, int level) const {
  // Handled before the switch, because std::get on a plain type throws while value_ holds a
  // Written.
  if (const Written* written = std::get_if<Written>(&value_)) {
    // Written compactly, as the writer writes; indented, as what it stands for.
    if (indent > 0) {
      (*written)->value().write(into, indent, level);
    } else {
      into.append((*written)->text);
    }
    return;
  }
  switch (kind()) {
    case Kind::null:
      into.append("null");
      return;
    case Kind::boolean:
      into.append(std::get<bool>(value_) ? "true" : "false");
      return;
    case Kind::number: {
      const double d = std::get<double>(value_);
      // JSON has no infinity or NaN, so those become null and do not read back as numbers.
      if (std::isfinite(d)) {
        detail::appendJSNumber(into, d);
      } else {
        into.append("null");
      }
      return;
    }
    case Kind::string:
      quote(std::get<std::string>(value_), into);
      return;
    case Kind::array: {
      const Array& array = std::get<Array>(value_);
      if (array.empty()) {
        into.append("[]");
        return;
      }
      into.push_back('[');
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) into.push_back(',');
        if (indent > 0) newline(into, indent, level + 1);
        array[i].write(into, indent, level + 1);
      }
      // The closing bracket stands at the container's own level, one less than its items: [1] with
      // indent 2 gives "[", "  1" and "]" on three lines.
      if (indent > 0) newline(into, indent, level);
      into.push_back(']');
      return;
    }
    case Kind::object: {
      const JSONObject& object = std::get<JSONObject>(value_);
      if (object.isEmpty()) {
        into.append("{}");
        return;
      }
      into.push_back('{');
      bool first = true;
      object.forEach([&](std::string_view key, const JSON& member) {
        if (!first) into.push_back(',');
        first = false;
        if (indent > 0) newline(into, indent, level + 1);
        quote(key, into);
        if (indent > 0) {
          into.append(": ");
        } else {
          into.push_back(':');
        }
        member.write(into, indent, level + 1);
      });
      if (indent > 0) newline(into, indent, level);
      into.push_back('}');
      return;
    }
  }
}

void JSON::quote(std::string_view text, std::string& into) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  into.push_back('"');
  for (;;) {
    const std::uint8_t* run = p;
    p = detail::skipPlainASCII(p, end);
    while (p != end && *p >= 0x80) {
      const std::size_t n = detail::utf8SequenceLength(p, end);
      // p stays on the bad byte, so the run before it is copied first and the branch for c >= 0x80
      // then replaces it.
      if (n == 0) break;
      p += n;
      p = detail::skipPlainASCII(p, end);
    }
    into.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    const std::uint8_t c = *p;
    if (c >= 0x80) {
      // Bytes that are not UTF-8 cannot stand in JSON text; they become
      // U+FFFD as a decoder would show them.
      into.append("\xEF\xBF\xBD");
      // At least 1, so the loop moves on; E2 82 before a quote counts as 2 bytes and gives one
      // U+FFFD.
      p += detail::utf8ErrorLength(p, end);
      continue;
    }
    ++p;
    switch (c) {
      case '"':
        into.append("\\\"");
        break;
      case '\\':
        into.append("\\\\");
        break;
      case '\b':
        into.append("\\b");
        break;
      case '\t':
        into.append("\\t");
        break;
      case '\n':
        into.append("\\n");
        break;
      case '\f':
        into.append("\\f");
        break;
      case '\r':
        into.append("\\r");
        break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        into.append(escape, 6);
      }
    }
  }
  into.push_back('"');
}

}  // namespace hublet
