// The codes every failure and warning line carries to agents, and the error
// that carries a code through the application.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

enum class ErrorCode {
  engineGone,
  version,
  peer,
  paused,
  sessionRequired,
  sessionUnknown,
  invalidArguments,
  accountRequired,
  accountUnknown,
  notLinked,
  signedOut,
  chatUnknown,
  notReadable,
  messageUnknown,
  noMedia,
  needsApproval,
  denied,
  file,
  whatsApp,
  timeout,
  unavailable,
  scheduledUnknown,
};
BOOST_DESCRIBE_ENUM(ErrorCode, engineGone, version, peer, paused, sessionRequired, sessionUnknown,
                    invalidArguments, accountRequired, accountUnknown, notLinked, signedOut,
                    chatUnknown, notReadable, messageUnknown, noMedia, needsApproval, denied, file,
                    whatsApp, timeout, unavailable, scheduledUnknown)

// "E_ENGINE_GONE" and so on; fromRawValue<ErrorCode> reads it back.
std::string_view rawValue(ErrorCode code);
// The default message.
std::string_view meaning(ErrorCode code);
// The default advice on what to do next.
std::string_view hint(ErrorCode code);

// Each warning line begins with its code, ": " and its text; the lines are
// built where the condition arises.
enum class WarningCode { eventsDropped, notSearched, redacted };
BOOST_DESCRIBE_ENUM(WarningCode, eventsDropped, notSearched, redacted)

std::string_view rawValue(WarningCode code);

// The application's error: thrown inside it, turned into a failed envelope at
// the agent boundary.
class ParlorixError : public std::exception {
 public:
  // A missing message becomes the code's meaning, a missing hint its hint; an
  // empty text is a given text.
  explicit ParlorixError(ErrorCode code, std::optional<std::string> message = std::nullopt,
                         std::optional<std::string> hint = std::nullopt);

  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& hint() const { return hint_; }
  // The code's raw value, ": " and the message.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const ParlorixError& a, const ParlorixError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_ && a.hint_ == b.hint_;
  }

 private:
  ErrorCode code_;
  std::string message_;
  std::string hint_;
  std::string description_;
};

}  // namespace parlorix
