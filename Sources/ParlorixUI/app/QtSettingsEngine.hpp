// The Settings window's engine port over the real engine: every call runs on
// the engine's strand and its answer comes back on the interface thread.
#pragma once

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/SettingsPorts.hpp"

namespace parlorix {

// Each asynchronous method takes its callback last: Done for a value that was read, Finished for a
// change. Callbacks are dropped once the port is destroyed, so its owner must keep it while
// answers matter.
class QtSettingsEnginePort final : public SettingsEnginePort {
 public:
  explicit QtSettingsEnginePort(std::shared_ptr<Engine> engine);

  void privacyDefaults(Done<PrivacyDefaults> done) override;
  void personChats(std::string account, Done<std::vector<Engine::PersonChat>> done) override;
  void personContacts(std::string account, Done<std::vector<Engine::PersonContact>> done) override;
  void idleLimit(Done<IdleLimit> done) override;
  void mediaTextSettings(Done<MediaTextSettings> done) override;
  // Answers at once on the calling thread; the other requests answer later through a callback.
  bool canReadMedia() const override;
  void setPrivacyDefaults(PrivacyDefaults defaults, Finished done) override;
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) override;
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) override;
  void setIdleLimit(IdleLimit limit, Finished done) override;
  void setMediaTextSettings(MediaTextSettings settings, Finished done) override;
  void unlink(std::string account, Finished done) override;
  void deleteAccount(std::string account, Finished done) override;
  void reconnect(std::string account, Finished done) override;

 private:
  // Shared ownership keeps the engine alive for at least as long as this port.
  std::shared_ptr<Engine> engine_;
  // Must stay above main_, which the constructor fills from it.
  MainThread thread_;
  MainQueue main_;
};

}  // namespace parlorix
