// Dotted numeric versions, compared component by component with missing
// components counting as zero, and the test for a run location that can
// never be replaced in place.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace renovo {

class AppVersion {
 public:
  // Nothing unless every dot-separated piece (after trimming white space) is
  // an optionally signed decimal within 64 bits and not below zero.
  static std::optional<AppVersion> parse(std::string_view text);

  const std::vector<std::int64_t>& components() const { return components_; }
  // Plain decimal components joined by "." (the normalised form).
  std::string description() const;

  friend bool operator==(const AppVersion& a, const AppVersion& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    return compare(a, b) <=> 0;
  }

 private:
  explicit AppVersion(std::vector<std::int64_t> components) : components_(std::move(components)) {}
  static int compare(const AppVersion& a, const AppVersion& b);
  std::vector<std::int64_t> components_;
};

namespace RunLocation {
// True when the bundle lies on a read-only file system or below a
// translocation folder. A question the file system cannot answer counts as
// suitable.
bool isUnsuitable(const std::filesystem::path& bundle);
}  // namespace RunLocation

// Removes the white space and line breaks around a text (ASCII and the
// Unicode space and line separators written in UTF-8).
std::string_view trimmed(std::string_view text);

}  // namespace renovo
