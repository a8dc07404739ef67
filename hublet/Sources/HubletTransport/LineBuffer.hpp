// Splits received bytes into lines under a length limit. Only the line feed
// ends a line; empty lines are skipped; ill-formed UTF-8 becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hublet {

class LineBuffer {
 public:
  explicit LineBuffer(std::int64_t limit) : limit_(limit) {}

  struct Result {
    std::vector<std::string> lines;
    // A line, or the unfinished line, ran past the limit; lines before it
    // are still in `lines`.
    bool overflowed = false;
  };

  Result append(std::string_view bytes);

 private:
  std::int64_t limit_;
  std::string bytes_;
  // The front of bytes_ known to hold no line feed, so a long line arriving
  // in pieces is searched once.
  std::size_t scanned_ = 0;
};

}  // namespace hublet
