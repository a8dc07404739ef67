/*
 * Turns a node's attributes into typed values and records what went wrong instead of throwing. The
 * getters for text, numbers, flags and times go through text(), which reports a missing or
 * wrong-kind attribute; where the text must be parsed, the parser throws on bad content and the
 * getter stores that error wrapped with the attribute's name. errors_ only grows, so OK() and
 * Error() speak for all reads made so far.
 */
#include "velmora/binary/AttrUtility.hpp"

#include <charconv>

#include "velmora/util/Format.hpp"

namespace velmora::binary {

namespace {

std::string listText(const std::vector<std::exception_ptr>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ' ';
    out += errorText(errors[i]);
  }
  return out + "]";
}

velmora::Error syntaxError(std::string_view text, bool range) {
  return velmora::Error(
      util::format("parsing %q: %s", text, range ? "value out of range" : "invalid syntax"));
}

// Accepts a sign for signed types alone, so +5 parses as int64 but is a syntax error as uint64.
// Leading zeros are allowed, and a lone sign fails for want of digits.
template <class T>
T parseDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if constexpr (std::is_signed_v<T>) {
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
  }
  if (digits.empty()) throw syntaxError(text, false);
  for (char c : digits) {
    if (c < '0' || c > '9') throw syntaxError(text, false);
  }
  std::uint64_t magnitude = 0;
  // The characters are known to be digits by now, so a failure here means that the value exceeds
  // 64 bits.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    throw syntaxError(text, true);
  }
  if constexpr (std::is_signed_v<T>) {
    constexpr auto limit = static_cast<std::uint64_t>(INT64_MAX);
    // The negative side reaches one further: -9223372036854775808 passes, while the same digits
    // without the minus are out of range. Subtracting from 0 in unsigned arithmetic yields that
    // lowest value without signed overflow.
    if (magnitude > limit + (negative ? 1 : 0)) throw syntaxError(text, true);
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  } else {
    return magnitude;
  }
}

// Matches these spellings exactly; tRUE, yes and an empty text are syntax errors.
bool parseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  throw syntaxError(text, false);
}

}  // namespace

// The vector is copied, not moved, because the order in which the two arguments are evaluated is
// unspecified: a move could empty it before listText reads it.
ErrorList::ErrorList(std::vector<std::exception_ptr> errors)
    : velmora::Error(listText(errors), std::vector<std::exception_ptr>(errors)) {}

const AttrValue* AttrUtility::find(std::string_view key) const {
  auto found = attrs_->find(key);
  return found == attrs_->end() ? nullptr : &found->second;
}

// Inside this class the name Error means the member function, hence the qualified velmora::Error
// for the type.
void AttrUtility::add(velmora::Error error) {
  errors_.push_back(std::make_exception_ptr(std::move(error)));
}

std::exception_ptr AttrUtility::Error() const {
  if (errors_.empty()) return nullptr;
  return std::make_exception_ptr(ErrorList(errors_));
}

std::pair<types::JID, bool> AttrUtility::GetJID(std::string_view key, bool require) {
  auto value = find(key);
  if (value == nullptr) {
    if (require) add(velmora::Error(util::format("didn't find required JID attribute '%s'", key)));
    return {types::JID{}, false};
  }
  if (auto jid = value->jid()) return {*jid, true};
  add(velmora::Error(
      util::format("expected attribute '%s' to be JID, but was %s", key, value->TypeName())));
  return {types::JID{}, false};
}

// An empty result stands for a missing attribute and for one of the wrong kind; only the second
// leaves an error behind, so OK() is needed to tell them apart.
std::optional<types::JID> AttrUtility::OptionalJID(std::string_view key) {
  auto [jid, ok] = GetJID(key, false);
  if (!ok) return std::nullopt;
  return jid;
}

std::optional<std::string> AttrUtility::text(std::string_view key, bool require) {
  auto value = find(key);
  if (value == nullptr) {
    if (require) add(velmora::Error(util::format("didn't find required attribute '%s'", key)));
    return std::nullopt;
  }
  if (auto text = value->text()) return *text;
  add(velmora::Error(
      util::format("expected attribute '%s' to be string, but was %s", key, value->TypeName())));
  return std::nullopt;
}

std::pair<std::string, bool> AttrUtility::GetString(std::string_view key, bool require) {
  auto value = text(key, require);
  if (!value) return {std::string(), false};
  return {std::move(*value), true};
}

std::pair<std::int64_t, bool> AttrUtility::GetInt64(std::string_view key, bool require) {
  auto value = text(key, require);
  // text() has already recorded whatever error was due, so nothing is added here.
  if (!value) return {0, false};
  try {
    return {parseDecimal<std::int64_t>(*value), true};
  } catch (...) {
    add(util::errorf("failed to parse int in attribute '%s': %w", key, std::current_exception()));
    return {0, false};
  }
}

std::pair<std::uint64_t, bool> AttrUtility::GetUint64(std::string_view key, bool require) {
  auto value = text(key, require);
  if (!value) return {0, false};
  try {
    return {parseDecimal<std::uint64_t>(*value), true};
  } catch (...) {
    add(util::errorf("failed to parse uint in attribute '%s': %w", key, std::current_exception()));
    return {0, false};
  }
}

std::pair<bool, bool> AttrUtility::GetBool(std::string_view key, bool require) {
  auto value = text(key, require);
  if (!value) return {false, false};
  try {
    return {parseBool(*value), true};
  } catch (...) {
    add(util::errorf("failed to parse bool in attribute '%s': %w", key, std::current_exception()));
    return {false, false};
  }
}

std::pair<Time, bool> AttrUtility::GetUnixTime(std::string_view key, bool require) {
  // Errors come from GetInt64 and so speak of an int, not of a time.
  auto [seconds, ok] = GetInt64(key, require);
  if (!ok) return {Time{}, false};
  return {velmora::UnixTime(seconds), true};
}

std::pair<Time, bool> AttrUtility::GetUnixMilli(std::string_view key, bool require) {
  auto [milliseconds, ok] = GetInt64(key, require);
  if (!ok) return {Time{}, false};
  return {velmora::UnixMilliTime(milliseconds), true};
}

}  // namespace velmora::binary
