// What the main window's model asks of the engine's person side and of the
// Schedule page. Every `done` runs later on the interface thread, never
// inside the call that took it; a failed read or change hands over its
// failure, and the value is then empty.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

using PersonChat = Engine::PersonChat;
using PersonContact = Engine::PersonContact;
using ChatRead = Engine::ChatRead;
using ChatReads = std::map<ChatKey, std::vector<ChatRead>>;

class MainEnginePort {
 public:
  virtual ~MainEnginePort() = default;
  template <typename T>
  using Done = std::function<void(T, std::exception_ptr)>;
  using Finished = std::function<void(std::exception_ptr)>;

  virtual void privacyDefaults(Done<PrivacyDefaults> done) = 0;
  virtual void personChats(std::string account, Done<std::vector<PersonChat>> done) = 0;
  virtual void personContacts(std::string account, Done<std::vector<PersonContact>> done) = 0;
  virtual void chatReads(std::int64_t limit, Done<ChatReads> done) = 0;
  virtual void allowedChats(std::string handle, Done<std::vector<PersonChat>> done) = 0;
  // None when the chat has no suggestion or the read failed.
  virtual void suggestion(ChatKey chat,
                          std::function<void(std::optional<Store::DraftRow>)> done) = 0;
  virtual void activity(std::int64_t limit, std::optional<std::string> handle,
                        Done<std::vector<Store::ActivityRow>> done) = 0;
  virtual void personChatNames(std::set<std::string> refs,
                               Done<std::map<std::string, std::string>> done) = 0;

  virtual void setHandleRule(std::string id, Action action, std::optional<ActionRule> rule,
                             Finished done) = 0;
  virtual void revokeChat(std::string handle, ChatKey chat, Finished done) = 0;
  virtual void renameHandle(std::string id, std::string name, Finished done) = 0;
  virtual void closeHandle(std::string id, Finished done) = 0;
  virtual void setChatReach(ChatKey chat, std::optional<Reach> reach, Finished done) = 0;
  virtual void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Finished done) = 0;
  // The person's own send: no file, no quoted message.
  virtual void sendAsPerson(ChatKey chat, std::string text, Finished done) = 0;
  // Cannot fail.
  virtual void dismissSuggestion(ChatKey chat, std::function<void()> done) = 0;
};

// The Schedule page's model as the main window drives it.
class ScheduledPage {
 public:
  virtual ~ScheduledPage() = default;
  virtual void setShown(bool shown) = 0;
  // Coalesces on its own; does nothing while not shown.
  virtual void reload() = 0;
  // The scheduled sends not yet finished.
  virtual std::size_t waitingCount() const = 0;
};

}  // namespace parlorix
