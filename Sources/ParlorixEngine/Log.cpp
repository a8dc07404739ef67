#include "ParlorixEngine/Log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace parlorix {

bool Log::enabled() {
  static const bool value = std::getenv("PARLORIX_DEBUG") != nullptr;
  return value;
}

void Log::write(const std::function<std::string()>& message) {
  if (!enabled()) return;
  std::string line = "[parlorix] ";
  line += message();
  line += '\n';
  // One write(2) per line keeps lines from different threads whole; the loop
  // only matters for a pipe that takes a line in pieces.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace parlorix
