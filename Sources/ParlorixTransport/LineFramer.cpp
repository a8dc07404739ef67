/*
 * Collects received bytes in a memory mapping of its own and hands them out as lines of valid
 * UTF-8. append() puts bytes at the end, and next() moves head_ past each line it copies out.
 * Consumed bytes stay in front until append() compacts them or the buffer runs empty. scanned_
 * counts from head_, so it has to return to 0 whenever next() takes a line.
 */
#include "ParlorixTransport/LineFramer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "HubletJSON/UTF8.hpp"

namespace parlorix {

std::string validUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = p + bytes.size();
  std::string out;
  const std::uint8_t* copied = p;
  while (p < end) {
    // Well-formed sequences are only stepped over; they are copied in one run when an error or the
    // end is reached. For 61 FF 62, the run 61 is copied, FF becomes U+FFFD, and 62 follows after
    // the loop.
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
  // live() already leaves out the bytes append() will drop, so both must go by the same compacts()
  // test.
  const std::size_t needed = live() + incoming;
  const std::size_t capacity = buffer_.capacity();
  if (needed <= capacity) return 0;
  // With a capacity of 65536, 60000 live bytes and 10000 incoming, 70000 are needed; half as much
  // again is 98304, which rounds up to 131072.
  const std::size_t grown = std::max(needed, capacity + capacity / 2);
  return (grown + GrowthStep - 1) / GrowthStep * GrowthStep;
}

LineFramer::Pages::Pages(Pages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LineFramer::Pages& LineFramer::Pages::operator=(Pages&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

LineFramer::Pages::~Pages() {
  release();
}

void LineFramer::Pages::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // The mapping may move, so pointers into the old data do not survive this call. On failure the
  // old mapping and the fields stay as they were.
  void* grown =
      data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
            : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (grown == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void LineFramer::Pages::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_)
    reserve((size_ + bytes.size() + GrowthStep - 1) / GrowthStep * GrowthStep);
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LineFramer::Pages::dropFront(std::size_t count) {
  count = std::min(count, size_);
  if (count == 0) return;
  // The two ranges may overlap, which memcpy does not allow.
  std::memmove(data_, data_ + count, size_ - count);
  size_ -= count;
}

void LineFramer::Pages::release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void LineFramer::append(std::string_view bytes) {
  const std::size_t allocation = allocationFor(bytes.size());
  // Dropping first keeps the consumed bytes out of the growth. scanned_ stays right because it is
  // relative to head_.
  if (compacts()) {
    buffer_.dropFront(head_);
    head_ = 0;
  }
  if (allocation > 0) buffer_.reserve(allocation);
  buffer_.append(bytes);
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
  // The search resumes where the last one stopped: after "ab" without an LF, scanned_ is 2 and
  // only later bytes are looked at.
  const void* lf = std::memchr(start + scanned_, '\n', available - scanned_);
  if (!lf) {
    scanned_ = available;
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
  // Repaired only once the line is complete, so a character split between two reads is not
  // mistaken for an error. The copy also lets the buffer be released below.
  std::string line = validUTF8(std::string_view(start, length));
  head_ += length + 1;
  scanned_ = 0;
  // With everything consumed the buffer can be reset without moving a byte; a capacity above
  // 262144 is unmapped instead of kept.
  if (head_ == buffer_.size()) {
    if (buffer_.capacity() > KeptCapacity)
      buffer_.release();
    else
      buffer_.clear();
    head_ = 0;
  }
  return line;
}

}  // namespace parlorix
