// The settings of the self-update kit: who the application is, what a
// downloaded copy must carry, where the feed is, how the running copy is
// replaced and where the kit keeps its two settings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Renovo/UpdateUserAgent.hpp"
#include "Renovo/UserDefaults.hpp"

namespace renovo {

struct SwapStrategy {
  // A helper executable inside the installed bundle does the swap.
  struct Helper {
    std::string relativePath;
    std::vector<std::string> arguments;
    friend bool operator==(const Helper&, const Helper&) = default;
  };
  // The kit's own shell script does it.
  struct BuiltIn {
    friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
  };

  std::variant<Helper, BuiltIn> kind = BuiltIn{};

  static SwapStrategy helper(std::string relativePath, std::vector<std::string> arguments) {
    return {Helper{std::move(relativePath), std::move(arguments)}};
  }
  static SwapStrategy builtIn() { return {BuiltIn{}}; }

  // The helper inside a bundle; nothing for the built-in script.
  std::optional<std::filesystem::path> helperURL(const std::filesystem::path& bundle) const;

  friend bool operator==(const SwapStrategy&, const SwapStrategy&) = default;
};

// Major, minor and patch of the running system.
struct SystemVersion {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;
  // The running kernel's release (uname(2)), missing numbers as 0.
  static SystemVersion current();
  // The same from a kernel release text, "6.1.0-18-amd64" as 6.1.0.
  static SystemVersion fromKernelRelease(std::string_view release);
  friend bool operator==(const SystemVersion&, const SystemVersion&) = default;
};

struct UpdaterConfiguration {
  std::string appName;
  std::string bundleIdentifier;
  std::string teamIdentifier;
  std::string manifestURL;
  double checkInterval = 86400;
  SwapStrategy swap;
  std::vector<std::string> requiredExecutables;
  std::shared_ptr<UserDefaults> defaults;
  std::string automaticChecksKey;
  std::string lastCheckKey;
  UpdateUserAgent userAgent = UpdateUserAgent::system();

  // The stored time of the last successful check: a number of seconds since
  // 1970 above zero; anything else (missing, 0, negative, not a number)
  // means none.
  std::optional<TimePoint> storedLastCheck() const;

  // The User-Agent of one request, or nothing for the HTTP stack's own.
  std::optional<std::string> userAgentValue(UpdateUserAgent::Purpose purpose,
                                            const std::string& version,
                                            const std::optional<std::string>& build,
                                            const SystemVersion& systemVersion,
                                            TimePoint now) const;
};

// The application folder's Info file (Contents/Info, a JSON object): its
// identifier, versions and display name.
struct BundleInfo {
  // Nothing when the file is missing, larger than 64 KiB or no JSON object.
  static std::optional<BundleInfo> read(const std::filesystem::path& bundle);
  // The text under a key, or nothing when missing or not text.
  std::optional<std::string> text(const std::string& key) const;

  std::vector<std::pair<std::string, std::string>> texts;
};

// The running application's name: its folder's "CFBundleDisplayName", else
// its "CFBundleName", else the process's name.
std::string mainBundleName();
// The bundle's "CFBundleShortVersionString" when it is text, else "0".
std::string shortVersionString(const std::filesystem::path& bundle);
// The bundle's "CFBundleVersion" when it is text.
std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);
// The application folder that holds the running executable
// (<folder>/Contents/MacOS/<executable>), or the executable's own folder
// when it lies in no such layout.
std::filesystem::path mainBundlePath();
// The executable of an application folder: Contents/MacOS/ and the folder's
// name without ".app".
std::filesystem::path bundleExecutable(const std::filesystem::path& bundle);

}  // namespace renovo
