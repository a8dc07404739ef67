// Cuts received bytes into LF-terminated lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlorix {

class LineFramer {
 public:
  LineFramer() = default;

  void append(std::string_view bytes);

  // The next complete line without its LF, with every ill-formed UTF-8
  // sequence replaced by U+FFFD; nothing while no LF has arrived. A CR
  // before the LF stays in the line.
  std::optional<std::string> next();

  // Bytes received and not yet handed on: the start of a line still
  // waiting for its LF, once every complete line was taken.
  std::size_t pending() const { return buffer_.size() - head_; }

 private:
  // buffer_ holds consumed bytes up to head_, dropped in bulk so that many
  // short lines in one read do not each move the rest.
  std::string buffer_;
  std::size_t head_ = 0;
  // Bytes after head_ known to hold no LF, so a long line that grows over
  // many reads is searched once.
  std::size_t scanned_ = 0;
};

// Text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal ill-formed subpart.
std::string validUTF8(std::string_view bytes);

}  // namespace parlorix
