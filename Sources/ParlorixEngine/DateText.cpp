/*
 * Parses a date and time with a mandatory zone into an instant, in a strict form or the looser ISO
 * 8601 one. A single position moves left to right through the text as the small readers consume
 * it, and the first mismatch ends the parse with no value.
 */
#include "ParlorixEngine/DateText.hpp"

#include <chrono>
#include <cstdint>

namespace parlorix {

namespace ch = std::chrono;

namespace {

// Reads a fixed number of digits at `at`; false when any is not a digit.
bool fixedDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // Checked before any character is read, so the loop cannot run past the end. The position moves
  // only on success.
  if (text.size() < at + count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

// Whether the character at `at` is `upper`, or its lower case where the
// form allows it.
bool isLetter(std::string_view text, std::size_t at, char upper, DateTimeForm form) {
  if (at >= text.size()) return false;
  if (text[at] == upper) return true;
  return form == DateTimeForm::iso8601 && text[at] == upper - 'A' + 'a';
}

}  // namespace

std::optional<Date> parseDateTime(std::string_view text, DateTimeForm form) {
  const bool loose = form == DateTimeForm::iso8601;
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!fixedDigits(text, at, 4, y) || !expect(text, at, '-') || !fixedDigits(text, at, 2, mo) ||
      !expect(text, at, '-') || !fixedDigits(text, at, 2, d)) {
    return std::nullopt;
  }
  if (!isLetter(text, at, 'T', form)) return std::nullopt;
  ++at;
  if (!fixedDigits(text, at, 2, h) || !expect(text, at, ':') || !fixedDigits(text, at, 2, mi) ||
      !expect(text, at, ':') || !fixedDigits(text, at, 2, s)) {
    return std::nullopt;
  }
  ch::nanoseconds fraction{0};
  if (at < text.size() && (text[at] == '.' || (loose && text[at] == ','))) {
    ++at;
    std::size_t start = at;
    // The first digit counts hundreds of millions of nanoseconds: ".25" gives 200000000 +
    // 50000000. After nine digits the scale is 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    std::int64_t nanos = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
    fraction = ch::nanoseconds(nanos);
  }
  // A time without a zone is refused in both forms, as it names no single instant.
  if (at >= text.size()) return std::nullopt;
  ch::minutes offset{0};
  if (isLetter(text, at, 'Z', form)) {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!fixedDigits(text, at, 2, oh)) return std::nullopt;
    if (!loose && !expect(text, at, ':')) return std::nullopt;
    // The loose form takes "+01:00" and "+0100" alike, but not "+01", since the minutes are read
    // either way.
    if (loose && at < text.size() && text[at] == ':') ++at;
    if (!fixedDigits(text, at, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" is -90 minutes, and subtracting it
    // below turns 09:00 into 10:30 UTC.
    offset = ch::minutes(sign * (oh * 60 + om));
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  ch::year_month_day day{ch::year(y), ch::month(static_cast<unsigned>(mo)),
                         ch::day(static_cast<unsigned>(d))};
  // Digits alone let 2026-02-30 through; ok() refuses it here, before the day is converted. A leap
  // second written as 60 is refused too.
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto local = ch::sys_days(day) + ch::hours(h) + ch::minutes(mi) + ch::seconds(s) + fraction;
  return ch::time_point_cast<Date::duration>(local - offset);
}

}  // namespace parlorix
