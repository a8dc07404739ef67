// The error every failed operation of the WhatsApp service client reports,
// whether the service raised it or the client found the reply unusable.
#pragma once

#include <exception>
#include <string>

namespace parlorix {

class VelmoraError : public std::exception {
 public:
  // The client's own code for a service it cannot reach.
  static constexpr const char* serviceUnavailableCode = "service_unavailable";

  // code: lower snake case, one of the service's codes or the client's own
  // ("service_unavailable", "decoding", "failed"); message: a sentence for
  // people.
  VelmoraError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // The message alone: this is what people see.
  const std::string& errorDescription() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  friend bool operator==(const VelmoraError& a, const VelmoraError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  std::string code_;
  std::string message_;
};

}  // namespace parlorix
