/*
 * Turns typed numbers and chat references into identifiers, and takes JIDs apart again. The
 * outgoing forms rest on digits(), to which account() adds a plus sign and chat() the person
 * suffix. The tests on JIDs look only at how the text ends, so they expect a complete JID without
 * trailing space.
 */
#include "ParlorixCore/WhatsAppID.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace parlorix::WhatsAppID {

namespace {

// The ICU macros give a negative value for ill-formed UTF-8; it counts as text here, so trimming
// stops at a broken byte and keeps it.
bool isWhiteSpace(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

// Trims Unicode white space and line breaks from both ends.
std::string_view trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!isWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // Bounded by start and not by 0, so text that is all white space ends as an empty view.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (!isWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(start, end - start);
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "+" + std::string.
std::string plus(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += '+';
  out += text;
  return out;
}

}  // namespace

std::string digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string account(std::string_view text) {
  return plus(digits(text));
}

std::string serviceAccount(std::string_view text) {
  return digits(text);
}

std::string chat(std::string_view text) {
  std::string_view t = trimmed(text);
  if (t.find('@') != std::string_view::npos) return std::string(t);
  return digits(t) + std::string(personSuffix);
}

std::optional<std::string> phone(std::string_view jid) {
  if (!jid.ends_with(personSuffix)) return std::nullopt;
  std::string_view user = jid.substr(0, jid.find_first_of("@:"));
  if (user.empty()) return std::nullopt;
  return plus(user);
}

bool isGroup(std::string_view jid) {
  return jid.ends_with(groupSuffix);
}

bool isPerson(std::string_view jid) {
  return jid.ends_with(personSuffix) || jid.ends_with("@lid");
}

bool looksLikePhone(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  std::size_t end = text.find_last_not_of(" \t");
  std::string_view t = text.substr(start, end - start + 1);
  int count = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      ++count;
    } else if (std::string_view("+ ()-.").find(c) == std::string_view::npos) {
      return false;
    }
  }
  // "+39 (055) 123-456" has 11 digits and passes; one letter anywhere has already returned false
  // above.
  return count >= 7 && count <= 15;
}

}  // namespace parlorix::WhatsAppID
