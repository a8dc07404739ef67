/*
 * Serves the Settings window by turning each request into a small function on the engine and
 * handing it to EngineCalls, with read for values and change for settings and account actions.
 * Arguments are moved or copied into that function, because it runs later on the engine's strand,
 * when the caller's variables may be gone. The answer returns through main_ to the callback.
 * canReadMedia is the exception: it asks the engine directly and returns at once.
 */
#include "ParlorixUI/app/QtSettingsEngine.hpp"

#include "ParlorixUI/app/EngineCalls.hpp"

namespace parlorix {

namespace asio = boost::asio;

// queue() needs a finished thread_, which the member order in the class provides.
QtSettingsEnginePort::QtSettingsEnginePort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

// The lambda is no coroutine itself: it returns the engine's own awaitable, which EngineCalls then
// runs.
void QtSettingsEnginePort::privacyDefaults(Done<PrivacyDefaults> done) {
  EngineCalls::read<PrivacyDefaults>(
      engine_, main_, [](Engine& e) { return e.privacyDefaults(); }, std::move(done));
}

// The account travels as plain text and becomes an Account only when the lambda runs.
void QtSettingsEnginePort::personChats(std::string account,
                                       Done<std::vector<Engine::PersonChat>> done) {
  EngineCalls::read<std::vector<Engine::PersonChat>>(
      engine_, main_,
      [account = std::move(account)](Engine& e) { return e.personChats(Account(account)); },
      std::move(done));
}

void QtSettingsEnginePort::personContacts(std::string account,
                                          Done<std::vector<Engine::PersonContact>> done) {
  EngineCalls::read<std::vector<Engine::PersonContact>>(
      engine_, main_,
      [account = std::move(account)](Engine& e) { return e.personContacts(Account(account)); },
      std::move(done));
}

// The engine returns this value directly, without an awaitable, so a one-line coroutine wraps it
// to fit read().
void QtSettingsEnginePort::idleLimit(Done<IdleLimit> done) {
  EngineCalls::read<IdleLimit>(
      engine_, main_,
      [](Engine& e) -> asio::awaitable<IdleLimit> { co_return e.currentIdleLimit(); },
      std::move(done));
}

void QtSettingsEnginePort::mediaTextSettings(Done<MediaTextSettings> done) {
  EngineCalls::read<MediaTextSettings>(
      engine_, main_,
      [](Engine& e) -> asio::awaitable<MediaTextSettings> {
        co_return e.currentMediaTextSettings();
      },
      std::move(done));
}

// Runs on the caller's thread without going through the strand, which holds only as long as the
// value never changes after construction.
bool QtSettingsEnginePort::canReadMedia() const {
  // Fixed when the engine is made.
  return engine_->canReadMedia();
}

// The lambda keeps its own copy of the defaults, so the caller may change or drop its object as
// soon as this returns.
void QtSettingsEnginePort::setPrivacyDefaults(PrivacyDefaults defaults, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [defaults = std::move(defaults)](Engine& e) { return e.setPrivacyDefaults(defaults); },
      std::move(done));
}

// A missing reach is passed on as nullopt and not replaced by a default here.
void QtSettingsEnginePort::setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [chat = std::move(chat), reach](Engine& e) { return e.setChatReach(chat, reach); },
      std::move(done));
}

// The key names a person here, not a chat, though both use the ChatKey type; mixing up the two
// calls would still compile for the key.
void QtSettingsEnginePort::setPersonReach(ChatKey person, std::optional<PersonReach> reach,
                                          Finished done) {
  EngineCalls::change(
      engine_, main_,
      [person = std::move(person), reach](Engine& e) { return e.setPersonReach(person, reach); },
      std::move(done));
}

void QtSettingsEnginePort::setIdleLimit(IdleLimit limit, Finished done) {
  EngineCalls::change(
      engine_, main_, [limit](Engine& e) { return e.setIdleLimit(limit); }, std::move(done));
}

void QtSettingsEnginePort::setMediaTextSettings(MediaTextSettings settings, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [settings = std::move(settings)](Engine& e) { return e.setMediaTextSettings(settings); },
      std::move(done));
}

// Unlinking and deleting are separate engine calls; neither triggers the other in this class.
void QtSettingsEnginePort::unlink(std::string account, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [account = std::move(account)](Engine& e) { return e.unlink(Account(account)); },
      std::move(done));
}

// Asks for no confirmation, so the caller has to get one before calling if it wants it.
void QtSettingsEnginePort::deleteAccount(std::string account, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [account = std::move(account)](Engine& e) { return e.deleteAccount(Account(account)); },
      std::move(done));
}

void QtSettingsEnginePort::reconnect(std::string account, Finished done) {
  EngineCalls::change(
      engine_, main_,
      [account = std::move(account)](Engine& e) { return e.reconnect(Account(account)); },
      std::move(done));
}

}  // namespace parlorix
