/*
 * Renders arguments into Go-style text in one left-to-right pass over the format. formatArgs()
 * parses each directive and picks its argument, then verbText() applies the verb, falling back on
 * valueText() where verb and kind have no special form. quote() serves %q and can also be called
 * directly, while durationString() works independently of the format parser. Nothing is kept
 * between calls.
 */
#include "velmora/util/Format.hpp"

#include <cmath>
#include <cstdio>

namespace velmora::util {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

std::string hexOf(std::string_view bytes, bool upper) {
  const char* digits = upper ? kHexUpper : kHexLower;
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps bytes from 0x80 up from giving a negative index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

std::string floatText(double value) {
  char buffer[64];
  // %g keeps six significant digits, so 1234567.0 prints as 1.23457e+06.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string valueText(const FormatArg& arg) {
  switch (arg.kind) {
    case FormatArg::Kind::Text:
      return arg.text;
    case FormatArg::Kind::Signed:
      return std::to_string(arg.signedValue);
    case FormatArg::Kind::Unsigned:
      return std::to_string(arg.unsignedValue);
    case FormatArg::Kind::Float:
      return floatText(arg.floatValue);
    case FormatArg::Kind::Bool:
      return arg.boolValue ? "true" : "false";
    case FormatArg::Kind::Bytes: {
      // Go prints a byte slice with %v as its decimal values in brackets.
      std::string out = "[";
      for (std::size_t i = 0; i < arg.text.size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(static_cast<unsigned char>(arg.text[i]));
      }
      return out + "]";
    }
    case FormatArg::Kind::Nil:
      return "<nil>";
  }
  return {};
}

std::string verbText(char verb, const FormatArg& arg) {
  switch (verb) {
    case 'q':
      if (arg.kind == FormatArg::Kind::Text || arg.kind == FormatArg::Kind::Bytes) {
        return quote(arg.text);
      }
      return valueText(arg);
    case 'x':
    case 'X': {
      bool upper = verb == 'X';
      if (arg.kind == FormatArg::Kind::Text || arg.kind == FormatArg::Kind::Bytes) {
        return hexOf(arg.text, upper);
      }
      char buffer[32];
      if (arg.kind == FormatArg::Kind::Signed) {
        // The sign is printed separately and the magnitude negated as unsigned, which is defined
        // even for the smallest 64-bit value. For example, -255 with %x gives "-ff".
        auto v = arg.signedValue;
        std::snprintf(buffer, sizeof buffer, upper ? "%s%llX" : "%s%llx", v < 0 ? "-" : "",
                      static_cast<unsigned long long>(v < 0 ? -static_cast<unsigned long long>(v)
                                                            : static_cast<unsigned long long>(v)));
        return buffer;
      }
      if (arg.kind == FormatArg::Kind::Unsigned) {
        std::snprintf(buffer, sizeof buffer, upper ? "%llX" : "%llx",
                      static_cast<unsigned long long>(arg.unsignedValue));
        return buffer;
      }
      return valueText(arg);
    }
    case 's':
      // %s emits the bytes raw, whereas the fallback would print them as a bracketed decimal list.
      if (arg.kind == FormatArg::Kind::Bytes) return arg.text;
      return valueText(arg);
    default:
      return valueText(arg);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable; a control byte
        // such as 0x1B becomes \x1b.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHexLower[c >> 4];
          out += kHexLower[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string formatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + args.size() * 8);
  // Index of the argument the next verb takes; it carries over from one directive to the next.
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the very end is copied as it stands.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    // Flags and widths are accepted and ignored; the values print as text.
    while (i < format.size() && (format[i] == '+' || format[i] == '#' || format[i] == '-' ||
                                 format[i] == ' ' || format[i] == '0')) {
      ++i;
    }
    // Indexes count from one and move the running position: with a, b, c, "%[2]s %s" gives "b c".
    // [0] or a bracket without digits leaves the position alone. With no closing bracket, '['
    // itself is taken as the verb.
    if (i < format.size() && format[i] == '[') {
      std::size_t close = format.find(']', i);
      if (close != std::string_view::npos) {
        std::size_t index = 0;
        for (std::size_t j = i + 1; j < close; ++j) {
          if (format[j] >= '0' && format[j] <= '9') index = index * 10 + (format[j] - '0');
        }
        if (index > 0) next = index - 1;
        i = close + 1;
      }
    }
    while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.')) {
      ++i;
    }
    // The format ended inside a directive, as in "%-", so there is nothing left to parse.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // The format text after a missing argument is still processed, so later directives and
    // literals appear too.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    out += verbText(verb, args[next++]);
  }
  return out;
}

std::string durationString(std::chrono::nanoseconds duration) {
  auto total = duration.count();
  if (total == 0) return "0s";
  bool negative = total < 0;
  // Negating after the conversion to unsigned avoids signed overflow for the smallest count.
  unsigned long long u =
      negative ? -static_cast<unsigned long long>(total) : static_cast<unsigned long long>(total);
  std::string out;
  // The unit must be a power of ten, since each step takes one decimal digit of the remainder.
  // Leading zeros are kept: 1050 over 1000 leaves 50, read as "050", trimmed to "05", giving
  // "1.05".
  auto fraction = [](unsigned long long value, unsigned long long unit) {
    // value / unit with the trailing zeros of the fraction dropped.
    std::string text = std::to_string(value / unit);
    unsigned long long rest = value % unit;
    if (rest != 0) {
      std::string digits;
      for (unsigned long long scale = unit / 10; scale > 0; scale /= 10) {
        digits += static_cast<char>('0' + (rest / scale) % 10);
      }
      while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
      text += "." + digits;
    }
    return text;
  };
  // Below one second the largest unit that gives a nonzero whole part is chosen, so 1500000 ns
  // prints as "1.5ms".
  if (u < 1000ULL) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    out = fraction(u, 1000ULL) + "µs";
  } else if (u < 1000000000ULL) {
    out = fraction(u, 1000000ULL) + "ms";
  } else {
    // Hours and minutes are split off first and only the seconds carry a fraction: 3661500000000
    // ns leaves 1 hour, 1 minute and 1500000000 ns, giving "1h1m1.5s".
    unsigned long long hours = u / 3600000000000ULL;
    unsigned long long rest = u % 3600000000000ULL;
    unsigned long long minutes = rest / 60000000000ULL;
    rest %= 60000000000ULL;
    std::string seconds = fraction(rest, 1000000000ULL) + "s";
    if (hours > 0) {
      // Once hours are present, zero minutes are still written, as in "1h0m0s".
      out = std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
    } else if (minutes > 0) {
      out = std::to_string(minutes) + "m" + seconds;
    } else {
      out = seconds;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace velmora::util
