// The one exchange of single-line JSON messages that opens every bridge
// connection: the helper's hello, then the engine's welcome or refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parlorix {

class ParlorixError;

namespace Handshake {

struct Hello {
  std::string version;
  std::string client;
  std::optional<std::string> role;
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
  std::string version;
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Refused {
  std::string code;
  std::string error;
  std::string hint;
  friend bool operator==(const Refused&, const Refused&) = default;
};

using Message = std::variant<Hello, Welcome, Refused>;

// The role a command-line bridge announces in its hello.
inline constexpr std::string_view commandLine = "cli";

// The lines, compact JSON without the LF. "role" is written only when given.
std::string hello(std::string_view version, std::string_view client,
                  std::optional<std::string_view> role);
// Carries the engine's version.
std::string welcome();
std::string refused(std::string_view code, std::string_view error, std::string_view hint);
std::string refused(const ParlorixError& error);

// Any of the three messages; nothing for any other line.
std::optional<Message> parse(std::string_view line);

// The client name an MCP request line carries: the "name" of the
// initialize request's "clientInfo" (of "params"."_meta".
// "io.modelcontextprotocol/clientInfo" for any other method), followed by
// one blank and its "version" when that is a string. The result is one line
// of at most 60 user-perceived characters. Nothing when the line is not
// JSON or carries no name.
std::optional<std::string> clientName(std::string_view line);

}  // namespace Handshake
}  // namespace parlorix
