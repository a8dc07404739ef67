// The in-place installer: checks that the application can replace itself,
// downloads the published archive beside the installed folder, checks its
// digest, expands it, checks the application inside (code signature,
// versions, executables) and hands it to the swap, which replaces the
// installed folder once the application has quit and starts the new copy.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ParlorixPlatform/codeidentity/PublicKey.hpp"
#include "Renovo/InstallStage.hpp"
#include "Renovo/UpdateManifest.hpp"
#include "Renovo/UpdaterConfiguration.hpp"

namespace renovo::AppUpdater {

// Every item an update leaves beside the installed folder that a later
// launch may sweep begins with this.
inline constexpr std::string_view stagingPrefix = ".renovo-";

// How much an update may write beside the installed copy, all of it bound
// by the archive size the feed announced: the download is never more than
// that size (a server sending more is cut off at it), its expansion never
// more than expansionLimit(that size), so the peak on disk is at most their
// sum. Tests scale them down.
struct UpdateLimits {
  // The largest archive an announcement may name: a larger one is refused
  // before anything is written. A release is tens of megabytes.
  std::uint64_t archive = std::uint64_t(256) << 20;
  // The most a download may bring when the feed announces no size.
  std::uint64_t unannounced = std::uint64_t(512) << 20;
  // An archive expands to at most `ratio` times its size and `allowance`
  // more, and never to more than `expanded`.
  std::uint64_t ratio = 8;
  std::uint64_t allowance = 1 << 20;
  std::uint64_t expanded = std::uint64_t(1) << 30;

  std::uint64_t expansionLimit(std::uint64_t archiveBytes) const;
};

// What one install works with, beside the feed and the configuration.
struct InstallEnvironment {
  // The installed application folder.
  std::filesystem::path bundle;
  std::function<void(const InstallStage&)> report;
  // True once the person stopped the install.
  std::function<bool()> cancelled;
  // Asks the application to quit, after the swap started; false when the
  // quit was refused and the process goes on.
  std::function<bool()> quit;
  // Keeps the open windows for the relaunch, and withdraws that mark.
  std::function<void()> keepWindows;
  std::function<void()> cancelKeptWindows;
  // The signers whose builds are trusted; the build's own by default.
  std::vector<parlorix::platform::PublicKey> anchors;
  // The process the swap waits for; this process by default.
  pid_t pid = 0;
  bool sandboxed = false;
  std::optional<std::string> build;
  SystemVersion systemVersion;
  TimePoint now{};
  UpdateLimits limits;

  // This process, its build, the running system, the built-in anchors.
  static InstallEnvironment forRunningApplication(std::filesystem::path bundle);
};

// Returns once the swap started and the quit is under way; throws Failure
// for every install that ends without a relaunch.
void installUpdate(const UpdateManifest& manifest, const UpdaterConfiguration& configuration,
                   const std::string& runningVersion, const InstallEnvironment& environment);

// A sandboxed process (a Flatpak) cannot replace itself outside its
// sandbox.
bool isSandboxed();
std::optional<std::string> ineligibilityReason(const std::string& appName,
                                               const std::filesystem::path& bundle, bool sandboxed);
bool canUpdateInPlace(const std::string& appName, const std::filesystem::path& bundle);

std::string requirementString(const std::string& bundleIdentifier,
                              const std::string& teamIdentifier);
std::string requirementString(const UpdaterConfiguration& configuration);
// Checks the folder's executable, and the other signed executables the
// configuration requires, against the requirement with the given signers.
// Throws Failure (signature).
void verifySignature(const std::filesystem::path& bundle, const std::string& requirement,
                     const std::vector<parlorix::platform::PublicKey>& anchors,
                     const std::vector<std::string>& requiredExecutables = {});
// The text shown for a code-identity status.
std::string describe(std::int32_t status);

// Checks the folder's whole seal: signed by one of the anchors for the
// identifier and team, and every folder, file and link below it as sealed
// (nothing added, removed or changed). Returns the version the seal names,
// the only one an update is judged by; throws Failure (signature).
std::string verifySeal(const std::filesystem::path& bundle, const std::string& identifier,
                       const std::string& team,
                       const std::vector<parlorix::platform::PublicKey>& anchors);

std::optional<std::string> shortVersion(const std::filesystem::path& bundle);
// The sealed version against the running one: an older or equal version is
// a replay or a downgrade (Failure notNewer; signature when a version does
// not read).
void checkNewer(const std::string& sealedVersion, const std::string& runningVersion);
// The sealed version against the one the feed announced, and the one the
// folder's Info names. Throws Failure (signature).
void checkAnnounced(const std::filesystem::path& candidate, const std::string& sealedVersion,
                    const std::string& announced);
// Throws Failure (install) naming the first one missing or not executable.
void checkRequiredExecutables(const std::vector<std::string>& paths,
                              const std::filesystem::path& candidate);

std::string sha256(std::span<const std::uint8_t> bytes);
// The digest of a file read in pieces; nothing when it cannot be read.
std::optional<std::string> sha256OfFile(const std::filesystem::path& file);
// The expected digest is trimmed and lower-cased before it is compared.
bool hashMatches(std::span<const std::uint8_t> bytes, std::string_view expected);
bool digestMatches(const std::string& actual, std::string_view expected);

// Downloads to the destination file, replacing what is there: at most the
// announced size (an announcement above limits.archive is refused before
// anything is written), or limits.unannounced without one. Only status 200
// is accepted (a file address has none). Throws Failure (download,
// cancelled, install) or TransferError.
void download(const std::string& url, std::optional<std::int64_t> expecting,
              const std::filesystem::path& destination, const std::optional<std::string>& userAgent,
              const std::function<void(const InstallStage&)>& report,
              const std::function<bool()>& cancelled, const UpdateLimits& limits = {});

// Calls `report` at most once per percent of a known total, and for every
// chunk of an unknown one.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::function<void(std::int64_t, std::optional<std::int64_t>)> f)
      : onProgress_(std::move(f)) {}
  void operator()(std::int64_t written, std::int64_t expected);

 private:
  std::function<void(std::int64_t, std::optional<std::int64_t>)> onProgress_;
  double lastFraction_ = 0;
};

// Expands a zip archive into a new folder. Refuses entries with absolute
// paths or "..", links that point outside the folder, anything but files,
// folders and links, more than 100,000 entries, and stops before writing
// more than `maximumBytes` of file contents: an entry whose stated size
// would pass it is refused before any of it is written, and one that holds
// more than it states is cut off there.
enum class Expansion { done, unreadable, tooLarge };
Expansion expandWithin(const std::filesystem::path& archive, const std::filesystem::path& into,
                       std::uint64_t maximumBytes);
// expandWithin() with expansionLimit(the archive's size); true when done.
bool expand(const std::filesystem::path& archive, const std::filesystem::path& into);
// UpdateLimits{}.expansionLimit(): eight times the size and 1 MiB more, at
// most 1 GiB.
std::uint64_t expansionLimit(std::uint64_t archiveBytes);

// The first top-level entry whose name ends in ".app".
std::optional<std::filesystem::path> findApp(const std::filesystem::path& folder);

// --- The swap -------------------------------------------------------------

// The text run by /bin/sh for the built-in swap.
std::string_view swapScript();

// Moves the verified application beside the installed folder, clears the
// download folder and starts the swap, which waits for `pid` to end.
// Returns the swap's process id and the staged copy. Throws Failure or
// std::filesystem_error, std::system_error.
struct SwapStart {
  pid_t pid = 0;
  std::filesystem::path staged;
};
SwapStart handOff(const std::filesystem::path& staged, const std::filesystem::path& clearing,
                  const std::filesystem::path& replacing, const SwapStrategy& swap, pid_t pid);

pid_t launchHelper(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                   pid_t pid, const std::filesystem::path& staged,
                   const std::filesystem::path& installed);

// Starts a program in a session of its own that outlives this process and
// is never this process's child to reap. Returns its process id; throws
// std::system_error when it could not be started.
pid_t startDetached(const std::string& program, const std::vector<std::string>& arguments,
                    bool quietOutput);

// When an entry beside the bundle was made; nothing when that cannot be
// read.
using CreationTime = std::function<std::optional<TimePoint>(const std::filesystem::path&)>;
std::optional<TimePoint> fileCreationTime(const std::filesystem::path& path);

// Removes entries beside the bundle whose names begin with one of the
// prefixes and that were made more than `olderThan` seconds before `now`.
// Never fails.
void sweepStaleStaging(const std::filesystem::path& bundle,
                       const std::vector<std::string>& prefixes, double olderThan, TimePoint now,
                       const CreationTime& creationTime = fileCreationTime);

}  // namespace renovo::AppUpdater
