#include "ParlorixTransport/LineFramer.hpp"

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
