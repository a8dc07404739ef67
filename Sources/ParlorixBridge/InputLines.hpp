// The lines an AI app writes to the helper's standard input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ParlorixTransport/LineFramer.hpp"

namespace parlorix {

class InputLines final {
 public:
  enum class Status {
    // A line, without its LF.
    line,
    // The input ended (or failed) and every line was handed on.
    end,
    // The wake descriptor became readable first.
    woken,
    // More than maxLine bytes wait for their LF.
    tooLong,
  };
  struct Next {
    Status status;
    std::string line;
  };

  // The descriptor stays the caller's.
  InputLines(int fd, std::size_t maxLine);

  // The next line, blocking. With a wake descriptor (0 or more), a byte
  // written to its other end ends the wait. Bytes left without an LF at the
  // end of input come as one last line: a client that ends its last message
  // by closing loses nothing.
  Next next(int wake);

  // The bytes read and not yet handed on as lines, as they came; none are
  // left afterwards.
  std::string takeBuffered() { return framer_.takeAll(); }

 private:
  int fd_;
  std::size_t maxLine_;
  LineFramer framer_;
  std::vector<char> buffer_;
  bool ended_ = false;
};

}  // namespace parlorix
