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

bool isSandboxed() {
  return std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr || std::getenv("FLATPAK_ID") != nullptr;
}

std::optional<std::string> ineligibilityReason(const std::string& appName, const fs::path& bundle,
                                               bool sandboxed) {
  fs::path folder = bundle.parent_path();
  std::string folderName = folder.filename().string();
  if (sandboxed) {
    const char* home = std::getenv("HOME");
    if (!home || !bundle.string().starts_with(home))
      return "This build of " + appName + " is sandboxed, so it cannot replace itself in " +
             folderName + ".";
  }
  if (RunLocation::isUnsuitable(bundle))
    return "Install " + appName + " in ~/.local/opt (./scripts/install) to update it in place.";
  if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
  return appName + " can't write to " + folderName + ", so it can't replace itself.";
}

bool canUpdateInPlace(const std::string& appName, const fs::path& bundle) {
  return !ineligibilityReason(appName, bundle, isSandboxed());
}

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
      return "OSStatus " + std::to_string(status);
  }
}

namespace {

// Removes a path with all it holds when the scope ends, ignoring errors.
struct RemovedOnExit {
  fs::path path;
  ~RemovedOnExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The status of one signed executable of a folder against a requirement.
std::optional<Failure> checkExecutable(const fs::path& executable,
                                       const platform::CodeRequirement& requirement,
                                       const platform::CodeVerifier& verifier) {
  std::error_code error;
  if (!fs::is_regular_file(executable, error))
    return Failure::signature("the bundle couldn't be read (OSStatus " +
                              std::to_string(CodeStatus::unsigned_) + ")");
  auto image = platform::sha256OfFile(executable);
  if (!image)
    return Failure::signature("the bundle couldn't be read (OSStatus " +
                              std::to_string(CodeStatus::badObjectFormat) + ")");
  platform::GuestCode code{platform::ProcessToken{}, executable, *image};
  std::int32_t status = verifier.check(code, requirement);
  if (status == CodeStatus::ok) return std::nullopt;
  return Failure::signature(describe(status));
}

}  // namespace

std::optional<Failure> verifySignature(const fs::path& bundle, const std::string& requirementText,
                                       const std::vector<platform::PublicKey>& anchors,
                                       const std::vector<std::string>& requiredExecutables) {
  platform::CodeRequirement requirement;
  try {
    requirement = platform::CodeRequirement::compile(requirementText);
  } catch (const platform::CodeIdentityError& e) {
    return Failure::signature("the requirement couldn't be compiled (OSStatus " +
                              std::to_string(e.status()) + ")");
  }
  platform::CodeVerifier verifier(anchors);
  if (auto failure = checkExecutable(bundleExecutable(bundle), requirement, verifier))
    return failure;
  // Each executable the folder must hold is signed on its own, under its own
  // identifier; it must come from the same trusted signer and team.
  platform::CodeRequirement sameSigner{std::nullopt, requirement.team, requirement.anchored};
  for (const auto& path : requiredExecutables) {
    fs::path executable = bundle / path;
    std::error_code error;
    if (!fs::is_regular_file(executable, error)) continue;  // the contents check names it
    if (auto failure = checkExecutable(executable, sameSigner, verifier)) return failure;
  }
  return std::nullopt;
}

std::optional<std::string> shortVersion(const fs::path& bundle) {
  auto info = BundleInfo::read(bundle);
  return info ? info->text("CFBundleShortVersionString") : std::nullopt;
}

std::optional<Failure> verifySeal(const fs::path& bundle, const std::string& identifier,
                                  const std::string& team,
                                  const std::vector<platform::PublicKey>& anchors,
                                  std::string& version) {
  try {
    const auto seal = platform::ApplicationSeal::verify(bundle, anchors);
    if (seal.identifier != identifier || seal.team() != team)
      return Failure::signature(describe(CodeStatus::requirementFailed));
    version = seal.version;
    return std::nullopt;
  } catch (const platform::CodeIdentityError& e) {
    std::string text = describe(e.status());
    if (e.status() == CodeStatus::resourceModified) text += " (" + e.detail() + ")";
    return Failure::signature(text);
  } catch (const std::exception& e) {
    return Failure::signature(describe(CodeStatus::badObjectFormat) + " (" + e.what() + ")");
  }
}

std::optional<Failure> checkNewer(const std::string& sealedVersion,
                                  const std::string& runningVersion) {
  auto version = AppVersion::parse(sealedVersion);
  if (!version) return Failure::signature("the download has no readable version");
  auto running = AppVersion::parse(runningVersion);
  // A running copy whose version does not read cannot tell a replay apart;
  // it takes no update rather than any.
  if (!running) return Failure::signature("the running copy's version " + runningVersion +
                                          " cannot be compared");
  if (*running < *version) return std::nullopt;
  return Failure::notNewer(sealedVersion);
}

std::optional<Failure> checkAnnounced(const fs::path& candidate, const std::string& sealedVersion,
                                      const std::string& announced) {
  auto version = AppVersion::parse(sealedVersion);
  if (!version) return Failure::signature("the download has no readable version");
  auto expected = AppVersion::parse(announced);
  if (!expected || *expected != *version)
    return Failure::signature("the download is version " + sealedVersion + ", not the " +
                              announced + " offered");
  // The Info is sealed too, so this differs only in a folder its own maker
  // sealed inconsistently; the version shown and compared later must agree.
  if (shortVersion(candidate) != sealedVersion)
    return Failure::signature("its Info does not name the sealed version " + sealedVersion);
  return std::nullopt;
}

std::optional<Failure> checkRequiredExecutables(const std::vector<std::string>& paths,
                                                const fs::path& candidate) {
  for (const auto& path : paths) {
    fs::path file = candidate / path;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(file.c_str(), X_OK) != 0)
      return Failure::install("the download has no " + path);
  }
  return std::nullopt;
}

std::string sha256(std::span<const std::uint8_t> bytes) {
  return platform::hex(platform::sha256(bytes));
}

std::optional<std::string> sha256OfFile(const fs::path& file) {
  auto digest = platform::sha256OfFile(file);
  if (!digest) return std::nullopt;
  return platform::hex(*digest);
}

bool digestMatches(const std::string& actual, std::string_view expected) {
  std::string wanted(trimmed(expected));
  for (char& c : wanted)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return wanted.size() == 64 && wanted == actual;
}

bool hashMatches(std::span<const std::uint8_t> bytes, std::string_view expected) {
  return digestMatches(sha256(bytes), expected);
}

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

void download(const std::string& url, std::optional<std::int64_t> expecting,
              const fs::path& destination, const std::optional<std::string>& userAgent,
              const std::function<void(const InstallStage&)>& report,
              const std::function<bool()>& cancelled, std::uint64_t unannouncedLimit) {
  if (report) report(InstallStage::downloading(0, expecting));
  fs::path partial = destination;
  partial += ".partial-" + hublet::randomUUID(hublet::LetterCase::upper);
  RemovedOnExit remover{partial};

  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  if (!out) throw Failure::install("the download couldn't be written");
  DownloadProgress progress([&](std::int64_t w, std::optional<std::int64_t> t) {
    if (report) report(InstallStage::downloading(w, t));
  });
  // A server that sends more than twice the announced size (or more than
  // 512 MiB when no size is announced) is cut off; the size check then
  // fails.
  constexpr std::uint64_t ceiling = std::uint64_t(4) << 30;
  std::uint64_t limit = unannouncedLimit;
  if (expecting && *expecting >= 0)
    limit = std::min<std::uint64_t>(ceiling, static_cast<std::uint64_t>(*expecting) * 2 + 65536);
  HTTPGet get;
  get.url = url;
  get.userAgent = userAgent;
  get.idleTimeout = std::chrono::seconds(60);
  get.maxBodyBytes = limit;
  get.cancelled = cancelled;
  get.sink = [&](std::span<const std::uint8_t> chunk) {
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
    if (!out) throw Failure::install("the download couldn't be written");
  };
  get.progress = [&](std::int64_t w, std::int64_t t) { progress(w, t); };
  HTTPGet::Result result;
  try {
    result = get.run();
  } catch (const TransferCancelled&) {
    throw Failure::cancelled();
  } catch (const TransferError& e) {
    if (std::string_view(e.what()) == "The server sent more than expected.") {
      if (expecting)
        throw Failure::download("expected " + exactByteCount(*expecting) +
                                ", received more than " +
                                exactByteCount(static_cast<std::int64_t>(limit)));
      throw Failure::download("the update announced no size and is larger than " +
                              exactByteCount(static_cast<std::int64_t>(limit)));
    }
    throw;
  }
  out.close();
  if (!out) throw Failure::install("the download couldn't be written");
  if (result.status && *result.status != 200)
    throw Failure::download("the server returned " + std::to_string(*result.status));
  std::error_code error;
  auto size = fs::file_size(partial, error);
  if (!error && expecting && static_cast<std::int64_t>(size) != *expecting)
    throw Failure::download("expected " + exactByteCount(*expecting) + ", received " +
                            exactByteCount(static_cast<std::int64_t>(size)));
  fs::remove_all(destination, error);
  fs::rename(partial, destination, error);
  if (error) throw Failure::install(error.message());
}

std::optional<Failure> installUpdate(const UpdateManifest& manifest,
                                     const UpdaterConfiguration& configuration,
                                     const std::string& runningVersion,
                                     const InstallEnvironment& env) {
  auto report = [&](const InstallStage& stage) {
    if (env.report) env.report(stage);
  };
  if (auto reason = ineligibilityReason(configuration.appName, env.bundle, env.sandboxed))
    return Failure::notEligible(*reason);
  auto archive = manifest.installableArchive();
  if (!archive)
    return Failure::notEligible("This update doesn't publish an archive the app can install.");
  if (auto helper = configuration.swap.helperURL(env.bundle))
    if (::access(helper->c_str(), X_OK) != 0)
      return Failure::notEligible("The updater helper is missing from this build.");

  fs::path folder =
      env.bundle.parent_path() / (std::string(stagingPrefix) + "download-" + hublet::randomUUID(hublet::LetterCase::upper));
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Failure::install(error.message());
  RemovedOnExit remover{folder};

  fs::path file = folder / "update.zip";
  auto userAgent = configuration.userAgentValue(UpdateUserAgent::Purpose::download, runningVersion,
                                                env.build, env.systemVersion, env.now);
  try {
    download(archive->first, manifest.archiveSize, file, userAgent, report, env.cancelled);
  } catch (const Failure& f) {
    return f;
  } catch (const std::exception& e) {
    return Failure::download(e.what());
  }
  report(InstallStage::verifying());

  // The digest is read from the file in pieces, so a large archive is never
  // held in memory.
  auto digest = sha256OfFile(file);
  if (!digest) return Failure::install("the downloaded archive couldn't be read back");
  if (!digestMatches(*digest, archive->second)) return Failure{Failure::Kind::hashMismatch};
  fs::path expanded = folder / "expanded";
  if (!expand(file, expanded)) return Failure{Failure::Kind::unreadableArchive};
  auto app = findApp(expanded);
  if (!app) return Failure{Failure::Kind::noAppInArchive};
  if (auto f = verifySignature(*app, requirementString(configuration), env.anchors,
                               configuration.requiredExecutables))
    return f;
  std::string version;
  if (auto f = verifySeal(*app, configuration.bundleIdentifier, configuration.teamIdentifier,
                          env.anchors, version))
    return f;
  if (auto f = checkNewer(version, runningVersion)) return f;
  if (auto f = checkAnnounced(*app, version, manifest.version)) return f;
  if (auto f = checkRequiredExecutables(configuration.requiredExecutables, *app)) return f;
  if (env.cancelled && env.cancelled()) return Failure::cancelled();
  report(InstallStage::relaunching());

  SwapStart swap;
  try {
    swap = handOff(*app, folder, env.bundle, configuration.swap, env.pid ? env.pid : ::getpid());
  } catch (const Failure& f) {
    return f;
  } catch (const std::exception& e) {
    return Failure::install(e.what());
  }
  if (env.keepWindows) env.keepWindows();
  if (env.quit && !env.quit()) {
    // The application goes on: the waiting swap must not replace it at some
    // later quit the person never tied to this update.
    ::kill(swap.pid, SIGKILL);
    fs::remove_all(swap.staged, error);
    if (env.cancelKeptWindows) env.cancelKeptWindows();
    return Failure::install("the app didn't quit, so the update wasn't installed");
  }
  return std::nullopt;
}

}  // namespace renovo::AppUpdater
