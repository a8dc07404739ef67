/*
 * Turns the main window's requests into work on the engine, using two helpers: read for calls that
 * bring a value back, change for calls that just succeed or fail. Both pass engine_, main_, the
 * work and the callback to EngineCalls. Arguments are taken by value and moved into the work, so
 * it owns them however long it runs. suggestion and dismissSuggestion have callbacks with no place
 * for an error, so they wrap the callback before passing it on.
 */
#include "ParlorixUI/app/QtMainEngine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ParlorixUI/app/EngineCalls.hpp"
#include "ParlorixUI/app/QtPorts.hpp"

namespace parlorix {

namespace asio = boost::asio;

// The queue comes from thread_, so thread_ has to be constructed before main_; the order of the
// members in the class ensures this, not the order written here.
QtMainEnginePort::QtMainEnginePort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

// Members go in reverse order of declaration: main_ first, then the thread_ it was taken from, and
// this port's share of the engine last.
QtMainEnginePort::~QtMainEnginePort() = default;

// Callers name T themselves. That lets a plain lambda, such as the one in suggestion, convert to
// Done<T>, which deduction would refuse.
template <typename T, typename Work>
void QtMainEnginePort::read(Work work, Done<T> done) {
  EngineCalls::read<T>(engine_, main_, std::move(work), std::move(done));
}

// There is no result type to name here: the outcome is just an exception pointer, so Work is
// deduced and callers write no template argument.
template <typename Work>
void QtMainEnginePort::change(Work work, Finished done) {
  EngineCalls::change(engine_, main_, std::move(work), std::move(done));
}

void QtMainEnginePort::privacyDefaults(Done<PrivacyDefaults> done) {
  read<PrivacyDefaults>([](Engine& e) { return e.privacyDefaults(); }, std::move(done));
}

void QtMainEnginePort::personChats(std::string account, Done<std::vector<PersonChat>> done) {
  read<std::vector<PersonChat>>(
      [account = std::move(account)](Engine& e) { return e.personChats(Account(account)); },
      std::move(done));
}

void QtMainEnginePort::personContacts(std::string account, Done<std::vector<PersonContact>> done) {
  read<std::vector<PersonContact>>(
      [account = std::move(account)](Engine& e) { return e.personContacts(Account(account)); },
      std::move(done));
}

void QtMainEnginePort::chatReads(std::int64_t limit, Done<ChatReads> done) {
  read<ChatReads>([limit](Engine& e) { return e.chatReads(limit); }, std::move(done));
}

void QtMainEnginePort::allowedChats(std::string handle, Done<std::vector<PersonChat>> done) {
  read<std::vector<PersonChat>>(
      [handle = std::move(handle)](Engine& e) { return e.allowedChats(handle); }, std::move(done));
}

void QtMainEnginePort::suggestion(ChatKey chat,
                                  std::function<void(std::optional<Store::DraftRow>)> done) {
  // The engine answers this one directly instead of with an awaitable, so the lambda is itself a
  // coroutine and co_returns the row, giving read the same shape of work as the other calls.
  read<std::optional<Store::DraftRow>>(
      [chat = std::move(chat)](Engine& e) -> asio::awaitable<std::optional<Store::DraftRow>> {
        co_return e.suggestion(chat);
      },
      [done = std::move(done)](std::optional<Store::DraftRow> draft, std::exception_ptr) {
        done(std::move(draft));
      });
}

// An absent handle is passed to the engine as it is; no default is filled in on the way.
void QtMainEnginePort::activity(std::int64_t limit, std::optional<std::string> handle,
                                Done<std::vector<Store::ActivityRow>> done) {
  read<std::vector<Store::ActivityRow>>(
      [limit, handle = std::move(handle)](Engine& e) { return e.activity(limit, handle); },
      std::move(done));
}

void QtMainEnginePort::personChatNames(std::set<std::string> refs,
                                       Done<std::map<std::string, std::string>> done) {
  read<std::map<std::string, std::string>>(
      [refs = std::move(refs)](Engine& e) { return e.personChatNames(refs); }, std::move(done));
}

void QtMainEnginePort::setHandleRule(std::string id, Action action, std::optional<ActionRule> rule,
                                     Finished done) {
  change(
      [id = std::move(id), action, rule](Engine& e) { return e.setHandleRule(id, action, rule); },
      std::move(done));
}

void QtMainEnginePort::revokeChat(std::string handle, ChatKey chat, Finished done) {
  change([handle = std::move(handle),
          chat = std::move(chat)](Engine& e) { return e.revokeChat(handle, chat); },
         std::move(done));
}

void QtMainEnginePort::renameHandle(std::string id, std::string name, Finished done) {
  change(
      [id = std::move(id), name = std::move(name)](Engine& e) { return e.renameHandle(id, name); },
      std::move(done));
}

void QtMainEnginePort::closeHandle(std::string id, Finished done) {
  change([id = std::move(id)](Engine& e) { return e.closeHandle(id); }, std::move(done));
}

void QtMainEnginePort::setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) {
  change([chat = std::move(chat), reach](Engine& e) { return e.setChatReach(chat, reach); },
         std::move(done));
}

void QtMainEnginePort::setPersonReach(ChatKey person, std::optional<PersonReach> reach,
                                      Finished done) {
  change([person = std::move(person), reach](Engine& e) { return e.setPersonReach(person, reach); },
         std::move(done));
}

void QtMainEnginePort::sendAsPerson(ChatKey chat, std::string text, Finished done) {
  // Going by the parameters of QtPersonPort::sendAsPerson, the two empty values are the file and
  // the message replied to: this port sends text alone.
  change([chat = std::move(chat), text = std::move(text)](
             Engine& e) { return e.sendAsPerson(chat, text, std::nullopt, std::nullopt); },
         std::move(done));
}

void QtMainEnginePort::dismissSuggestion(ChatKey chat, std::function<void()> done) {
  // A plain engine call wrapped in a coroutine, as in suggestion; co_return is what makes the
  // lambda one, since nothing in it is awaited.
  change(
      [chat = std::move(chat)](Engine& e) -> asio::awaitable<void> {
        e.dismissSuggestion(chat);
        co_return;
      },
      [done = std::move(done)](std::exception_ptr) { done(); });
}

}  // namespace parlorix
