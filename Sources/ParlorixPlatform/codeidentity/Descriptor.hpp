// A file descriptor closed when its holder goes, for the checks that read
// files and folders through descriptors.
#pragma once

#include <unistd.h>

namespace parlorix::platform {

struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  int fd;
};

}  // namespace parlorix::platform
