// The transport module's error: one text, which is also its description.
#pragma once

#include <exception>
#include <string>

namespace parlorix {

class SocketError : public std::exception {
 public:
  explicit SocketError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const SocketError& a, const SocketError& b) {
    return a.description_ == b.description_;
  }

 private:
  std::string description_;
};

}  // namespace parlorix
