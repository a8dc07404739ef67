// What the Settings window asks of the engine's person side, of the wake
// control and of the self-updater. Every `done` runs later on the interface
// thread, never inside the call that took it; a failed read or change hands
// over its failure, and the value is then empty.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Handles.hpp"

namespace parlorix {

class SettingsEnginePort {
 public:
  virtual ~SettingsEnginePort() = default;
  template <typename T>
  using Done = std::function<void(T, std::exception_ptr)>;
  using Finished = std::function<void(std::exception_ptr)>;

  virtual void privacyDefaults(Done<PrivacyDefaults> done) = 0;
  virtual void personChats(std::string account, Done<std::vector<Engine::PersonChat>> done) = 0;
  virtual void personContacts(std::string account,
                              Done<std::vector<Engine::PersonContact>> done) = 0;
  virtual void idleLimit(Done<IdleLimit> done) = 0;
  virtual void mediaTextSettings(Done<MediaTextSettings> done) = 0;
  // Whether the engine was built with a media reader; needs no waiting.
  virtual bool canReadMedia() const = 0;

  virtual void setPrivacyDefaults(PrivacyDefaults defaults, Finished done) = 0;
  virtual void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) = 0;
  virtual void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) = 0;
  virtual void setIdleLimit(IdleLimit limit, Finished done) = 0;
  virtual void setMediaTextSettings(MediaTextSettings settings, Finished done) = 0;
  virtual void unlink(std::string account, Finished done) = 0;
  virtual void deleteAccount(std::string account, Finished done) = 0;
  virtual void reconnect(std::string account, Finished done) = 0;
};

// The wake control as the Advanced page sees it.
struct WakeState {
  enum class Kind { unavailable, off, needsApproval, on };
  Kind kind = Kind::off;
  // Why wakes are unavailable; empty otherwise.
  std::string reason;
  friend bool operator==(const WakeState&, const WakeState&) = default;
};

class WakePort {
 public:
  virtual ~WakePort() = default;
  virtual WakeState state() const = 0;
  // The wake times the wake helper holds, as last acknowledged.
  virtual std::vector<Date> wakes() const = 0;
  virtual void refreshStatus() = 0;
  // Stores the wish and registers or clears the helper.
  virtual void setEnabled(bool enabled) = 0;
  // Allows the helper while it waits for approval: here an administrator
  // masked its units, and registering again unblocks them.
  virtual void openLoginItems() = 0;
  // Called after the state or the wakes changed; set once by the window.
  virtual void setOnChange(std::function<void()> onChange) = 0;
};

// The self-updater as the Settings window uses it: the automatic-check
// switch, the version on offer and the manual check. The update controller
// implements it.
class SettingsUpdatesPort {
 public:
  virtual ~SettingsUpdatesPort() = default;
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool on) = 0;
  virtual std::optional<std::string> offered() const = 0;
  virtual void checkNow() = 0;
  // Whether this running copy is an installed application that updates
  // itself.
  virtual bool applicable() const = 0;
  // Who signs the updates: the holder of the application's code signature.
  virtual std::string signer() const = 0;
};

}  // namespace parlorix
