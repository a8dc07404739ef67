#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace {

namespace ch = std::chrono;

using AccountRefs = std::map<std::string, std::int64_t>;

// Reads a fixed number of digits at `at`; false when any is not a digit.
bool fixedDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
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

// An extended ISO 8601 date and time with seconds and a zone: "Z" or an
// offset of hours and minutes, with or without the colon. Fractional
// seconds are accepted and dropped below the second's resolution of Date.
std::optional<Date> parseDateTime(std::string_view text) {
  std::size_t at = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!fixedDigits(text, at, 4, y) || !expect(text, at, '-') || !fixedDigits(text, at, 2, mo) ||
      !expect(text, at, '-') || !fixedDigits(text, at, 2, d)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
  ++at;
  if (!fixedDigits(text, at, 2, h) || !expect(text, at, ':') || !fixedDigits(text, at, 2, mi) ||
      !expect(text, at, ':') || !fixedDigits(text, at, 2, s)) {
    return std::nullopt;
  }
  ch::nanoseconds fraction{0};
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    std::size_t start = at;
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
  if (at >= text.size()) return std::nullopt;
  ch::minutes offset{0};
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh = 0, om = 0;
    if (!fixedDigits(text, at, 2, oh)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    if (!fixedDigits(text, at, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = ch::minutes(sign * (oh * 60 + om));
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  ch::year_month_day day{ch::year(y), ch::month(static_cast<unsigned>(mo)),
                         ch::day(static_cast<unsigned>(d))};
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto local = ch::sys_days(day) + ch::hours(h) + ch::minutes(mi) + ch::seconds(s) + fraction;
  return ch::time_point_cast<Date::duration>(local - offset);
}

}  // namespace

std::optional<std::string> Engine::account(const Arguments& arguments,
                                           const PrivacyDefaults& defaults) {
  return account(arguments, defaults, linkedAccounts());
}

std::optional<std::string> Engine::account(const Arguments& arguments,
                                           const PrivacyDefaults& defaults,
                                           const std::set<std::string>& linked) const {
  auto named = arguments.string("account");
  if (!named || named->empty()) return std::nullopt;
  for (const auto& [id, number] : storedAccountRefs()) {
    if (accountReference(number) == *named && linked.contains(id)) return id;
  }
  if (defaults.showPhoneNumbers) {
    auto id = WhatsAppID::account(*named);
    if (linked.contains(id)) return id;
  }
  throw ParlorixError(ErrorCode::accountUnknown, "No account " + Envelope::oneLine(*named) + ".");
}

std::string Engine::singleAccount(const Arguments& arguments, const PrivacyDefaults& defaults) {
  return singleAccount(account(arguments, defaults));
}

std::string Engine::singleAccount(const std::optional<std::string>& named) const {
  if (named) return *named;
  if (linking_.accounts().empty()) throw ParlorixError(ErrorCode::notLinked);
  if (linking_.accounts().size() > 1) throw ParlorixError(ErrorCode::accountRequired);
  return linking_.accounts().begin()->first;
}

std::vector<std::string> Engine::knownAccounts() const {
  return knownAccounts(linkedAccounts());
}

std::vector<std::string> Engine::knownAccounts(const std::set<std::string>& linked) const {
  std::set<std::string> known = linked;
  try {
    for (auto& id : store_->accounts())
      known.insert(std::move(id));
  } catch (const std::exception&) {
  }
  return {known.begin(), known.end()};
}

std::optional<Date> Engine::date(const Arguments& arguments, std::string_view name) {
  auto text = arguments.string(name);
  if (!text) return std::nullopt;
  if (auto parsed = parseDateTime(*text)) return parsed;
  if (auto parsed = parseDateTime(*text + "T00:00:00Z")) return parsed;
  throw ParlorixError(ErrorCode::invalidArguments,
                      std::string(name) + ": expected ISO 8601, like 2026-12-14T09:30:00+01:00.");
}

std::int64_t Engine::offset(const Arguments& arguments) {
  auto text = arguments.string("cursor");
  if (!text) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool onlyDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t value = 0;
  if (onlyDigits) {
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    onlyDigits = failure == std::errc() && end == digits.data() + digits.size();
  }
  // "-0" is still the start.
  if (!onlyDigits || (negative && value != 0)) {
    throw ParlorixError(ErrorCode::invalidArguments, "cursor: not a cursor this tool gave.");
  }
  return value;
}

std::string Engine::isoTime(Date date) {
  auto whole = ch::floor<ch::seconds>(date);
  auto days = ch::floor<ch::days>(whole);
  ch::year_month_day day(days);
  ch::hh_mm_ss<ch::seconds> time(whole - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string Engine::isoTime(double secondsSince1970) {
  // Floored as seconds first: in nanoseconds the double loses the second.
  auto whole = static_cast<std::int64_t>(std::floor(secondsSince1970));
  return isoTime(Date(ch::seconds(whole)));
}

}  // namespace parlorix
