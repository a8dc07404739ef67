// The helper's protocol: one JSON object per line over its Unix socket. The
// application opens a connection, sends requests one at a time and reads one
// reply line per request.
//   {"method":"setWakes","wakes":[<seconds since 2001>, ...]}  ->  {} or {"error":"<text>"}
//   {"method":"currentWakes"}                                   ->  {"wakes":[...]}
// A line that is not one of these makes the helper close the connection
// without an answer, so a malformed message never reaches the power layer.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlorix::WakeHelperXPC {

// The longest line either side reads, without its line feed. Far more than
// any request that can be accepted needs, yet room to tell a caller how many
// wakes it asked for.
inline constexpr std::size_t maximumLine = 64 * 1024;

struct SetWakes {
  // The whole set of wake times wanted now, not a change.
  std::vector<double> wakes;
  friend bool operator==(const SetWakes&, const SetWakes&) = default;
};
struct CurrentWakes {
  friend bool operator==(const CurrentWakes&, const CurrentWakes&) = default;
};
using Request = std::variant<SetWakes, CurrentWakes>;

// A line that is not a message of the protocol.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each encoder returns one line without its line feed; each decoder takes one
// and throws ProtocolError for anything but its message, including times that
// are not finite numbers and lines over maximumLine.
std::string encode(const Request& request);
Request decodeRequest(std::string_view line);

// The answer to setWakes: none on success, else the refusal's text.
std::string encodeSetWakesReply(const std::optional<std::string>& error);
std::optional<std::string> decodeSetWakesReply(std::string_view line);

std::string encodeCurrentWakesReply(const std::vector<double>& wakes);
std::vector<double> decodeCurrentWakesReply(std::string_view line);

}  // namespace parlorix::WakeHelperXPC
