// The error of the socket server and of the support-path code.
#pragma once

#include <stdexcept>
#include <string>

namespace hublet {

// Pairs a kind that callers can branch on with a text for people, and serves that text through
// std::exception as well.
class TransportError : public std::exception {
 public:
  enum class Kind { pathTooLong, alreadyListening, occupied, state, system };

  TransportError(Kind kind, std::string description)
      : kind_(kind), description_(std::move(description)) {}

  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  // The pointer is into this object's own string, so it is valid only while the error lives.
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const TransportError& a, const TransportError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_;
  }

 private:
  Kind kind_;
  std::string description_;
};

}  // namespace hublet
