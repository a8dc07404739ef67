// The application's side of self-updating: whether this running copy
// updates itself, the automatic checks (at start, then every hour; the
// checker itself checks at most once a day), the manual check and the
// version on offer. The self-updater implements UpdateCheckerPort.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Ports.hpp"
#include "ParlorixUI/model/ProblemText.hpp"
#include "ParlorixUI/model/SettingsPorts.hpp"

namespace parlorix {

// The self-updater's checker as the controller drives it. Every `done` runs
// later on the interface thread.
class UpdateCheckerPort {
 public:
  virtual ~UpdateCheckerPort() = default;
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool on) = 0;
  // The offered version while the checker's state is "available".
  virtual std::optional<std::string> availableVersion() const = 0;
  virtual std::optional<std::string> dismissedVersion() const = 0;
  // Checks only when automatic checks are on, no install runs and the last
  // check is old enough.
  virtual void checkIfDue(Date now, std::function<void()> done) = 0;
  virtual void check(Date now, std::function<void()> done) = 0;
  // Tells the person the checker's state: up to date, failed, or the offer.
  virtual void presentAlert() = 0;
  // Removes the items beside the installed application whose names begin
  // with a prefix and that were made more than `olderThan` seconds before
  // `now`; failures are ignored.
  virtual void sweepStaleStaging(const std::vector<std::string>& prefixes, double olderThan,
                                 Date now) = 0;
  virtual std::string signer() const = 0;
};

namespace Updates {

inline constexpr std::string_view bundleIdentifier = "com.parlorix.app";
inline constexpr std::string_view bridgePath = "Contents/Helpers/parlorix";
inline constexpr std::string_view stagingPrefix = ".renovo-";
inline constexpr std::string_view automaticChecksKey = "Renovo.automaticChecks";
inline constexpr std::string_view lastCheckKey = "Renovo.lastCheck";
inline constexpr double checkInterval = 86400;
inline constexpr double dueLookInterval = 3600;

// An installed copy: its folder ends in ".app" and carries the
// application's identifier exactly.
bool applicable(std::string_view bundlePath, const std::optional<std::string>& identifier);

}  // namespace Updates

class UpdateController final : public UpdatesPort, public SettingsUpdatesPort {
 public:
  struct Ports {
    UpdateCheckerPort& checker;
    Timers& timers;
    Alerts& alerts;
    Clock clock;
    bool applicable = false;
  };
  explicit UpdateController(Ports ports);
  ~UpdateController() override;

  // UpdatesPort
  void checkNow() override;
  std::optional<std::string> offered() const override;
  void setBlocker(std::function<std::optional<std::string>()> blocker) override;
  void setOnChange(std::function<void()> onChange) override;
  void launched() override;

  // SettingsUpdatesPort
  bool automaticallyChecks() const override { return ports_.checker.automaticallyChecks(); }
  void setAutomaticallyChecks(bool on) override { ports_.checker.setAutomaticallyChecks(on); }
  bool applicable() const override { return ports_.applicable; }
  std::string signer() const override { return ports_.checker.signer(); }

  bool hasTimer() const { return timer_ != nullptr; }

 private:
  void checkIfDue();
  void scheduleLook();

  Ports ports_;
  std::function<std::optional<std::string>()> blocker_ = [] {
    return std::optional<std::string>();
  };
  std::function<void()> onChange_ = [] {};
  std::unique_ptr<TimerHandle> timer_;
  std::unique_ptr<TimerHandle> fired_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlorix
