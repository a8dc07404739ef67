// The "mcp" command of a program built on the library: registers the
// product's MCP server in the configuration files of the AI apps a person
// uses, removes it again, and reports where it stands. Its status lines are
// what the application's integrations pane reads.
#pragma once

#include "HubletMCP/installer/MCPServerRegistration.hpp"
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Product.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hublet {

// A mistake on the command line or a failed change; the description is the
// whole message.
class CLIError : public std::exception {
 public:
  explicit CLIError(std::string description) : description_(std::move(description)) {}
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string description_;
};

// A mistake in the words themselves (an unknown option, command or client, a
// missing client): the caller shows the usage with it.
class CLIUsageError : public CLIError {
 public:
  using CLIError::CLIError;
};

enum class MCPConfigFormat { json, toml };
// toml for a ".toml" file (any case), json for anything else.
MCPConfigFormat configFormat(const std::filesystem::path& location);

// What a run reads from its process, gathered once so that tests can give
// their own.
struct MCPInstallContext {
  std::string home;
  std::string workingDirectory;
  Environment environment;
  std::string executablePath;
  std::ostream* out = nullptr;

  // The process's own, printing to standard output.
  static MCPInstallContext current();
};

class MCPClientTarget {
 public:
  enum Case { claudeDesktop, claudeCode, claudeCodeProject, cursor, codex };

  MCPClientTarget(Case value) : value_(value) {}
  static std::optional<MCPClientTarget> fromRawValue(std::string_view rawValue);
  static const std::array<MCPClientTarget, 5> allCases;

  Case value() const { return value_; }
  std::string rawValue() const;
  std::string displayName() const;
  MCPConfigFormat format() const;
  // The file the client reads, for the user's home folder, the working
  // directory and the environment of the context: Claude Desktop's under
  // $XDG_CONFIG_HOME, Claude Code's under $CLAUDE_CONFIG_DIR and Codex's
  // under $CODEX_HOME when those are set to absolute folders.
  std::filesystem::path configURL(const MCPInstallContext& context) const;
  std::filesystem::path configURL() const { return configURL(MCPInstallContext::current()); }

  friend bool operator==(MCPClientTarget, MCPClientTarget) = default;

 private:
  Case value_;
};

// One client file as read: its top-level object, or its text.
class MCPConfigFile {
 public:
  // Throws MCPConfigError for a file that would be refused, its text
  // beginning with the location.
  MCPConfigFile(const std::filesystem::path& location, MCPConfigFormat format);
  // The text as if read from the location; an empty text is an empty file.
  MCPConfigFile(std::string text, MCPConfigFormat format, const std::filesystem::path& location);

  const std::variant<JSONObject, std::string>& content() const { return content_; }
  MCPServerRegistration::Status status(const std::string& executablePath,
                                       const Product& product) const;
  // The file's new text with the server registered, read back before it is
  // given; throws MCPConfigError.
  std::string installing(const std::string& executablePath, bool dev, const Product& product,
                         const Environment& environment = processEnvironment()) const;
  // The file's new text without the server; throws MCPConfigError.
  std::string removing(const Product& product) const;
  // Why install would refuse the file although it reads (a Codex file with
  // the server in a form only a person can edit), its text beginning with
  // the location; none otherwise.
  std::optional<std::string> installRefusal(const std::string& executablePath,
                                            const Product& product) const;

 private:
  // The edit's text; its MCPConfigError begins with the location.
  std::string located(const std::function<std::string()>& edit) const;
  std::string checked(std::string text) const;

  std::variant<JSONObject, std::string> content_;
  // A JSON file's text, which installing and removing edit in place.
  std::string jsonText_;
  std::filesystem::path location_;
};

class MCPInstall {
 public:
  MCPInstall() = delete;

  // The words after "mcp". Prints as it goes; throws CLIUsageError for a
  // mistake in the words, CLIError for a change that could not be made.
  static void run(const std::vector<std::string>& arguments, const Product& product);
  static void run(const std::vector<std::string>& arguments, const Product& product,
                  const MCPInstallContext& context);

  // The running executable with symbolic links resolved: the path that is
  // registered and compared against.
  static std::string executablePath();
  // One line per client: two spaces, the raw value in 22 columns, a space and
  // the display name.
  static std::string clientListing();
  // The help of "mcp" as a whole (any other command) or of "status",
  // "install" or "uninstall", ending with a line end.
  static std::string usage(const Product& product, const std::string& command);
};

}  // namespace hublet
