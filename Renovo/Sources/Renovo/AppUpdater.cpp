/*
 * Replaces the running application with a downloaded update. installUpdate first refuses what
 * cannot work, then downloads into a staging folder beside the bundle, compares the digest,
 * expands the archive under a size limit, and checks signature, seal, version and required
 * programs before it hands the new copy to a waiting swap and asks the application to quit. A
 * failed check throws a Failure, so no later step runs on something an earlier one refused. The
 * version checks use the version verifySeal returns, so the seal has to come first.
 */
#include "Renovo/AppUpdater.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <cstdlib>
#include <fstream>

#include "HubletText/UUID.hpp"
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "Renovo/AppVersion.hpp"
#include "Renovo/HTTPGet.hpp"

namespace renovo::AppUpdater {

namespace fs = std::filesystem;
namespace platform = parlorix::platform;
namespace CodeStatus = parlorix::platform::CodeStatus;

// Gathers the facts about this process once, so that installUpdate works from fixed values. The
// callbacks for reporting, cancelling and quitting are not set here, and installUpdate tests each
// before it calls it. The build number is read from the main bundle path, not from the bundle
// passed in.
InstallEnvironment InstallEnvironment::forRunningApplication(fs::path bundle) {
  InstallEnvironment e;
  e.bundle = std::move(bundle);
  e.anchors = platform::CodeVerifier::builtInAnchors();
  e.pid = ::getpid();
  e.sandboxed = isSandboxed();
  e.build = bundleVersion(mainBundlePath());
  e.systemVersion = SystemVersion::current();
  e.now = std::chrono::system_clock::now();
  return e;
}

// Either variable being present is enough, even with an empty value.
bool isSandboxed() {
  return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr || std::getenv("FLATPAK_ID") != nullptr;
}

// Gives the reason to show the person, or nothing when the bundle can be replaced. The first
// obstacle found is the one reported: sandbox, then location, then write permission.
std::optional<std::string> ineligibilityReason(const std::string& appName, const fs::path& bundle,
                                               bool sandboxed) {
  fs::path folder = bundle.parent_path();
  std::string folderName = folder.filename().string();
  if (sandboxed) {
    // A sandboxed copy goes on to the other tests only when its path begins with the value of
    // HOME; with HOME unset it is refused.
    const char* home = std::getenv("HOME");
    if (!home || !bundle.string().starts_with(home))
      return "This build of " + appName + " is sandboxed, so it cannot replace itself in " +
             folderName + ".";
  }
  if (RunLocation::isUnsuitable(bundle))
    return "Install " + appName + " in ~/.local/opt (./scripts/install) to update it in place.";
  // The folder is tested and not the bundle, because swapping a directory entry needs write
  // permission on the directory that holds it.
  if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
  return appName + " can't write to " + folderName + ", so it can't replace itself.";
}

bool canUpdateInPlace(const std::string& appName, const fs::path& bundle) {
  return !ineligibilityReason(appName, bundle, isSandboxed());
}

// Both identifiers are placed between quotes as they are, so neither may contain a quote.
// verifySignature compiles this text and takes the team and anchor parts for the other programs
// from the result.
std::string requirementString(const std::string& bundleIdentifier,
                              const std::string& teamIdentifier) {
  // The requirement language here asks for "exists" after a field marker.
  return "anchor apple generic and identifier \"" + bundleIdentifier +
         "\" and certificate leaf[subject.OU] = \"" + teamIdentifier +
         "\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
         " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
}

std::string requirementString(const UpdaterConfiguration& c) {
  return requirementString(c.bundleIdentifier, c.teamIdentifier);
}

// The phrases begin in lower case and end without a full stop, so that they fit into a longer
// sentence; verifySeal adds a detail in brackets to some. A status not listed gets the general
// wording.
std::string describe(std::int32_t status) {
  switch (status) {
    case CodeStatus::unsigned_:
      return "it isn't signed";
    case CodeStatus::signatureFailed:
    case -67045:
      return "its signature is invalid \u2014 the download may be damaged or altered";
    case CodeStatus::resourceModified:
    case CodeStatus::badObjectFormat:
      return "its contents don't match its signature";
    case CodeStatus::requirementFailed:
      return "it isn't signed by the expected developer certificate";
    case CodeStatus::staticCodeChanged:
      return "the code on disk doesn't match the code checked";
    default:
      return "its signature couldn't be checked";
  }
}

namespace {

// Removes a path with all it holds when the scope ends, ignoring errors.
struct RemovedOnExit {
  fs::path path;
  // A path that has been renamed away by then is simply not found, which is how a finished
  // download escapes removal.
  ~RemovedOnExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The status of one signed executable of a folder against a requirement.
// `bundle` names the folder, so that the person reads the program's place
// in it.
void checkExecutable(const fs::path& bundle, const fs::path& executable,
                     const platform::CodeRequirement& requirement,
                     const platform::CodeVerifier& verifier) {
  const std::string name = executable.lexically_relative(bundle).string();
  std::error_code error;
  if (!fs::is_regular_file(executable, error))
    throw Failure::signature("it has no program " + name);
  auto image = platform::sha256OfFile(executable);
  if (!image) throw Failure::signature("its program " + name + " couldn't be read");
  // The program is judged as a file, by its path and the digest just read; the process token keeps
  // its default value.
  platform::GuestCode code{platform::ProcessToken{}, executable, *image};
  std::int32_t status = verifier.check(code, requirement);
  if (status != CodeStatus::ok) throw Failure::signature(describe(status));
}

}  // namespace

// The main program has to meet the full requirement, its identifier included; the other programs
// need only the same team and anchor. Throws on the first failure and returns nothing on success.
void verifySignature(const fs::path& bundle, const std::string& requirementText,
                     const std::vector<platform::PublicKey>& anchors,
                     const std::vector<std::string>& requiredExecutables) {
  platform::CodeRequirement requirement;
  try {
    requirement = platform::CodeRequirement::compile(requirementText);
  } catch (const platform::CodeIdentityError& e) {
    // The requirement is this build's own text, never the download's.
    throw Failure::signature("this build's signing requirement couldn't be read (" + e.detail() +
                             ")");
  }
  platform::CodeVerifier verifier(anchors);
  checkExecutable(bundle, bundleExecutable(bundle), requirement, verifier);
  // Each executable the folder must hold is signed on its own, under its own
  // identifier; it must come from the same trusted signer and team.
  platform::CodeRequirement sameSigner{std::nullopt, requirement.team, requirement.anchored};
  // A missing program raises no error in this loop, so passing here does not prove that all of
  // them exist. checkRequiredExecutables does that, and installUpdate has to call both.
  for (const auto& path : requiredExecutables) {
    fs::path executable = bundle / path;
    std::error_code error;
    if (!fs::is_regular_file(executable, error)) continue;  // the contents check names it
    checkExecutable(bundle, executable, sameSigner, verifier);
  }
}

// Empty when the Info cannot be read or has no such text. checkAnnounced relies on this: an empty
// result never equals the sealed version, so a missing Info is refused.
std::optional<std::string> shortVersion(const fs::path& bundle) {
  auto info = BundleInfo::read(bundle);
  return info ? info->text("CFBundleShortVersionString") : std::nullopt;
}

// Returns the version held in the seal, which installUpdate passes to checkNewer and
// checkAnnounced, so that both compare the sealed value and not one read from the Info.
std::string verifySeal(const fs::path& bundle, const std::string& identifier,
                       const std::string& team, const std::vector<platform::PublicKey>& anchors) {
  // Declared outside the try so that it can be read after it; every catch throws, so it holds a
  // value from there on.
  std::optional<platform::ApplicationSeal> seal;
  try {
    seal = platform::ApplicationSeal::verify(bundle, anchors);
  } catch (const platform::CodeIdentityError& e) {
    std::string text = describe(e.status());
    // Only this status carries its detail along, inside the brackets.
    if (e.status() == CodeStatus::resourceModified) text += " (" + e.detail() + ")";
    throw Failure::signature(text);
  } catch (const std::exception& e) {
    throw Failure::signature(describe(CodeStatus::badObjectFormat) + " (" + e.what() + ")");
  }
  // A valid seal alone is not enough: it must also name this application and this team.
  if (seal->identifier != identifier || seal->team() != team)
    throw Failure::signature(describe(CodeStatus::requirementFailed));
  return seal->version;
}

void checkNewer(const std::string& sealedVersion, const std::string& runningVersion) {
  auto version = AppVersion::parse(sealedVersion);
  if (!version) throw Failure::signature("the download has no readable version");
  auto running = AppVersion::parse(runningVersion);
  // A running copy whose version does not read cannot tell a replay apart;
  // it takes no update rather than any.
  if (!running)
    throw Failure::signature("the running copy's version " + runningVersion +
                             " cannot be compared");
  // Strictly newer: with 1.4.0 running, a download sealed as 1.4.0 is refused just as an older one
  // is.
  if (!(*running < *version)) throw Failure::notNewer(sealedVersion);
}

// Two comparisons of different strictness: the announced version is compared after parsing, the
// Info's as exact text. An announced version that does not parse counts as a mismatch.
void checkAnnounced(const fs::path& candidate, const std::string& sealedVersion,
                    const std::string& announced) {
  auto version = AppVersion::parse(sealedVersion);
  if (!version) throw Failure::signature("the download has no readable version");
  auto expected = AppVersion::parse(announced);
  if (!expected || *expected != *version)
    throw Failure::signature("the download is version " + sealedVersion + ", not the " + announced +
                             " offered");
  // The Info is sealed too, so this differs only in a folder its own maker
  // sealed inconsistently; the version shown and compared later must agree.
  if (shortVersion(candidate) != sealedVersion)
    throw Failure::signature("its Info does not name the sealed version " + sealedVersion);
}

void checkRequiredExecutables(const std::vector<std::string>& paths, const fs::path& candidate) {
  for (const auto& path : paths) {
    fs::path file = candidate / path;
    struct stat info {};
    // Both tests are needed, since a directory can pass X_OK as well. stat follows symbolic links,
    // so a link to an executable regular file is accepted.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(file.c_str(), X_OK) != 0)
      throw Failure::install("the download has no " + path);
  }
}

std::string sha256(std::span<const std::uint8_t> bytes) {
  return platform::hex(platform::sha256(bytes));
}

std::optional<std::string> sha256OfFile(const fs::path& file) {
  auto digest = platform::sha256OfFile(file);
  if (!digest) return std::nullopt;
  return platform::hex(*digest);
}

// Only the expected text is trimmed and lowered, so the actual digest must already be lower-case
// hex. A SHA-256 has 32 bytes and so 64 hex digits; an empty or shortened expected value can never
// match.
bool digestMatches(const std::string& actual, std::string_view expected) {
  std::string wanted(trimmed(expected));
  // The cast matters: tolower is undefined for negative values, which a plain char may hold.
  for (char& c : wanted)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return wanted.size() == 64 && wanted == actual;
}

bool hashMatches(std::span<const std::uint8_t> bytes, std::string_view expected) {
  return digestMatches(sha256(bytes), expected);
}

// Limits reports to steps of at least one percent: after one at 0.50, a call at 0.505 is dropped
// and one at 0.52 goes through. When the total is unknown or zero there is no fraction to compute,
// so each call is passed on without a total.
void DownloadProgress::operator()(std::int64_t written, std::int64_t expected) {
  if (expected < 1) {
    onProgress_(written, std::nullopt);
    return;
  }
  double fraction = static_cast<double>(written) / static_cast<double>(expected);
  if (fraction - lastFraction_ < 0.01) return;
  lastFraction_ = fraction;
  onProgress_(written, expected);
}

// Writes the body to a partial file beside the destination and renames it once every check has
// passed, so an incomplete download never appears under the final name. A failure on the way
// throws, and the partial file is removed with the scope.
void download(const std::string& url, std::optional<std::int64_t> expecting,
              const fs::path& destination, const std::optional<std::string>& userAgent,
              const std::function<void(const InstallStage&)>& report,
              const std::function<bool()>& cancelled, const UpdateLimits& limits) {
  // An announcement beyond what an update may be is refused before anything
  // is written.
  if (expecting && *expecting >= 0 && static_cast<std::uint64_t>(*expecting) > limits.archive)
    throw Failure::download(
        "the update announces " + exactByteCount(*expecting) + ", more than the " +
        exactByteCount(static_cast<std::int64_t>(limits.archive)) + " an update may be");
  // Reported before the connection is made, so that the person sees the stage at once.
  if (report) report(InstallStage::downloading(0, expecting));
  fs::path partial = destination;
  // The random part keeps two downloads to the same destination from writing to one file.
  partial += ".partial-" + hublet::randomUUID(hublet::LetterCase::upper);
  RemovedOnExit remover{partial};

  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure::install("the download couldn't be written");
  DownloadProgress progress([&](std::int64_t w, std::optional<std::int64_t> t) {
    if (report) report(InstallStage::downloading(w, t));
  });
  // A server that sends more than the announced size (or more than the
  // unannounced limit when no size is announced) is cut off there: no byte
  // beyond it is written.
  std::uint64_t limit = limits.unannounced;
  // An announced 0 allows no body at all. A negative size is not turned into an unsigned limit,
  // where it would become huge; the unannounced limit stays, and the size comparison after the
  // transfer refuses the file.
  if (expecting && *expecting >= 0) limit = static_cast<std::uint64_t>(*expecting);
  HTTPGet get;
  get.url = url;
  get.userAgent = userAgent;
  get.idleTimeout = std::chrono::seconds(60);
  get.maxBodyBytes = limit;
  get.cancelled = cancelled;
  get.sink = [&](std::span<const std::uint8_t> chunk) {
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
    // Stops the transfer at the first failed write. This is not one of the transfer exceptions
    // caught below, so its own message is kept.
    if (!out) throw Failure::install("the download couldn't be written");
  };
  get.progress = [&](std::int64_t w, std::int64_t t) { progress(w, t); };
  HTTPGet::Result result;
  try {
    result = get.run();
  } catch (const TransferCancelled&) {
    throw Failure::cancelled();
  } catch (const TransferTooLarge&) {
    if (expecting)
      throw Failure::download("expected " + exactByteCount(*expecting) + ", received more than " +
                              exactByteCount(static_cast<std::int64_t>(limit)));
    throw Failure::download("the update announced no size and is larger than " +
                            exactByteCount(static_cast<std::int64_t>(limit)));
  }
  // Closing flushes what is still buffered, so a full disk may show only now. It also has to come
  // before file_size, which would otherwise miss the unflushed bytes.
  out.close();
  if (!out) throw Failure::install("the download couldn't be written");
  // A transfer that reports no status at all is let through; the size and digest checks still
  // apply to it.
  if (result.status && *result.status != 200)
    throw Failure::download("the server returned " + std::to_string(*result.status));
  std::error_code error;
  auto size = fs::file_size(partial, error);
  // Catches a body that ended early; one that is too long was already cut off by the limit.
  if (!error && expecting && static_cast<std::int64_t>(size) != *expecting)
    throw Failure::download("expected " + exactByteCount(*expecting) + ", received " +
                            exactByteCount(static_cast<std::int64_t>(size)));
  // Clears the way even if a folder stands there, which a rename could not replace with a file.
  // The rename then overwrites error, so its own outcome is the one tested.
  fs::remove_all(destination, error);
  fs::rename(partial, destination, error);
  if (error) throw Failure::install(error.message());
}

// Every refusal that needs no network comes first, so a copy that cannot be replaced costs no
// download. Returning normally means the swap is waiting and quit, where given, has agreed; the
// bundle may not have been replaced yet.
void installUpdate(const UpdateManifest& manifest, const UpdaterConfiguration& configuration,
                   const std::string& runningVersion, const InstallEnvironment& env) {
  auto report = [&](const InstallStage& stage) {
    if (env.report) env.report(stage);
  };
  if (auto reason = ineligibilityReason(configuration.appName, env.bundle, env.sandboxed))
    throw Failure::notEligible(*reason);
  // The pair holds the address to fetch and the digest the file must have.
  auto archive = manifest.installableArchive();
  if (!archive)
    throw Failure::notEligible("This update doesn't publish an archive the app can install.");
  // Checked this early because the swap needs the helper only at the very end, when the whole
  // download would be wasted. A configuration that names no helper skips the test.
  if (auto helper = configuration.swap.helperURL(env.bundle))
    if (::access(helper->c_str(), X_OK) != 0)
      throw Failure::notEligible("The updater helper is missing from this build.");

  // Placed beside the bundle, in the folder ineligibilityReason has found writable; the random
  // name keeps separate attempts apart.
  fs::path folder = env.bundle.parent_path() / (std::string(stagingPrefix) + "download-" +
                                                hublet::randomUUID(hublet::LetterCase::upper));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure::install(error.message());
  // From here on each way out, a normal return included, removes the folder with the archive and
  // whatever is left of the expanded copy.
  RemovedOnExit remover{folder};

  fs::path file = folder / "update.zip";
  auto userAgent = configuration.userAgentValue(UpdateUserAgent::Purpose::download, runningVersion,
                                                env.build, env.systemVersion, env.now);
  try {
    download(archive->first, manifest.archiveSize, file, userAgent, report, env.cancelled,
             env.limits);
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw Failure::download(e.what());
  }
  report(InstallStage::verifying());

  // The digest is read from the file in pieces, so a large archive is never
  // held in memory.
  auto digest = sha256OfFile(file);
  if (!digest) throw Failure::install("the downloaded archive couldn't be read back");
  // Compared before anything is expanded, so an archive that differs from the manifest is never
  // unpacked.
  if (!digestMatches(*digest, archive->second)) throw Failure{Failure::Kind::hashMismatch};
  fs::path expanded = folder / "expanded";
  // The file's size is the announced one (checked above) when there was one.
  const std::uint64_t archiveBytes = fs::file_size(file, error);
  if (error) throw Failure::install("the downloaded archive couldn't be read back");
  // The limit follows from the archive's real size on disk, so it also works when the manifest
  // announced none.
  const std::uint64_t expansion = env.limits.expansionLimit(archiveBytes);
  switch (expandWithin(file, expanded, expansion)) {
    case Expansion::done:
      break;
    case Expansion::unreadable:
      throw Failure{Failure::Kind::unreadableArchive};
    case Expansion::tooLarge:
      throw Failure{Failure::Kind::unreadableArchive,
                    "it expands to more than " +
                        exactByteCount(static_cast<std::int64_t>(expansion)) +
                        ", more than an archive of its size may"};
  }
  auto app = findApp(expanded);
  if (!app) throw Failure{Failure::Kind::noAppInArchive};
  // The digest shows only that the file is the one the manifest names; the signature and the seal
  // tie it to the expected team and application.
  verifySignature(*app, requirementString(configuration), env.anchors,
                  configuration.requiredExecutables);
  const std::string version =
      verifySeal(*app, configuration.bundleIdentifier, configuration.teamIdentifier, env.anchors);
  checkNewer(version, runningVersion);
  checkAnnounced(*app, version, manifest.version);
  checkRequiredExecutables(configuration.requiredExecutables, *app);
  // The last point at which a cancellation is honoured; after the hand-over only a refused quit
  // stops the update.
  if (env.cancelled && env.cancelled()) throw Failure::cancelled();
  report(InstallStage::relaunching());

  SwapStart swap;
  try {
    // A pid of 0 in the environment means that this process is the one to be replaced.
    swap = handOff(*app, folder, env.bundle, configuration.swap, env.pid ? env.pid : ::getpid());
  } catch (const Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw Failure::install(e.what());
  }
  // Has to come before quit, while the windows are still there to be recorded; a refused quit
  // undoes it below.
  if (env.keepWindows) env.keepWindows();
  if (env.quit && !env.quit()) {
    // The application goes on: the waiting swap must not replace it at some
    // later quit the person never tied to this update.
    ::kill(swap.pid, SIGKILL);
    // Done after the kill, so that the staged copy is not taken away from a swap that is still
    // waiting to use it.
    fs::remove_all(swap.staged, error);
    if (env.cancelKeptWindows) env.cancelKeptWindows();
    throw Failure::install("the app didn't quit, so the update wasn't installed");
  }
}

}  // namespace renovo::AppUpdater
