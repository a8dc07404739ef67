#include "HubletMCP/installer/MCPInstall.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace hublet {

namespace {

struct Known {
  MCPClientTarget::Case value;
  const char* rawValue;
  const char* displayName;
  MCPConfigFormat format;
};

constexpr Known known[] = {
    {MCPClientTarget::claudeDesktop, "claude-desktop", "Claude Desktop", MCPConfigFormat::json},
    {MCPClientTarget::claudeCode, "claude-code", "Claude Code", MCPConfigFormat::json},
    {MCPClientTarget::claudeCodeProject, "claude-code-project", "Claude Code (this project)",
     MCPConfigFormat::json},
    {MCPClientTarget::cursor, "cursor", "Cursor", MCPConfigFormat::json},
    {MCPClientTarget::codex, "codex", "Codex", MCPConfigFormat::toml},
};

const Known& entry(MCPClientTarget::Case value) {
  return known[static_cast<int>(value)];
}

// An absolute folder from the environment, or none: a relative one would
// depend on the folder the app happens to be started from.
std::optional<std::filesystem::path> folderVariable(const MCPInstallContext& context,
                                                    const char* name) {
  auto found = context.environment.find(name);
  if (found == context.environment.end() || found->second.empty() || found->second.front() != '/')
    return std::nullopt;
  return std::filesystem::path(found->second);
}

std::string userHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* found = ::getpwuid(::getuid()); found && found->pw_dir) return found->pw_dir;
  return "/";
}

}  // namespace

MCPConfigFormat configFormat(const std::filesystem::path& location) {
  std::string extension = location.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".toml" ? MCPConfigFormat::toml : MCPConfigFormat::json;
}

MCPInstallContext MCPInstallContext::current() {
  MCPInstallContext context;
  context.home = userHome();
  std::error_code error;
  context.workingDirectory = std::filesystem::current_path(error).string();
  context.environment = processEnvironment();
  context.executablePath = MCPInstall::executablePath();
  context.out = &std::cout;
  return context;
}

const std::array<MCPClientTarget, 5> MCPClientTarget::allCases = {claudeDesktop, claudeCode,
                                                                  claudeCodeProject, cursor, codex};

std::optional<MCPClientTarget> MCPClientTarget::fromRawValue(std::string_view rawValue) {
  for (const Known& candidate : known) {
    if (rawValue == candidate.rawValue) return MCPClientTarget(candidate.value);
  }
  return std::nullopt;
}

std::string MCPClientTarget::rawValue() const {
  return entry(value_).rawValue;
}
std::string MCPClientTarget::displayName() const {
  return entry(value_).displayName;
}
MCPConfigFormat MCPClientTarget::format() const {
  return entry(value_).format;
}

std::filesystem::path MCPClientTarget::configURL(const MCPInstallContext& context) const {
  std::filesystem::path home(context.home);
  switch (value_) {
    case claudeDesktop: {
      // Claude Desktop keeps its settings in the desktop's configuration
      // folder on this platform.
      return folderVariable(context, "XDG_CONFIG_HOME").value_or(home / ".config") / "Claude" /
             "claude_desktop_config.json";
    }
    case claudeCode:
      // CLAUDE_CONFIG_DIR moves Claude Code's whole configuration, the file
      // of its servers with it (a project's .mcp.json stays in the project,
      // and Claude Desktop does not read the variable).
      if (auto folder = folderVariable(context, "CLAUDE_CONFIG_DIR"))
        return *folder / ".claude.json";
      return home / ".claude.json";
    case claudeCodeProject:
      return std::filesystem::path(context.workingDirectory) / ".mcp.json";
    case cursor:
      return home / ".cursor" / "mcp.json";
    case codex:
      // CODEX_HOME stands for ~/.codex, where Codex keeps config.toml.
      return folderVariable(context, "CODEX_HOME").value_or(home / ".codex") / "config.toml";
  }
  return {};
}

}  // namespace hublet
