/*
 * Writes doubles as JavaScript text and offers JavaScript-like rounding, hypot and text
 * comparison. Number text takes two routes: appendJSNumber lays out the shortest digits that read
 * back as the same double, while toFixed expands the exact binary value with 32-bit limbs and
 * rounds the decimal digits itself. localeCompare turns both texts into Unicode scalars and
 * compares them by rank, then length, then case. The only shared state is the rank table, built
 * once on first use and constant afterwards.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "HubletJSON/JSNumber.hpp"
#include "HubletJSON/JSON.hpp"

namespace hublet {

namespace detail {

// Non-finite values must leave first, since the digit code below needs a finite number. -0 passes
// the integer test and is written "0", without a sign.
void appendJSNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "Infinity" : "-Infinity");
    return;
  }
  char buffer[40];
  // Integers up to 2^53 have no shorter round-trip text than their digits.
  if (value >= -9007199254740992.0 && value <= 9007199254740992.0) {
    const auto integer = static_cast<long long>(value);
    if (static_cast<double>(integer) == value) {
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, integer);
      out.append(buffer, result.ptr);
      return;
    }
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // Shortest round-trip digits in the form d.ddde±x.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buffer, 'e', result.ptr - buffer));
  // Shortest round-trip text of a double has at most 17 significant digits, so 20 places are
  // enough.
  char digits[20];
  int k = 0;
  for (const char* c = buffer; c != e; ++c) {
    if (*c != '.') digits[k++] = *c;
  }
  int exponent = 0;
  // from_chars takes a minus sign but no plus sign, so a '+' is stepped over while a '-' is left
  // in.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);
  const int n = exponent + 1;  // value = 0.d1...dk x 10^n

  // k is the digit count and n the place of the decimal point. 1e20 has k=1, n=21 and gets 20
  // zeros appended; 1234.5 has k=5, n=4 and is split after "1234"; 0.000001 has n=-5 and gets five
  // zeros after "0."; 1e21 (n=22) and 1e-7 (n=-6) fall through to the exponent form.
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, n - 1 < 0 ? 1 - n : n - 1);
    out.append(buffer, written.ptr);
  }
}

}  // namespace detail

namespace {

using BigNumber = std::vector<std::uint32_t>;  // little-endian 32-bit limbs

// A non-negative double as bits x 2^exponent with an integer bits.
std::uint64_t decompose(double value, int& exponent) {
  int e = 0;
  const double mantissa = std::frexp(value, &e);  // value = mantissa x 2^e, 0.5 <= mantissa < 1
  exponent = e - 53;
  // A double has at most 53 significant bits, so scaling the mantissa by 2^53 gives an integer
  // without rounding. 0.5 becomes 2^52 with exponent -53.
  return static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
}

// The decimal digits of an integral double below 1e21.
std::string integerDigits(double value) {
  char buffer[24];
  // Below 2^64 the cast is exact. Larger values, up to 1e21, need at most 70 bits, which the four
  // limbs below hold with room to spare.
  if (value < 18446744073709551616.0) {
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(value));
    return std::string(buffer, end.ptr);
  }
  int exponent = 0;
  const std::uint64_t bits = decompose(value, exponent);  // exponent > 0 here
  BigNumber number = {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32), 0,
                      0};
  // Each pass doubles the number, carrying the top bit of a limb into the next one.
  for (int i = 0; i < exponent; ++i) {
    std::uint32_t carry = 0;
    for (auto& limb : number) {
      const std::uint32_t next = limb >> 31;
      limb = (limb << 1) | carry;
      carry = next;
    }
  }
  std::string digits;
  for (;;) {
    bool zero = true;
    std::uint64_t remainder = 0;
    // Long division by ten from the highest limb down. The final remainder is the lowest decimal
    // digit, so the digits come out backwards and are reversed on return.
    for (std::size_t i = number.size(); i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | number[i];
      number[i] = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
      zero = zero && number[i] == 0;
    }
    digits.push_back(static_cast<char>('0' + remainder));
    if (zero) break;
  }
  return std::string(digits.rbegin(), digits.rend());
}

// The first count digits of the exact decimal expansion of a fraction in
// [0, 1), truncated.
std::string fractionDigits(double fraction, int count) {
  std::string digits;
  if (fraction == 0) return std::string(static_cast<std::size_t>(count), '0');
  int exponent = 0;
  const std::uint64_t bits = decompose(fraction, exponent);
  // fraction = number / 2^point; each step multiplies by ten and takes what
  // rises above the point as the next digit.
  const auto point = static_cast<std::size_t>(-exponent);
  // A fraction below 1 gives a point of at least 53, so limbs 0 and 1 exist for the bits. The
  // spare limb above the point takes the up to four extra bits that multiplying by ten adds.
  BigNumber number(point / 32 + 2, 0);
  number[0] = static_cast<std::uint32_t>(bits);
  number[1] = static_cast<std::uint32_t>(bits >> 32);
  const std::size_t limb = point / 32;
  const unsigned bit = point % 32;
  for (int d = 0; d < count; ++d) {
    std::uint64_t carry = 0;
    for (auto& l : number) {
      const std::uint64_t product = static_cast<std::uint64_t>(l) * 10 + carry;
      l = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    // The part above the point is below ten, because the number was below 2^point before the
    // multiplication. It may straddle two limbs, and it is cleared afterwards so that the next
    // step starts from a fraction again. For 0.5 the first digit is 5 and nothing remains.
    std::uint64_t high = number[limb] >> bit;
    if (bit != 0) high |= static_cast<std::uint64_t>(number[limb + 1]) << (32 - bit);
    digits.push_back(static_cast<char>('0' + high));
    number[limb] &= bit == 0 ? 0u : ((1u << bit) - 1);
    number[limb + 1] = 0;
  }
  return digits;
}

// Ranks of the collation for ASCII: punctuation in a fixed order, then the
// digits, then the letters without regard to case; 0 for the rest.
const std::array<std::uint32_t, 128>& primaryRank() {
  static const std::array<std::uint32_t, 128> table = [] {
    std::array<std::uint32_t, 128> ranks{};
    const std::string_view order =
        " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Ranks start at 1 because 0 marks a character without a rank.
      ranks[static_cast<unsigned char>(order[i])] = static_cast<std::uint32_t>(i + 1);
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
      ranks[static_cast<unsigned char>(c)] = ranks[static_cast<unsigned char>(c - 'A' + 'a')];
    }
    return ranks;
  }();
  return table;
}

// The Unicode scalars of a text; bytes that are not UTF-8 count as U+FFFD.
std::vector<std::uint32_t> scalars(std::string_view text) {
  std::vector<std::uint32_t> result;
  result.reserve(text.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::uint8_t c = *p;
    std::size_t n = 1;
    std::uint32_t cp = c;
    if (c >= 0x80) {
      // Lead bytes that can't begin a sequence, such as a stray continuation byte or 0xC0, leave n
      // at 0 and fail the check below.
      n = 0;
      if (c >= 0xC2 && c <= 0xDF) n = 2;
      if (c >= 0xE0 && c <= 0xEF) n = 3;
      if (c >= 0xF0 && c <= 0xF4) n = 4;
      bool ok = n != 0 && static_cast<std::size_t>(end - p) >= n;
      if (ok) {
        // Keeps the payload bits of the lead byte: five for two bytes, four for three, three for
        // four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        cp = c & (0xFF >> (n + 1));
        for (std::size_t i = 1; i < n && ok; ++i) {
          ok = (p[i] & 0xC0) == 0x80;
          cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The smallest scalar each length may carry, indexed by n; it rejects overlong forms such
        // as E0 80 80.
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= min[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
      }
      if (!ok) {
        cp = 0xFFFD;
        // Only the bad byte is skipped, so a cut-off E2 82 before "a" gives two U+FFFD and then
        // "a".
        n = 1;
      }
    }
    result.push_back(cp);
    p += n;
  }
  return result;
}

}  // namespace

namespace JS {

std::string string(double value) {
  std::string text;
  detail::appendJSNumber(text, value);
  return text;
}

std::string toFixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  // Infinities and magnitudes from 1e21 take the ordinary number text; integerDigits relies on
  // this bound.
  if (std::fabs(value) >= 1e21) return string(value);
  if (digits < 0 || digits > 100) {
    throw std::out_of_range("toFixed() digits argument must be between 0 and 100");
  }
  const int f = digits;
  // Half up on the exact value: the digit after the last kept one decides.
  const double magnitude = std::fabs(value);
  const double integer = std::floor(magnitude);
  // One digit more than asked is produced and decides the rounding. 1.005 to two digits is stored
  // slightly below 1.005, gives "004" and so ends as "1.00".
  std::string fraction = fractionDigits(magnitude - integer, f + 1);
  const bool roundUp = fraction.back() >= '5';
  fraction.pop_back();
  std::string kept = integerDigits(integer) + fraction;
  if (roundUp) {
    std::size_t i = kept.size();
    for (;;) {
      // The carry ran past the first digit. 9.96 to one digit has kept "99", which becomes "100"
      // and is written "10.0".
      if (i == 0) {
        kept.insert(kept.begin(), '1');
        break;
      }
      --i;
      if (kept[i] == '9') {
        kept[i] = '0';
      } else {
        ++kept[i];
        break;
      }
    }
  }
  // Measured after the carry, which may have lengthened kept. From here on the name hides the
  // function integerDigits.
  const std::size_t integerDigits = kept.size() - static_cast<std::size_t>(f);
  std::string text;
  // The sign follows the input, not the rounded result: -0.4 to no digits gives "-0", while -0
  // itself gives "0".
  if (value < 0) text.push_back('-');
  text.append(kept, 0, integerDigits);
  if (f > 0) {
    text.push_back('.');
    text.append(kept, integerDigits, std::string::npos);
  }
  return text;
}

double round(double value) {
  if (!std::isfinite(value)) return value;
  const double floor = std::floor(value);
  // Ties go towards positive infinity, so -2.5 gives -2. Comparing the remainder avoids adding 0.5
  // first, which would lift 0.49999999999999994 to 1.
  const double result = value - floor >= 0.5 ? floor + 1 : floor;
  // Negative inputs down to -0.5, and -0 itself, keep their sign as -0.
  if (result == 0 && std::signbit(value)) return -0.0;
  return result;
}

// Rounds to a multiple of 1/scale: 1.25 with scale 10 becomes 12.5, then 13, then 1.3.
double round(double value, double scale) {
  const double scaled = value * scale;
  return (std::isfinite(scaled) ? round(scaled) : scaled) / scale;
}

double hypot(double a, double b) {
  // Infinity is tested before NaN, so an infinite side wins even when the other is NaN.
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0 && b == 0) return 0.0;
  const double x = std::fabs(a);
  const double y = std::fabs(b);
  // Dividing by the larger side keeps the squares at or below 1, so sides such as 1e200 don't
  // overflow. The zero check above prevents 0 / 0 here.
  const double m = x > y ? x : y;
  const double p = x / m;
  const double q = y / m;
  return m * std::sqrt(p * p + q * q);
}

int localeCompare(std::string_view a, std::string_view b) {
  const auto& ranks = primaryRank();
  auto key = [&](std::uint32_t scalar) -> std::uint64_t {
    if (scalar < 128 && ranks[scalar] != 0) return ranks[scalar];
    // The offset places unranked scalars after every ranked character, in code point order.
    return static_cast<std::uint64_t>(scalar) + 256;
  };
  const std::vector<std::uint32_t> x = scalars(a);
  const std::vector<std::uint32_t> y = scalars(b);
  const std::size_t common = x.size() < y.size() ? x.size() : y.size();
  for (std::size_t i = 0; i < common; ++i) {
    const std::uint64_t kx = key(x[i]);
    const std::uint64_t ky = key(y[i]);
    if (kx != ky) return kx < ky ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // Case counts only when ranks and lengths are all equal; at the first difference the small
  // letter comes first, so "ab" sorts before "Ab".
  auto capital = [](std::uint32_t s) { return s >= 'A' && s <= 'Z'; };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (capital(x[i]) != capital(y[i])) return capital(x[i]) ? 1 : -1;
  }
  return 0;
}

}  // namespace JS

}  // namespace hublet
