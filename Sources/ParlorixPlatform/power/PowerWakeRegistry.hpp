// The real power-wake list: a registry file that only root writes, holding the
// future wakes of every owner, with the earliest of them programmed into the
// RTC wake alarm. Each change rewrites the registry atomically under a lock
// file and reprograms the alarm; when the alarm cannot be programmed the
// registry is put back as it was, so a later request retries the change.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "ParlorixPlatform/power/PowerWakes.hpp"

namespace parlorix::platform {

class PowerWakeRegistry : public PowerWakes {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr const char* defaultRegistry = "/var/lib/parlorix-wake/wakes.json";
  static constexpr const char* defaultAlarm = "/sys/class/rtc/rtc0/wakealarm";

  PowerWakeRegistry(std::filesystem::path registry, std::filesystem::path alarm,
                    Clock clock = std::chrono::system_clock::now);

  std::vector<ScheduledWake> list() override;
  bool schedule(double time, const std::string& owner, std::uint32_t uid) override;
  bool cancel(double time, const std::string& owner, std::uint32_t uid) override;

 private:
  double now() const;
  bool change(const std::function<bool(std::vector<ScheduledWake>&)>& edit);

  std::filesystem::path registry_;
  std::filesystem::path alarm_;
  Clock clock_;
};

}  // namespace parlorix::platform
