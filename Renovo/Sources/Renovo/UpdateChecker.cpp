#include "Renovo/UpdateChecker.hpp"

#include "ParlorixPlatform/log/LogSink.hpp"
#include "Renovo/AppVersion.hpp"
#include "Renovo/HTTPGet.hpp"

namespace renovo {

namespace {

using parlorix::LogSink::Level;

// One line of the application's log under "updates". A reason may carry
// words of the update host or the download (a file name in the archive):
// a control character becomes a space, so no line is split or forged, and
// a reason is cut at 500 bytes.
void log(Level level, std::string text) {
  if (text.size() > 500) text.resize(500);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  parlorix::LogSink::write(level, "updates", text);
}

}  // namespace

HTTPError::HTTPError(int status)
    : std::runtime_error("The update server returned status " + std::to_string(status) + "."),
      status_(status) {}

UpdateChecker::UpdateChecker(UpdaterConfiguration configuration, Fetch fetch,
                             std::string currentVersion, SystemVersion systemVersion)
    : configuration_(std::move(configuration)),
      fetch_(std::move(fetch)),
      currentVersion_(std::move(currentVersion)),
      systemVersion_(systemVersion) {
  // The running application by default; the application and tests may
  // replace any of it.
  installEnvironment = AppUpdater::InstallEnvironment::forRunningApplication(mainBundlePath());
  build = installEnvironment.build;
}

bool UpdateChecker::automaticallyChecks() const {
  if (!configuration_.defaults) return true;
  return configuration_.defaults->boolean(configuration_.automaticChecksKey).value_or(true);
}

void UpdateChecker::setAutomaticallyChecks(bool on) {
  changing();
  if (configuration_.defaults)
    configuration_.defaults->setBoolean(configuration_.automaticChecksKey, on);
}

std::optional<TimePoint> UpdateChecker::lastCheck() const {
  return configuration_.storedLastCheck();
}

void UpdateChecker::setLastCheck(std::optional<TimePoint> time) {
  if (!configuration_.defaults) return;
  double seconds = time ? std::chrono::duration<double>(time->time_since_epoch()).count() : 0;
  configuration_.defaults->setNumber(configuration_.lastCheckKey, seconds);
}

std::optional<UpdateManifest> UpdateChecker::availableUpdate() const {
  if (auto* a = std::get_if<Available>(&state_)) return a->manifest;
  return std::nullopt;
}

std::optional<std::string> UpdateChecker::availableVersion() const {
  if (auto m = availableUpdate()) return m->version;
  return std::nullopt;
}

std::optional<UpdateManifest> UpdateChecker::pendingUpdate() const {
  auto m = availableUpdate();
  if (m && dismissedVersion_ && *dismissedVersion_ == m->version) return std::nullopt;
  return m;
}

std::optional<std::string> UpdateChecker::ineligibilityReason() const {
  return AppUpdater::ineligibilityReason(configuration_.appName, installEnvironment.bundle,
                                         installEnvironment.sandboxed);
}

void UpdateChecker::dismissCurrent() {
  auto m = availableUpdate();
  if (!m) return;
  changing();
  dismissedVersion_ = m->version;
}

bool UpdateChecker::canInstallInPlace(const UpdateManifest& manifest) const {
  return manifest.installableArchive() && !ineligibilityReason();
}

void UpdateChecker::setState(State state) {
  changing();
  state_ = std::move(state);
}

void UpdateChecker::setInstallStage(std::optional<InstallStage> stage) {
  changing();
  installStage_ = std::move(stage);
}

bool UpdateChecker::isDue(TimePoint now) const {
  if (!automaticallyChecks() || isInstalling()) return false;
  auto last = lastCheck();
  return !last ||
         std::chrono::duration<double>(now - *last).count() >= configuration_.checkInterval;
}

void UpdateChecker::checkIfDue(TimePoint now) {
  if (!isDue(now)) return;
  if (auto fetch = beginCheck(now, Check::automatic)) finishCheck(now, (*fetch)());
}

void UpdateChecker::check(TimePoint now) {
  if (auto fetch = beginCheck(now)) finishCheck(now, (*fetch)());
}

std::optional<UpdateChecker::PendingFetch> UpdateChecker::beginCheck(TimePoint now, Check kind) {
  if (isInstalling()) return std::nullopt;
  runningCheck_ = kind;
  setState(Checking{});
  // Everything the fetch needs is copied now, so that it may run on another
  // thread while the checker goes on here.
  std::string url = configuration_.manifestURL;
  // A build made without an update host has nothing to ask; saying so is
  // clearer than whatever a request to an empty address would fail with.
  if (url.empty())
    return [] { return FetchOutcome(Failed{"No update source is configured for this build."}); };
  if (fetch_) {
    return [fetch = fetch_, url]() -> FetchOutcome {
      try {
        return fetch(url);
      } catch (const std::exception& e) {
        return Failed{e.what()};
      }
    };
  }
  auto userAgent = configuration_.userAgentValue(UpdateUserAgent::Purpose::check, currentVersion_,
                                                 build, currentSystemVersion(), now);
  return [url, userAgent]() -> FetchOutcome {
    try {
      return defaultFetch(url, userAgent);
    } catch (const std::exception& e) {
      return Failed{e.what()};
    }
  };
}

void UpdateChecker::finishCheck(TimePoint now, FetchOutcome outcome) {
  settleCheck(now, std::move(outcome));
  if (auto* failed = std::get_if<Failed>(&state_))
    log(Level::warning, std::string(runningCheck_ == Check::automatic ? "The automatic update check"
                                                                      : "The update check") +
                            " failed: " + failed->text);
  else if (auto* available = std::get_if<Available>(&state_))
    log(Level::info, "Version " + available->manifest.version + " is available (this is " +
                         currentVersion_ + ").");
}

void UpdateChecker::settleCheck(TimePoint now, FetchOutcome outcome) {
  if (auto* failed = std::get_if<Failed>(&outcome)) return setState(std::move(*failed));
  UpdateManifest manifest;
  try {
    manifest = UpdateManifest::decode(std::get<std::string>(outcome));
  } catch (const ManifestDecodingError& e) {
    setState(Failed{e.what()});
    return;
  }
  // A readable feed counts as a check even when its version is not.
  setLastCheck(now);
  auto published = AppVersion::parse(manifest.version);
  if (!published) return setState(Failed{"Unreadable version in the update manifest."});
  auto running = AppVersion::parse(currentVersion_);
  if (!running) return setState(Failed{"Unreadable version in this build."});
  bool meetsMinimum = true;
  if (manifest.minimumSystemVersion)
    if (auto minimum = AppVersion::parse(*manifest.minimumSystemVersion))
      if (auto system = AppVersion::parse(systemVersion_.text()))
        meetsMinimum = !(*system < *minimum);
  if (*running < *published && meetsMinimum)
    setState(Available{std::move(manifest)});
  else
    setState(UpToDate{});
}

std::optional<Failure> UpdateChecker::installAvailableUpdate() {
  auto run = beginInstall([this](const InstallStage& stage) { setInstallStage(stage); });
  if (!run) return std::nullopt;
  std::optional<Failure> result = (*run)();
  finishInstall(result);
  return result;
}

std::optional<UpdateChecker::PendingInstall> UpdateChecker::beginInstall(
    std::function<void(const InstallStage&)> report,
    std::optional<AppUpdater::InstallEnvironment> environment) {
  auto manifest = availableUpdate();
  if (!manifest || isInstalling()) return std::nullopt;
  changing();
  installFailure_.reset();
  setInstallStage(InstallStage::downloading(0, manifest->archiveSize));
  AppUpdater::InstallEnvironment env = environment ? std::move(*environment) : installEnvironment;
  env.report = std::move(report);
  auto cancelled = cancelFlag_;
  *cancelled = false;
  env.cancelled = [cancelled] { return cancelled->load(); };
  // The line is written where the install ends, on its own thread: after a
  // successful hand-off the application quits before anything comes back.
  return [installer = installer, manifest = *manifest, configuration = configuration_,
          version = currentVersion_, env = std::move(env)] {
    std::optional<Failure> result = installer(manifest, configuration, version, env);
    if (!result)
      log(Level::info, "Version " + manifest.version + " is installed; " + configuration.appName +
                           " starts again as it.");
    else if (result->kind() == Failure::Kind::cancelled)
      log(Level::info, "The update to version " + manifest.version + " was cancelled.");
    else
      log(Level::warning, "The update to version " + manifest.version +
                              " failed: " + result->errorDescription().value_or(""));
    return result;
  };
}

void UpdateChecker::finishInstall(const std::optional<Failure>& result) {
  setInstallStage(std::nullopt);
  changing();
  if (result && result->kind() != Failure::Kind::cancelled)
    installFailure_ = result->errorDescription();
  else
    installFailure_.reset();
}

void UpdateChecker::reportStage(const InstallStage& stage) {
  if (isInstalling()) setInstallStage(stage);
}

void UpdateChecker::cancelInstall() {
  *cancelFlag_ = true;
}

std::string UpdateChecker::defaultFetch(const std::string& url,
                                        const std::optional<std::string>& userAgent) {
  HTTPGet get;
  get.url = url;
  get.userAgent = userAgent;
  get.ignoreCaches = true;
  get.idleTimeout = std::chrono::seconds(15);
  get.maxBodyBytes = 1 << 20;
  FetchResult result = fetchWhole(std::move(get));
  if (result.status && (*result.status < 200 || *result.status > 299))
    throw HTTPError(*result.status);
  return std::move(result.body);
}

std::optional<Failure> UpdateChecker::installWithOutcome(
    const UpdateManifest& manifest, const UpdaterConfiguration& configuration,
    const std::string& runningVersion, const AppUpdater::InstallEnvironment& env) {
  try {
    AppUpdater::installUpdate(manifest, configuration, runningVersion, env);
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure;
  }
}

}  // namespace renovo
