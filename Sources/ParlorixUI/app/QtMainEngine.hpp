// The main window's engine port over the real engine: every call runs on the
// engine's strand and its answer comes back on the interface thread, or not
// at all once the port is gone.
#pragma once

#include <QObject>

#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/MainPorts.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// Holds no state of its own about chats or agents: it keeps the engine, and the queue that brings
// answers back. Each override packs its arguments into a piece of work for read or change, and
// returns without a result; the answer comes through done.
class QtMainEnginePort final : public MainEnginePort {
 public:
  explicit QtMainEnginePort(std::shared_ptr<Engine> engine);
  ~QtMainEnginePort() override;

  void privacyDefaults(Done<PrivacyDefaults> done) override;
  void personChats(std::string account, Done<std::vector<PersonChat>> done) override;
  void personContacts(std::string account, Done<std::vector<PersonContact>> done) override;
  void chatReads(std::int64_t limit, Done<ChatReads> done) override;
  void allowedChats(std::string handle, Done<std::vector<PersonChat>> done) override;
  // This callback carries no error, unlike the Done<T> ones, so a caller cannot learn from it that
  // the read failed.
  void suggestion(ChatKey chat, std::function<void(std::optional<Store::DraftRow>)> done) override;
  void activity(std::int64_t limit, std::optional<std::string> handle,
                Done<std::vector<Store::ActivityRow>> done) override;
  void personChatNames(std::set<std::string> refs,
                       Done<std::map<std::string, std::string>> done) override;
  void setHandleRule(std::string id, Action action, std::optional<ActionRule> rule,
                     Finished done) override;
  void revokeChat(std::string handle, ChatKey chat, Finished done) override;
  void renameHandle(std::string id, std::string name, Finished done) override;
  void closeHandle(std::string id, Finished done) override;
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) override;
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) override;
  void sendAsPerson(ChatKey chat, std::string text, Finished done) override;
  // done takes no arguments and also runs after a failure.
  void dismissSuggestion(ChatKey chat, std::function<void()> done) override;

 private:
  // Both templates are defined in the .cpp, so they can be used just there; a call from another
  // source file would not link.
  template <typename T, typename Work>
  void read(Work work, Done<T> done);
  template <typename Work>
  void change(Work work, Finished done);

  std::shared_ptr<Engine> engine_;
  // Must stay declared before main_, which the constructor fills from thread_.queue().
  MainThread thread_;
  MainQueue main_;
};

}  // namespace parlorix
