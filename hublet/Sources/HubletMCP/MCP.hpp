// What the MCP side shares: the engine's error record, the protocol versions
// the server accepts and the module's diagnostic line.
#pragma once

#include "HubletJSON/JSON.hpp"
#include "HubletTransport/Diagnostics.hpp"

#include <array>
#include <exception>
#include <string>

namespace hublet {

class EngineError : public std::exception {
 public:
  static constexpr const char* gone = "E_SERVER_GONE";

  EngineError(std::string error, std::string code, std::string hint)
      : code(std::move(code)), error(std::move(error)), hint(std::move(hint)) {}

  std::string code;
  std::string error;
  std::string hint;

  const std::string& description() const { return error; }
  const char* what() const noexcept override { return error.c_str(); }
  // The message and, when there is one, " — " and the hint.
  std::string sentence() const { return hint.empty() ? error : error + " \u2014 " + hint; }
  // A failed tool-result envelope: "ok" false, "code", "error", "hint".
  JSON envelope() const;

  friend bool operator==(const EngineError& a, const EngineError& b) {
    return a.code == b.code && a.error == b.error && a.hint == b.hint;
  }
};

inline constexpr std::array<const char*, 3> MCP_PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26",
                                                                     "2024-11-05"};

// The message is only built when diagnostics are on.
template <class Message>
void diagnostic(Message&& message) {
  Diagnostics::say([&]() -> std::string { return message(); });
}

}  // namespace hublet
