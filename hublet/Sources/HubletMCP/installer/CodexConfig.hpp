// The product's server table in Codex's TOML configuration: written,
// recognised and removed while every other byte of the file stays as it was.
// Only a plain [mcp_servers.<command>] table is edited; every other way of
// defining the server is refused with what to change by hand.
#pragma once

#include "HubletMCP/installer/MCPServerRegistration.hpp"
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Product.hpp"

#include <optional>
#include <string>

namespace hublet {

class CodexConfig {
 public:
  CodexConfig() = delete;

  // The header, "command", "args = []" and in development mode the env line,
  // each followed by the line end.
  static std::string table(const std::string& executablePath, bool dev, const Product& product,
                           const std::string& newline,
                           const Environment& environment = processEnvironment());
  // Throws MCPConfigError when the file cannot be walked.
  static MCPServerRegistration::Status status(const std::string& text,
                                              const std::string& executablePath,
                                              const Product& product);
  // The text with the table added or brought up to date; throws
  // MCPConfigError ending with the table to add by hand.
  static std::string installing(const std::string& text, const std::string& executablePath,
                                bool dev, const Product& product,
                                const Environment& environment = processEnvironment());
  // Why installing into the text would be refused (an inline mcp_servers,
  // the table in dotted keys), with what to do instead; none when it would
  // not be.
  static std::optional<std::string> installRefusal(const std::string& text,
                                                   const std::string& executablePath,
                                                   const Product& product);
  // The text without the server's tables; throws MCPConfigError.
  static std::string removing(const std::string& text, const Product& product);

  // A TOML basic string.
  static std::string quoted(const std::string& text);
};

}  // namespace hublet
