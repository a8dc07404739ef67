#include "Renovo/InstallStage.hpp"

#include <cmath>
#include <cstdio>

namespace renovo {

namespace {

std::string grouped(std::int64_t value) {
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(magnitude);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return (value < 0 ? "-" : "") + out;
}

std::string unitText(std::int64_t bytes) {
  if (bytes == 0) return "Zero bytes";
  if (bytes == 1) return "1 byte";
  return grouped(bytes) + " bytes";
}

}  // namespace

std::string exactByteCount(std::int64_t bytes) {
  return unitText(bytes);
}

std::string byteCount(std::int64_t bytes) {
  std::int64_t magnitude = bytes < 0 ? -bytes : bytes;
  if (magnitude < 1000) return unitText(bytes);
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int digits[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (std::fabs(value) >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f %s", digits[unit], value, units[unit]);
  std::string out = buffer;
  // "1.0 MB" reads as "1 MB", as the file manager writes it.
  if (digits[unit] > 0) {
    std::size_t space = out.find(' ');
    std::size_t dot = out.find('.');
    std::size_t last = space;
    while (last > dot + 1 && out[last - 1] == '0')
      --last;
    if (last == dot + 1) --last;
    out.erase(last, space - last);
  }
  return out;
}

std::optional<double> InstallStage::fraction() const {
  auto* d = std::get_if<Downloading>(&kind);
  if (!d || !d->totalBytes || *d->totalBytes <= 0) return std::nullopt;
  return std::min(static_cast<double>(d->receivedBytes) / static_cast<double>(*d->totalBytes), 1.0);
}

std::string InstallStage::text() const {
  if (auto* d = std::get_if<Downloading>(&kind)) {
    std::string out = "Downloading \u2014 " + byteCount(d->receivedBytes);
    if (d->totalBytes && *d->totalBytes >= 1) out += " of " + byteCount(*d->totalBytes);
    return out;
  }
  if (std::holds_alternative<Verifying>(kind)) return "Verifying the download\u2026";
  return "Relaunching\u2026";
}

Failure::Failure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  description_ = errorDescription().value_or("The update was cancelled.");
}

std::optional<std::string> Failure::errorDescription() const {
  switch (kind_) {
    case Kind::notEligible:
      return text_;
    case Kind::download:
      return "Couldn't download the update: " + text_;
    case Kind::signature:
      return "The download isn't correctly signed: " + text_;
    case Kind::notNewer:
      return "The download is version " + text_ + ", which isn't newer.";
    case Kind::install:
      return "Couldn't replace the installed app: " + text_;
    case Kind::cancelled:
      return std::nullopt;
    case Kind::hashMismatch:
      return "The download didn't match its published checksum, so it wasn't installed.";
    case Kind::unreadableArchive:
      if (!text_.empty()) return "The downloaded archive couldn't be expanded: " + text_ + ".";
      return "The downloaded archive couldn't be expanded.";
    case Kind::noAppInArchive:
      return "The download didn't contain an app.";
  }
  return std::nullopt;
}

}  // namespace renovo
