// The kit's one object with state: fetches the feed when a check is due or
// when the person asks, publishes the outcome, remembers a dismissed offer
// and runs at most one install at a time. It writes a line to the
// application's log when an update is found, installed or fails, and when a
// check fails. Lives on the interface thread;
// a check and an install block the calling thread (the interface runs them
// off its event loop and hands the outcome back).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Renovo/AppUpdater.hpp"
#include "Renovo/InstallStage.hpp"
#include "Renovo/UpdateManifest.hpp"
#include "Renovo/UpdaterConfiguration.hpp"

namespace renovo {

// A feed answered with a status outside 200 to 299.
class HTTPError : public std::runtime_error {
 public:
  explicit HTTPError(int status);
  int status() const { return status_; }

 private:
  int status_;
};

class UpdateChecker {
 public:
  struct Available {
    UpdateManifest manifest;
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  using State = std::variant<Available, Failed, Idle, Checking, UpToDate>;

  // Returns the feed's bytes; throws on failure (its what() is shown).
  using Fetch = std::function<std::string(const std::string& url)>;
  // Runs one install; the checker's environment with the report and the
  // cancellation filled in. The outcome is a value, as it is handed to the
  // interface thread: nothing once the quit is under way.
  using Installer = std::function<std::optional<Failure>(
      const UpdateManifest&, const UpdaterConfiguration&, const std::string& runningVersion,
      const AppUpdater::InstallEnvironment&)>;
  // AppUpdater::installUpdate with its Failure as the outcome.
  static std::optional<Failure> installWithOutcome(const UpdateManifest& manifest,
                                                   const UpdaterConfiguration& configuration,
                                                   const std::string& runningVersion,
                                                   const AppUpdater::InstallEnvironment& env);

  UpdateChecker(UpdaterConfiguration configuration, Fetch fetch, std::string currentVersion,
                SystemVersion systemVersion);

  // Told before each change of a published field (state, dismissal, install
  // stage and failure, the automatic-check switch).
  std::function<void()> willChange;
  // What an install works with; the application sets its bundle, quit and
  // windows hooks.
  AppUpdater::InstallEnvironment installEnvironment;
  Installer installer = installWithOutcome;
  // The system version at the moment of a check, for the User-Agent.
  std::function<SystemVersion()> currentSystemVersion = SystemVersion::current;
  std::optional<std::string> build;

  const State& state() const { return state_; }
  const std::optional<std::string>& dismissedVersion() const { return dismissedVersion_; }
  const UpdaterConfiguration& configuration() const { return configuration_; }
  const std::string& currentVersion() const { return currentVersion_; }
  const std::optional<InstallStage>& installStage() const { return installStage_; }
  const std::optional<std::string>& installFailure() const { return installFailure_; }

  bool automaticallyChecks() const;
  void setAutomaticallyChecks(bool on);
  std::optional<TimePoint> lastCheck() const;
  void setLastCheck(std::optional<TimePoint> time);

  std::optional<UpdateManifest> availableUpdate() const;
  std::optional<std::string> availableVersion() const;
  std::optional<UpdateManifest> pendingUpdate() const;
  bool isInstalling() const { return installStage_.has_value(); }
  std::optional<std::string> ineligibilityReason() const;

  void dismissCurrent();
  bool canInstallInPlace(const UpdateManifest& manifest) const;
  void checkIfDue(TimePoint now);
  // Whether checkIfDue would check now.
  bool isDue(TimePoint now) const;
  void check(TimePoint now);
  // Nothing when no update is available or an install runs; otherwise the
  // install's failure, or nothing once the quit is under way.
  std::optional<Failure> installAvailableUpdate();
  // Stops the running install, from any thread.
  void cancelInstall();

  // The same in two halves, for a caller that runs the network wait on
  // another thread: begin here, call the returned function anywhere (it
  // touches nothing of the checker), then finish here with its outcome.
  using FetchOutcome = std::variant<std::string, Failed>;
  using PendingFetch = std::function<FetchOutcome()>;
  // Whether the person asked for the check or it was due; the log says
  // which failed.
  enum class Check { requested, automatic };
  std::optional<PendingFetch> beginCheck(TimePoint now, Check kind = Check::requested);
  void finishCheck(TimePoint now, FetchOutcome outcome);
  // `report` is called on the installing thread; a caller on another
  // thread hands each stage back and sets it with reportStage. The install
  // runs with `environment` (its report and cancel replaced), or with
  // installEnvironment when none is given: a caller on another thread gives
  // hooks that reach the application's thread from there.
  using PendingInstall = std::function<std::optional<Failure>()>;
  std::optional<PendingInstall> beginInstall(
      std::function<void(const InstallStage&)> report,
      std::optional<AppUpdater::InstallEnvironment> environment = std::nullopt);
  void finishInstall(const std::optional<Failure>& result);
  void reportStage(const InstallStage& stage);

  // The built-in fetch: a GET that bypasses caches, 15 s idle limit, at most
  // 1 MiB. Throws HTTPError or TransferError.
  static std::string defaultFetch(const std::string& url,
                                  const std::optional<std::string>& userAgent = std::nullopt);

 private:
  void setState(State state);
  // finishCheck without its log line.
  void settleCheck(TimePoint now, FetchOutcome outcome);
  void setInstallStage(std::optional<InstallStage> stage);
  void changing() {
    if (willChange) willChange();
  }

  UpdaterConfiguration configuration_;
  Fetch fetch_;
  std::string currentVersion_;
  SystemVersion systemVersion_;
  State state_ = Idle{};
  Check runningCheck_ = Check::requested;
  std::optional<std::string> dismissedVersion_;
  std::optional<InstallStage> installStage_;
  std::optional<std::string> installFailure_;
  // Shared with the running install, which may outlive a call.
  std::shared_ptr<std::atomic<bool>> cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace renovo
