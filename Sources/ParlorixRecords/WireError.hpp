// The error of a failed WhatsApp service operation, and the reading of the
// service's reply envelope.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

class WireError : public std::exception {
 public:
  // code: lower snake case, as the service or the client wrote it ("failed",
  // "unknown_account", "service_unavailable", "decoding", ...); message: a
  // sentence for people.
  WireError(std::string code, std::string message);

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // The code, ": " and the message.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const WireError& a, const WireError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  std::string code_;
  std::string message_;
  std::string description_;
};

}  // namespace parlorix
