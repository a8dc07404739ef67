// The self-update kit as the application's update controller drives it:
// the kit's checker with this application's settings, its checks and
// installs run on a worker thread of its own, the alerts and offers of a
// manual check, and the progress window while an install runs.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixUI/app/JsonDefaults.hpp"
#include "ParlorixUI/model/UpdateController.hpp"
#include "Renovo/UpdateChecker.hpp"
#include "RenovoUI/UpdateController.hpp"
#include "RenovoUI/UpdatePresenter.hpp"
#include "RenovoUI/UpdateProgress.hpp"

namespace parlorix {

class MainThread;

// The kit's two settings in the application's settings file.
class KitDefaults final : public renovo::UserDefaults {
 public:
  explicit KitDefaults(JsonDefaults& defaults) : defaults_(defaults) {}
  std::optional<double> number(const std::string& key) const override {
    return defaults_.number(key);
  }
  std::optional<bool> boolean(const std::string& key) const override {
    return defaults_.boolean(key);
  }
  void setNumber(const std::string& key, double value) override { defaults_.setNumber(key, value); }
  void setBoolean(const std::string& key, bool value) override { defaults_.setBoolean(key, value); }

 private:
  JsonDefaults& defaults_;
};

namespace Updates {

// The update host this build was made with (PARLORIX_UPDATE_HOST); empty
// when it has none.
std::string host();
// The feed on a host: "/latest/appcast.json" there; empty without a host.
std::string manifestURL(std::string_view host);
// This application's settings of the kit, over the given settings store.
renovo::UpdaterConfiguration configuration(std::shared_ptr<renovo::UserDefaults> defaults,
                                           std::string_view host = Updates::host());
// Who holds the application's code signature (PARLORIX_SIGNER_NAME).
std::string signerName();

}  // namespace Updates

class SelfUpdater final : public UpdateCheckerPort {
 public:
  struct Parts {
    renovo::UpdaterConfiguration configuration;
    std::string currentVersion;
    renovo::SystemVersion systemVersion;
    // The running application's folder.
    std::filesystem::path bundle;
    std::function<renovo::TimePoint()> now = std::chrono::system_clock::now;
    // None: the kit's own HTTPS request.
    renovo::UpdateChecker::Fetch fetch;
    renovo::ui::UpdatePresenter::Ask ask = renovo::ui::UpdatePresenter::standardAsk;
    renovo::ui::UpdatePresenter::Open open = renovo::ui::UpdatePresenter::openInBrowser;
    std::string signer = Updates::signerName();
  };
  explicit SelfUpdater(Parts parts);
  ~SelfUpdater() override;

  // The owner sets the install's quit and windows hooks here.
  renovo::UpdateChecker& checker() { return checker_; }
  // Shown while an install runs; none otherwise.
  renovo::ui::UpdateProgressWindow* progressWindow() const { return progress_.get(); }

  bool automaticallyChecks() const override { return checker_.automaticallyChecks(); }
  void setAutomaticallyChecks(bool on) override { checker_.setAutomaticallyChecks(on); }
  std::optional<std::string> availableVersion() const override {
    return checker_.availableVersion();
  }
  std::optional<std::string> dismissedVersion() const override {
    return checker_.dismissedVersion();
  }
  void checkIfDue(Date now, std::function<void()> done) override;
  void check(Date now, std::function<void()> done) override;
  void presentAlert() override { presenter_.present(); }
  void sweepStaleStaging(const std::vector<std::string>& prefixes, double olderThan,
                         Date now) override;
  std::string signer() const override { return signer_; }

 private:
  void startInstall(std::function<void(const std::optional<renovo::Failure>&)> finished);
  void showStage();
  void closeProgress();
  // Hands `done` to a later turn of the interface thread.
  std::function<void()> later(std::function<void()> done);

  std::filesystem::path bundle_;
  std::string signer_;
  // The way back to the interface thread, and the one thread of the checks
  // and installs: joined once the controller is gone and the install was
  // told to stop, so that nothing of them outlives this object.
  std::unique_ptr<MainThread> thread_;
  boost::asio::thread_pool work_{1};
  renovo::UpdateChecker checker_;
  renovo::ui::UpdateController controller_;
  renovo::ui::UpdatePresenter presenter_;
  std::unique_ptr<renovo::ui::UpdateProgressWindow> progress_;
};

}  // namespace parlorix
