#include "ParlorixTransport/LineFramer.hpp"

#include <cstdint>
#include <cstring>

namespace parlorix {
namespace {

// The length of the well-formed sequence at p, or 0; and for an ill-formed
// one the length of its maximal subpart.
std::size_t sequence(const std::uint8_t* p, const std::uint8_t* end, std::size_t& errorLength) {
  const std::uint8_t c = p[0];
  errorLength = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t n = 1;
  for (; n <= need; ++n) {
    if (p + n >= end || p[n] < lo || p[n] > hi) {
      errorLength = n;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

}  // namespace

std::string validUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  const std::uint8_t* copied = p;
  while (p < end) {
    std::size_t errorLength;
    std::size_t n = sequence(p, end, errorLength);
    if (n > 0) {
      p += n;
      continue;
    }
    if (out.empty()) out.reserve(bytes.size() + 8);
    out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
    out += "\xEF\xBF\xBD";
    p += errorLength;
    copied = p;
  }
  if (copied == reinterpret_cast<const std::uint8_t*>(bytes.data())) return std::string(bytes);
  out.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(end - copied));
  return out;
}

void LineFramer::append(std::string_view bytes) {
  if (head_ > 0 && head_ >= buffer_.size() / 2) {
    buffer_.erase(0, head_);
    head_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

std::optional<std::string> LineFramer::next() {
  const char* start = buffer_.data() + head_;
  const std::size_t available = buffer_.size() - head_;
  const void* lf = std::memchr(start + scanned_, '\n', available - scanned_);
  if (!lf) {
    scanned_ = available;
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
  std::string line = validUTF8(std::string_view(start, length));
  head_ += length + 1;
  scanned_ = 0;
  if (head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  return line;
}

}  // namespace parlorix
