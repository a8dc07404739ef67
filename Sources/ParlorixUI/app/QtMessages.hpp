// The messages window on the desktop: the engine's person side as the
// model's port, the file dialogs, the file manager and the clipboard, and
// the window itself, made on first use and kept.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixUI/app/QtPorts.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/MessagesPorts.hpp"
#include "ParlorixUI/widgets/MessagesWindow.hpp"

namespace parlorix {

// Every call runs on the engine's strand; its answer comes back on the
// interface thread, and not at all once the port is gone.
class QtPersonPort final : public PersonPort {
 public:
  explicit QtPersonPort(std::shared_ptr<Engine> engine);

  void personChats(std::string account,
                   std::function<void(std::vector<PersonChat>, Failure)> done) override;
  void personContacts(std::string account,
                      std::function<void(std::vector<PersonContact>, Failure)> done) override;
  void privacyDefaults(std::function<void(PrivacyDefaults, Failure)> done) override;
  void personScheduled(std::function<void(std::vector<ScheduledItem>)> done) override;
  void languages(std::vector<ChatKey> chats,
                 std::function<void(std::vector<std::pair<ChatKey, std::string>>)> done) override;
  void personMessages(ChatKey chat, std::int64_t limit, std::int64_t offset,
                      std::function<void(std::vector<PersonMessage>, Failure)> done) override;
  void suggestion(ChatKey chat, std::function<void(std::optional<Store::DraftRow>)> done) override;
  void dismissSuggestion(ChatKey chat, std::function<void()> done) override;
  void sendAsPerson(ChatKey chat, std::optional<std::string> text, std::optional<std::string> file,
                    std::optional<std::string> replyTo, Done done) override;
  void scheduleAsPerson(ChatKey chat, std::optional<std::string> text,
                        std::optional<std::string> file, std::optional<std::string> replyTo,
                        Date sendAt, std::optional<Date> sendBy, Done done) override;
  void personReadMedia(ChatKey chat, std::string messageID, Done done) override;
  void reactAsPerson(ChatKey chat, std::string messageID, std::string emoji, Done done) override;
  void saveMediaAsPerson(ChatKey chat, std::string messageID, std::filesystem::path to,
                         std::function<void(std::filesystem::path, Failure)> done) override;
  void markReadAsPerson(ChatKey chat, Done done) override;
  void setChatReach(ChatKey chat, std::optional<Reach> reach, Done done) override;
  void setPersonReach(ChatKey person, std::optional<PersonReach> reach, Done done) override;
  void setLanguage(std::optional<std::string> language, ChatKey chat, Done done) override;
  bool canReadMedia() const override { return engine_->canReadMedia(); }

 private:
  std::shared_ptr<Engine> engine_;
  MainThread thread_;
  MainQueue main_;
};

// Dialogs and alerts that return at once (`open()`, never a nested loop).
class QtMessagesDesktop final : public MessagesDesktop {
 public:
  // Dialogs are made over the window `parent` gives, when there is one.
  explicit QtMessagesDesktop(std::function<QWidget*()> parent);
  void chooseFile(const std::string& title,
                  std::function<void(std::optional<std::filesystem::path>)> done) override;
  void chooseSaveFile(const std::string& title, const std::string& proposedName,
                      std::function<void(std::optional<std::filesystem::path>)> done) override;
  void reveal(const std::filesystem::path& file) override;
  void warn(const std::string& title, const std::string& detail,
            std::function<void()> dismissed) override;
  void ask(const Confirmation& confirmation, std::function<void(bool)> answered) override;
  void copyText(const std::string& text) override;

 private:
  std::function<QWidget*()> parent_;
};

// The messages window, as the controller's windows (QtWindows) hold it: it
// serves that window only.
class DesktopWindows final : public NoWindows {
 public:
  DesktopWindows(std::shared_ptr<Engine> engine, Defaults& defaults,
                 std::function<EngineModel&()> engineModel);
  ~DesktopWindows() override;

  bool exists(WindowKind window) const override;
  bool visible(WindowKind window) const override;
  void showMessages() override;
  void openChat(const ChatKey& chat) override;
  void reloadMessages() override;
  std::optional<ChatKey> shownChat() const override;
  // Set by the owner once the controller exists.
  std::function<void(std::vector<ChatKey>)> handOver = [](std::vector<ChatKey>) {};
  std::function<void()> settings = [] {};
  // Gives the window, once made, the application's menu bar.
  std::function<void(QWidget&)> menuBar = [](QWidget&) {};

 private:
  ChatsWindow& messages();
  std::shared_ptr<Engine> engine_;
  Defaults& defaults_;
  std::function<EngineModel&()> engineModel_;
  QtPersonPort person_;
  QtMessagesDesktop desktop_;
  QtTimers timers_;
  std::unique_ptr<ChatsWindow> messages_;
};

}  // namespace parlorix
