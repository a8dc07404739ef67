#include "ParlorixBridge/InputLines.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace parlorix {

InputLines::InputLines(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine), buffer_(65536) {}

InputLines::Next InputLines::next(int wake) {
  for (;;) {
    if (auto line = framer_.next()) return {Status::line, std::move(*line)};
    // Only once the complete lines are out, so that a line of exactly
    // maxLine bytes passes.
    if (framer_.pending() > maxLine_) return {Status::tooLong, {}};
    if (ended_) {
      if (framer_.pending() == 0) return {Status::end, {}};
      framer_.append("\n");
      continue;
    }
    if (wake >= 0) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ended_ = true;
        continue;
      }
      // The relay is over; input that is ready too no longer matters.
      if (fds[0].revents != 0) return {Status::woken, {}};
      if (fds[1].revents == 0) continue;
    }
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      framer_.append(std::string_view(buffer_.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      ended_ = true;
    }
  }
}

}  // namespace parlorix
