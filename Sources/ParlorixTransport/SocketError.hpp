// The transport module's error: one text, which is also its description, and
// the system's error number when a system call failed (0 otherwise).
#pragma once

#include <exception>
#include <string>

namespace parlorix {

class SocketError : public std::exception {
 public:
  explicit SocketError(std::string description, int systemError = 0)
      : description_(std::move(description)), systemError_(systemError) {}
  const std::string& description() const { return description_; }
  int systemError() const { return systemError_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const SocketError& a, const SocketError& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
  int systemError_;
};

}  // namespace parlorix
