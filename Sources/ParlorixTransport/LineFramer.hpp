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

  // Those bytes as they came, not cut into lines; the framer is empty
  // afterwards.
  std::string takeAll();

  // The memory the framer's buffer takes: what a caller bounding memory
  // counts, since a buffer may be larger than the bytes it holds.
  std::size_t footprint() const { return buffer_.capacity(); }

  // The size of the buffer append() would grow to so as to take `incoming`
  // more bytes, 0 when they fit. The buffer is a mapping of its own that
  // grows in place or has its pages moved, never copied, so growing takes
  // only the difference to footprint() on top of it, and what is given back
  // leaves the process (an allocator's heap keeps freed blocks resident).
  std::size_t allocationFor(std::size_t incoming) const;

 private:
  // The bytes still needed once consumed ones are dropped, and whether
  // append() drops them first.
  bool compacts() const { return head_ > 0 && head_ >= buffer_.size() / 2; }
  std::size_t live() const { return compacts() ? buffer_.size() - head_ : buffer_.size(); }

  // Bytes in whole pages mapped for them alone.
  class Pages {
   public:
    Pages() = default;
    Pages(Pages&& other) noexcept;
    Pages& operator=(Pages&& other) noexcept;
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages();

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Grows the mapping to exactly `capacity` bytes (a multiple of the page
    // size); throws std::bad_alloc when the system has no room.
    void reserve(std::size_t capacity);
    void append(std::string_view bytes);
    // Drops the first `count` bytes.
    void dropFront(std::size_t count);
    void clear() { size_ = 0; }
    // Gives the mapping back.
    void release();

   private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  // buffer_ holds consumed bytes up to head_, dropped in bulk so that many
  // short lines in one read do not each move the rest. Its reserve() maps
  // exactly what is asked, so allocationFor() is what append() takes.
  Pages buffer_;
  std::size_t head_ = 0;
  // Bytes after head_ known to hold no LF, so a long line that grows over
  // many reads is searched once.
  std::size_t scanned_ = 0;
};

// Text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal ill-formed subpart.
std::string validUTF8(std::string_view bytes);

}  // namespace parlorix
