// The messages window's one model: the chats of one linked account, the
// selected chat's newest messages, the person's rules and an agent's
// suggested reply as last loaded, plus the person's work in progress (draft,
// reply, attachment). The engine stays the source of truth; every change is
// asked of it and comes back with the next load.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixUI/model/EngineModel.hpp"
#include "ParlorixUI/model/MessagesPorts.hpp"
#include "ParlorixUI/model/ReachChoice.hpp"
#include "ParlorixUI/model/Theme.hpp"

#include <QTimeZone>

namespace parlorix {

// What a failure says in the window itself (a bubble, the Send Later
// sheet): the application's message without its hint, else problemText.
std::string failureMessage(std::exception_ptr failure);

// Words, symbols and ticks for message kinds and delivery states.
namespace MessageWords {
bool isMedia(std::string_view kind);
std::string kind(std::string_view kind);
std::string symbol(std::string_view kind);
std::optional<std::string> ticks(const std::optional<std::string>& status);
}  // namespace MessageWords

class ChatsModel {
 public:
  struct VisibleChats {
    std::vector<PersonChat> active;
    std::vector<PersonChat> archived;
  };

  // With `timers`, the views are told again whenever the shown suggestion's
  // age ("56 s ago") would read differently.
  ChatsModel(EngineModel& engineModel, PersonPort& person, MessagesDesktop& desktop,
             std::function<Date()> clock, Timers* timers = nullptr);
  ChatsModel(const ChatsModel&) = delete;
  ChatsModel& operator=(const ChatsModel&) = delete;
  ~ChatsModel();

  // Told after every change of what the views show; appended by the views.
  std::vector<std::function<void()>> listeners;

  // ---- State ----
  const std::optional<std::string>& account() const { return account_; }
  const std::vector<PersonChat>& chats() const { return chats_; }
  const std::map<std::string, PersonReach>& people() const { return people_; }
  const PrivacyDefaults& defaults() const { return defaults_; }
  const std::optional<ChatKey>& selected() const { return selected_; }
  const std::vector<PersonMessage>& messages() const { return messages_; }
  std::int64_t messageLimit() const { return messageLimit_; }
  const std::string& search() const { return search_; }
  bool unreadOnly() const { return unreadOnly_; }
  bool linking() const { return linking_; }
  const std::string& draft() const { return draft_; }
  const std::optional<PersonMessage>& reply() const { return reply_; }
  const std::optional<std::filesystem::path>& attachment() const { return attachment_; }
  bool sending() const { return sending_; }
  const std::map<ChatKey, std::string>& chatLanguages() const { return chatLanguages_; }
  const std::set<ChatKey>& scheduledChats() const { return scheduledChats_; }
  const std::optional<Store::DraftRow>& suggestion() const { return suggestion_; }
  const std::optional<Date>& usedSuggestion() const { return usedSuggestion_; }
  const std::set<std::string>& reading() const { return reading_; }
  const std::map<std::string, std::string>& readErrors() const { return readErrors_; }
  // Why the last read of the chat list failed; the old list stays shown.
  const std::optional<std::string>& listError() const { return listError_; }
  bool shown() const { return shown_; }

  void setAccount(std::optional<std::string> account);
  void setChats(std::vector<PersonChat> chats);
  void setSearch(std::string search);
  void setUnreadOnly(bool only);
  void setLinking(bool linking);
  void setDraft(std::string draft);
  void setReply(std::optional<PersonMessage> reply);
  void setAttachment(std::optional<std::filesystem::path> file);
  void setMessageLimit(std::int64_t limit);
  void setShown(bool shown) { shown_ = shown; }
  std::function<bool()> isKey = [] { return false; };

  EngineModel& engineModel() const { return engineModel_; }
  bool canReadMedia() const { return person_.canReadMedia(); }

  // ---- Derived ----
  std::optional<PersonChat> selectedChat() const;
  bool canSend() const;
  VisibleChats visibleChats() const;
  std::optional<PersonReach> personRule(const PersonChat& chat) const;
  std::optional<Store::DraftRow> shownSuggestion() const;
  // The composer's Send and Send Later: something to send and nothing going.
  bool composerCanSend() const;

  // ---- Loading and selection ----
  void reload();
  void select(std::optional<ChatKey> key);
  void open(const ChatKey& key);
  void loadMessages();
  void markReadIfShown();
  // The chat list's account picker: another account empties the list.
  void pickAccount(const std::string& account);

  // ---- Actions ----
  void send();
  // `done` gets null once scheduled, or the failure the sheet shows.
  void schedule(Date sendAt, std::optional<Date> sendBy,
                std::function<void(PersonPort::Failure)> done);
  void chooseAttachment();
  void useSuggestion();
  void sendSuggestion();
  void dismissSuggestion();
  void readMedia(const PersonMessage& message);
  void react(const PersonMessage& message, const std::string& emoji);
  void saveMedia(const PersonMessage& message);
  void markRead(const ChatKey& key);
  void setReach(const ChatKey& key, ReachChoice choice);
  void setPerson(const ChatKey& key, bool hidden);
  void setLanguage(std::optional<std::string> language, const ChatKey& key);
  // A message's text on the clipboard.
  void copyText(const std::string& text) { desktop_.copyText(text); }

  // The name a save dialog proposes for the message's media.
  static std::string defaultName(const PersonMessage& message,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

 private:
  struct Alive;
  template <class T>
  void assign(T& field, T value);
  void notify();
  void clearSent(const ChatKey& key, const std::string& draft,
                 const std::optional<std::filesystem::path>& attachment,
                 const std::optional<std::string>& replyID);
  void failed(const std::string& title, PersonPort::Failure error, std::function<void()> after);
  // Runs `body` only while this model lives.
  template <class F>
  auto guarded(F body);
  void watchAge();

  EngineModel& engineModel_;
  PersonPort& person_;
  MessagesDesktop& desktop_;
  std::function<Date()> clock_;
  Timers* timers_;
  std::unique_ptr<TimerHandle> ageTimer_;
  std::shared_ptr<bool> alive_;

  std::optional<std::string> account_;
  std::vector<PersonChat> chats_;
  std::map<std::string, PersonReach> people_;
  PrivacyDefaults defaults_;
  std::optional<ChatKey> selected_;
  std::vector<PersonMessage> messages_;
  std::int64_t messageLimit_ = 200;
  std::string search_;
  bool unreadOnly_ = false;
  bool linking_ = false;
  std::string draft_;
  std::optional<PersonMessage> reply_;
  std::optional<std::filesystem::path> attachment_;
  bool sending_ = false;
  std::map<ChatKey, std::string> chatLanguages_;
  std::set<ChatKey> scheduledChats_;
  std::optional<Store::DraftRow> suggestion_;
  std::optional<Date> usedSuggestion_;
  std::set<std::string> reading_;
  std::map<std::string, std::string> readErrors_;
  std::optional<std::string> listError_;
  bool shown_ = false;
  bool loading_ = false;
  bool again_ = false;
  bool dirty_ = false;
};

// The languages a chat's voice messages can be transcribed in: none (as in
// the settings) first, then the languages this build recognises and the
// chat's own, by their names.
std::vector<std::optional<std::string>> transcriptionChoices(
    const std::optional<std::string>& current);
// The language's name in the person's language; the identifier without one.
std::string languageName(const std::string& identifier);

// What a bubble shows of one message, decided without a display.
namespace BubbleWords {

struct ReactionCount {
  std::string emoji;
  std::int64_t count = 0;
  friend bool operator==(const ReactionCount&, const ReactionCount&) = default;
};
// Withdrawn reactions left out; most first, ties by the emoji's code points.
std::vector<ReactionCount> reactionCounts(const std::vector<Engine::PersonReaction>& reactions);
std::string chip(const ReactionCount& count);

// The context menu's items, in order.
enum class MenuItem { reply, react, copyText, saveMedia };
std::vector<MenuItem> menu(const PersonMessage& message, bool canAct);
inline constexpr std::array<std::string_view, 6> reactionChoices{"👍", "❤️", "😂", "😮", "😢", "🙏"};

// The read-text area under a voice message or photo.
struct MediaText {
  enum class Kind { none, transcript, imageText, readControls, nothingFound, unavailable };
  Kind kind = Kind::none;
  std::string text;    // the transcript or text, or the note shown
  std::string button;  // "Transcribe" or "Read Text"
  std::string help;
  std::optional<std::string> error;  // the error line under the button
  friend bool operator==(const MediaText&, const MediaText&) = default;
};
MediaText mediaText(const PersonMessage& message, bool canReadMedia, bool reading,
                    const std::optional<std::string>& readError);

// The kind label shown in place of a text (a location, a poll), if any.
bool showsKindLabel(const PersonMessage& message);
bool showsMedia(const PersonMessage& message);
// Kind, length and size, joined by " · ".
std::string mediaDetails(const PersonMessage& message);
// The quote's two lines; none for a quote not among the loaded messages.
std::pair<std::string, std::string> quoteLines(const PersonMessage& quoted);
std::string replyingTo(const PersonMessage& message);
std::string fileSize(std::int64_t bytes);

}  // namespace BubbleWords

// The reach strip above the conversation.
namespace ConversationWords {
struct Strip {
  std::string symbol;
  ColorRole color;
  std::string sentence;
  bool yourDefault = false;
};
Strip strip(const PersonChat& chat, std::optional<PersonReach> personRule);
}  // namespace ConversationWords

}  // namespace parlorix
