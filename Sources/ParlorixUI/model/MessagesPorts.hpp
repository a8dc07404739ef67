// What the messages window's model needs of the rest of the application: the
// engine's person side, the desktop's file dialogs, and alerts that do not
// block. Like every port, callbacks run later on the interface thread.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixUI/model/ProblemText.hpp"

namespace parlorix {

using PersonChat = Engine::PersonChat;
using PersonMessage = Engine::PersonMessage;
using PersonContact = Engine::PersonContact;

// The engine's operations for the person's own chats. A failure arrives as
// the exception; `done` of a read that failed gets an empty result with it.
class PersonPort {
 public:
  virtual ~PersonPort() = default;
  using Failure = std::exception_ptr;
  using Done = std::function<void(Failure)>;

  virtual void personChats(std::string account,
                           std::function<void(std::vector<PersonChat>, Failure)> done) = 0;
  virtual void personContacts(std::string account,
                              std::function<void(std::vector<PersonContact>, Failure)> done) = 0;
  virtual void privacyDefaults(std::function<void(PrivacyDefaults, Failure)> done) = 0;
  virtual void personScheduled(std::function<void(std::vector<ScheduledItem>)> done) = 0;
  // The chats' own recognition languages; chats without one are left out.
  virtual void languages(
      std::vector<ChatKey> chats,
      std::function<void(std::vector<std::pair<ChatKey, std::string>>)> done) = 0;
  virtual void personMessages(ChatKey chat, std::int64_t limit, std::int64_t offset,
                              std::function<void(std::vector<PersonMessage>, Failure)> done) = 0;
  virtual void suggestion(ChatKey chat,
                          std::function<void(std::optional<Store::DraftRow>)> done) = 0;
  virtual void dismissSuggestion(ChatKey chat, std::function<void()> done) = 0;
  virtual void sendAsPerson(ChatKey chat, std::optional<std::string> text,
                            std::optional<std::string> file, std::optional<std::string> replyTo,
                            Done done) = 0;
  virtual void scheduleAsPerson(ChatKey chat, std::optional<std::string> text,
                                std::optional<std::string> file, std::optional<std::string> replyTo,
                                Date sendAt, std::optional<Date> sendBy, Done done) = 0;
  virtual void personReadMedia(ChatKey chat, std::string messageID, Done done) = 0;
  virtual void reactAsPerson(ChatKey chat, std::string messageID, std::string emoji, Done done) = 0;
  virtual void saveMediaAsPerson(ChatKey chat, std::string messageID, std::filesystem::path to,
                                 std::function<void(std::filesystem::path, Failure)> done) = 0;
  virtual void markReadAsPerson(ChatKey chat, Done done) = 0;
  virtual void setChatReach(ChatKey chat, std::optional<Reach> reach, Done done) = 0;
  virtual void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Done done) = 0;
  virtual void setLanguage(std::optional<std::string> language, ChatKey chat, Done done) = 0;
  // The engine was built with a media reader.
  virtual bool canReadMedia() const = 0;
};

// The desktop around the window: file dialogs, the file manager, and alerts
// that return at once and report when the person dismissed them (so no
// nested event loop runs inside a model operation).
class MessagesDesktop {
 public:
  virtual ~MessagesDesktop() = default;
  // A file to attach; none when the person cancelled.
  virtual void chooseFile(const std::string& title,
                          std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Where to save; none when the person cancelled.
  virtual void chooseSaveFile(const std::string& title, const std::string& proposedName,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void reveal(const std::filesystem::path& file) = 0;
  virtual void warn(const std::string& title, const std::string& detail,
                    std::function<void()> dismissed) = 0;
  virtual void ask(const Confirmation& confirmation, std::function<void(bool)> answered) = 0;
  virtual void copyText(const std::string& text) = 0;
};

}  // namespace parlorix
