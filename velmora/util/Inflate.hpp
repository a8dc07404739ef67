// Inflating zlib and gzip streams that come from outside (frames, history
// blobs, app-state snapshots) into memory bounded by the caller's limit.
// Plain objects and functions; any thread, one thread per Inflater (each
// thread keeps a zlib stream per format for its next Inflater).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::util {

enum class Compression { Zlib, Gzip };

// Why a stream could not be inflated; what() holds zlib's own words when it
// gave any. Callers turn it into the text of their layer.
class InflateError : public std::runtime_error {
 public:
  enum class Kind {
    Truncated,  // the input ends before the stream does
    Corrupt,    // the stream is not valid deflate data (or needs a dictionary)
    TooLarge,   // the stream holds more than the limit
    NoMemory,   // zlib could not get its own state
  };
  InflateError(Kind kind, std::string detail) : std::runtime_error(std::move(detail)), kind(kind) {}
  Kind kind;
};

// The output of the first stream of the input, piece by piece (bytes after
// the stream's end are ignored). The input must outlive the Inflater.
class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> input, Compression format, std::size_t limit);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Writes the next bytes into out (room > 0) and returns how many; 0 once
  // the stream has ended. Throws InflateError, TooLarge as soon as the
  // output so far passes the limit.
  std::size_t read(std::uint8_t* out, std::size_t room);
  // Starts again at the first byte of the input.
  void rewind();

  // zlib's stream and the position in the input; opaque, and kept by the
  // thread for its next Inflater when this one ends.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The size of the stream's output, found without keeping any of it. Throws
// InflateError (TooLarge once past the limit).
std::size_t InflatedSize(std::span<const std::uint8_t> input, std::size_t limit,
                         Compression format);

// The whole output in a buffer of exactly its size. A stream holding more
// than `limit` bytes is refused before any of its output is kept, so the
// extra memory is the result (at most `limit`) and a small scratch piece.
// Throws InflateError.
std::vector<std::uint8_t> InflateBounded(std::span<const std::uint8_t> input, std::size_t limit,
                                         Compression format);

}  // namespace velmora::util
