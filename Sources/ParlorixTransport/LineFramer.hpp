// Cuts received bytes into LF-terminated lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Those bytes as they came, not cut into lines; the framer is empty
  // afterwards.
  std::string takeAll();

  // The memory the framer's buffer takes: what a caller bounding memory
  // counts, since a buffer may be larger than the bytes it holds.
  std::size_t footprint() const { return buffer_.capacity(); }

  // The size of the buffer append() would allocate to take `incoming` more
  // bytes, 0 when they fit. The buffer it replaces is still held while the
  // bytes are copied, so a caller bounding memory needs room for this on
  // top of footprint().
  std::size_t allocationFor(std::size_t incoming) const;

 private:
  // The bytes still needed once consumed ones are dropped, and whether
  // append() drops them first.
  bool compacts() const { return head_ > 0 && head_ >= buffer_.size() / 2; }
  std::size_t live() const { return compacts() ? buffer_.size() - head_ : buffer_.size(); }

  // buffer_ holds consumed bytes up to head_, dropped in bulk so that many
  // short lines in one read do not each move the rest. A vector, whose
  // reserve() allocates exactly what is asked, so allocationFor() is what
  // append() allocates.
  std::vector<char> buffer_;
  std::size_t head_ = 0;
  // Bytes after head_ known to hold no LF, so a long line that grows over
  // many reads is searched once.
  std::size_t scanned_ = 0;
};

// Text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal ill-formed subpart.
std::string validUTF8(std::string_view bytes);

}  // namespace parlorix
