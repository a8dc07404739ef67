#include "ParlorixTransport/LineFramer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "HubletJSON/UTF8.hpp"

namespace parlorix {

std::string validUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  const std::uint8_t* copied = p;
  while (p < end) {
    if (std::size_t n = hublet::detail::utf8SequenceLength(p, end); n > 0) {
      p += n;
      continue;
    }
    const std::size_t errorLength = hublet::detail::utf8ErrorLength(p, end);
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

namespace {

// Buffers grow by half at a time, in whole steps: few copies for a long
// line, and less slack than doubling.
constexpr std::size_t GrowthStep = 65536;
// An emptied buffer larger than this is given back, so a connection that
// once sent a long line does not keep its memory while idle.
constexpr std::size_t KeptCapacity = 4 * GrowthStep;

}  // namespace

std::size_t LineFramer::allocationFor(std::size_t incoming) const {
  const std::size_t needed = live() + incoming;
  const std::size_t capacity = buffer_.capacity();
  if (needed <= capacity) return 0;
  const std::size_t grown = std::max(needed, capacity + capacity / 2);
  return (grown + GrowthStep - 1) / GrowthStep * GrowthStep;
}

void LineFramer::append(std::string_view bytes) {
  const std::size_t allocation = allocationFor(bytes.size());
  if (compacts()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  if (allocation > 0) buffer_.reserve(allocation);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::string LineFramer::takeAll() {
  std::string bytes;
  if (pending() > 0) bytes.assign(buffer_.data() + head_, pending());
  *this = LineFramer();
  return bytes;
}

std::optional<std::string> LineFramer::next() {
  const std::size_t available = buffer_.size() - head_;
  // Nothing new to search (an empty buffer may have no storage at all).
  if (scanned_ == available) return std::nullopt;
  const char* start = buffer_.data() + head_;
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
    if (buffer_.capacity() > KeptCapacity)
      std::vector<char>().swap(buffer_);
    else
      buffer_.clear();
    head_ = 0;
  }
  return line;
}

}  // namespace parlorix
