// The application's version and the rule by which a bridge helper's version
// is accepted.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "ParlorixCore/VersionNumber.hpp"

namespace parlorix::ParlorixVersion {

inline constexpr std::string_view string = PARLORIX_VERSION_TEXT;

// The first non-empty piece between points, read as a signed decimal integer
// (an optional sign, digits, within 64 bits); nothing when there is no piece
// or the piece does not read.
constexpr std::optional<std::int64_t> majorVersion(std::string_view version) {
  std::size_t start = 0;
  while (start < version.size() && version[start] == '.')
    ++start;
  if (start == version.size()) return std::nullopt;
  std::size_t end = version.find('.', start);
  std::string_view piece = version.substr(start, end == std::string_view::npos ? end : end - start);
  bool negative = false;
  if (piece.front() == '+' || piece.front() == '-') {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return std::nullopt;
  return -value;
}

inline constexpr std::int64_t major = majorVersion(string).value_or(0);

// The bridge helper's major version is present and equals ours.
constexpr bool isCompatible(std::string_view bridge) {
  auto theirs = majorVersion(bridge);
  return theirs && *theirs == major;
}

}  // namespace parlorix::ParlorixVersion
