// The wake control as the settings window's Advanced page uses it: the
// application's one wake controller, read in the page's own terms.
#pragma once

#include "ParlorixUI/model/SettingsPorts.hpp"
#include "ParlorixUI/model/WakeController.hpp"

namespace parlorix {

class WakeSetting final : public WakePort {
 public:
  explicit WakeSetting(WakeController& wake);
  ~WakeSetting() override;
  WakeSetting(const WakeSetting&) = delete;
  WakeSetting& operator=(const WakeSetting&) = delete;

  WakeState state() const override;
  std::vector<Date> wakes() const override;
  void refreshStatus() override;
  void setEnabled(bool enabled) override;
  // Waiting for approval here means an administrator masked the helper's
  // units; allowing it is registering again, whose authorisation unmasks
  // them.
  void openLoginItems() override;
  void setOnChange(std::function<void()> onChange) override;

 private:
  WakeController& wake_;
};

}  // namespace parlorix
