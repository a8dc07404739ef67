/*
 * Searches bytes_ for line feeds across append calls, hands back the decoded lines and keeps the
 * unfinished tail for the next call.
 */
#include "HubletTransport/LineBuffer.hpp"

#include "HubletTransport/Text.hpp"

namespace hublet {

LineBuffer::Result LineBuffer::append(std::string_view bytes) {
  bytes_.append(bytes);
  Result result;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes_.find('\n', scanned_);
    if (end == std::string::npos) {
      bytes_.erase(0, start);
      scanned_ = bytes_.size();
      result.overflowed = static_cast<std::int64_t>(bytes_.size()) > limit_;
      return result;
    }
    std::size_t length = end - start;
    scanned_ = end + 1;
    // With a limit of 4, "ab\nabcdef\nx" yields "ab", drops the six-byte line and keeps "x"
    // unscanned for the next append.
    if (static_cast<std::int64_t>(length) > limit_) {
      bytes_.erase(0, end + 1);
      scanned_ = 0;
      result.overflowed = true;
      return result;
    }
    if (length > 0) {
      result.lines.push_back(decodeUTF8Lossy(std::string_view(bytes_).substr(start, length)));
    }
    start = end + 1;
  }
}

}  // namespace hublet
