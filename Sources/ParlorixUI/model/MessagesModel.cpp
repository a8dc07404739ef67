/*
 * Keeps the state behind a chat window and turns what the person does into asynchronous requests
 * whose answers update that state. Changed fields mark the model dirty, and notify then tells the
 * listeners once and rearms the timer that follows a suggestion's age. Answers pass a check that
 * the model still lives, so a late one touches nothing after destruction. A reload is a chain of
 * requests, and a reload asked for while one runs becomes one more run afterwards. Because the
 * person may move on while a request is under way, answers about a chat's messages or composer are
 * compared with the present selection before they are applied.
 */
#include "ParlorixUI/model/MessagesModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

// ---- ReachChoice ----

// ---- MessageWords ----

namespace MessageWords {

// Exact, case-sensitive match; "text", "location", "contact" and "poll" are not media.
bool isMedia(std::string_view kind) {
  static constexpr std::array<std::string_view, 7> media{"image", "video",    "gif",    "audio",
                                                         "voice", "document", "sticker"};
  return std::find(media.begin(), media.end(), kind) != media.end();
}

// Known kinds come from the table; an unknown one is turned into readable words instead of being
// dropped.
std::string kind(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> words{{
      {"image", "Photo"},
      {"video", "Video"},
      {"gif", "GIF"},
      {"audio", "Audio"},
      {"voice", "Voice message"},
      {"document", "Document"},
      {"sticker", "Sticker"},
      {"location", "Location"},
      {"contact", "Contact"},
      {"poll", "Poll"},
      {"text", "Message"},
  }};
  for (auto [raw, word] : words)
    if (raw == kind) return std::string(word);
  // Each word capitalised, the rest lower-case.
  QString text = QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())).toLower();
  // Only white space starts a new word: "live location" becomes "Live Location", but
  // "live_location" becomes "Live_location".
  bool start = true;
  for (auto& c : text) {
    if (start && c.isLetterOrNumber()) c = c.toUpper();
    start = c.isSpace();
  }
  return text.toStdString();
}

// "doc" is the answer for documents and for any kind not named here, "text" included.
std::string symbol(std::string_view kind) {
  if (kind == "image" || kind == "sticker") return "photo";
  if (kind == "video" || kind == "gif") return "video";
  if (kind == "audio") return "music.note";
  if (kind == "voice") return "waveform";
  if (kind == "location") return "mappin.and.ellipse";
  if (kind == "contact") return "person.crop.circle";
  if (kind == "poll") return "chart.bar";
  return "doc";
}

// Read and played look the same as delivered; an absent or unlisted status shows no ticks.
std::optional<std::string> ticks(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  if (*status == "sent") return "✓";
  if (*status == "delivered" || *status == "read" || *status == "played") return "✓✓";
  return std::nullopt;
}

}  // namespace MessageWords

// The failure must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is
// how the type inside is found out.
std::string failureMessage(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ParlorixError& own) {
    return own.message();
  } catch (...) {
    return problemText(failure);
  }
}

// ---- ChatsModel ----

namespace {

// Spaces and tabs only: the search field keeps line breaks out anyway.
std::string trimmedSearch(const std::string& text) {
  // "  ann " gives first 2 and last 4, so three characters from 2 on: "ann". Text of blanks alone
  // gives an empty string, which visibleChats takes as no filter.
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// White space and line breaks, as the person sees them: Unicode-aware.
std::string trimmedDraft(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

std::string lower(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

}  // namespace

// The engine model, person port and desktop are held by reference and must outlive this object.
// Null timers only switch off the age updates.
ChatsModel::ChatsModel(EngineModel& engineModel, PersonPort& person, MessagesDesktop& desktop,
                       std::function<Date()> clock, Timers* timers)
    : engineModel_(engineModel),
      person_(person),
      desktop_(desktop),
      clock_(std::move(clock)),
      timers_(timers),
      alive_(std::make_shared<bool>(true)) {}

// Pending callbacks share this flag by shared_ptr, so they can still read it once the model itself
// is gone.
ChatsModel::~ChatsModel() {
  *alive_ = false;
}

// The flag is tested on entry, before the body touches `this`. It is a plain bool, so callbacks
// and the destructor must run on the same thread. The return type is deduced, so this definition
// has to stand above its first use.
template <class F>
auto ChatsModel::guarded(F body) {
  return [alive = alive_, body = std::move(body)](auto&&... arguments) mutable {
    if (*alive) body(std::forward<decltype(arguments)>(arguments)...);
  };
}

// Marks the model dirty but tells nobody: callers group several assigns and then call notify once.
// Equality decides, so a value differing only in something its == ignores is not stored.
template <class T>
void ChatsModel::assign(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  dirty_ = true;
}

void ChatsModel::notify() {
  if (!dirty_) return;
  // Cleared before the listeners run, so that a change made by a listener marks the model dirty
  // again and gets its own notify. Listeners must not append to the list during this loop, as that
  // could invalidate its iterators.
  dirty_ = false;
  for (auto& listener : listeners)
    listener();
  watchAge();
}

// Arms one single-shot timer for the moment the shown age next reads differently. The old timer
// goes first, so none stays behind when the suggestion has gone or the window is hidden.
void ChatsModel::watchAge() {
  ageTimer_.reset();
  auto shown = shownSuggestion();
  if (!timers_ || !shown_ || !shown) return;
  auto wait = secondsUntilAgoChanges(wholeSeconds(shown->createdAt, clock_()));
  ageTimer_ = timers_->once(static_cast<double>(wait), guarded([this] {
                              // Nothing changed but the clock: the views draw again.
                              dirty_ = true;
                              // Leads back to watchAge, which arms the timer for the following
                              // change.
                              notify();
                            }));
}

// Only stores the account; unlike pickAccount it neither clears the selection nor reloads.
void ChatsModel::setAccount(std::optional<std::string> account) {
  assign(account_, std::move(account));
  notify();
}
void ChatsModel::setChats(std::vector<PersonChat> chats) {
  assign(chats_, std::move(chats));
  notify();
}
void ChatsModel::setSearch(std::string search) {
  assign(search_, std::move(search));
  notify();
}
void ChatsModel::setUnreadOnly(bool only) {
  assign(unreadOnly_, only);
  notify();
}
void ChatsModel::setLinking(bool linking) {
  assign(linking_, linking);
  notify();
}
void ChatsModel::setDraft(std::string draft) {
  assign(draft_, std::move(draft));
  notify();
}
void ChatsModel::setReply(std::optional<PersonMessage> reply) {
  // Messages compare by what a view redraws; a reply to another message with
  // equal looks is still another reply.
  if (reply_.has_value() != reply.has_value() || (reply && reply_->id != reply->id) ||
      !(reply_ == reply)) {
    reply_ = std::move(reply);
    dirty_ = true;
  }
  notify();
}
void ChatsModel::setAttachment(std::optional<std::filesystem::path> file) {
  assign(attachment_, std::move(file));
  notify();
}
// Loads nothing by itself; the next loadMessages uses the new limit. Selecting another chat puts
// it back to 200.
void ChatsModel::setMessageLimit(std::int64_t limit) {
  assign(messageLimit_, limit);
  notify();
}

// Also empty when a chat is selected but not in the loaded list, as after open has switched
// accounts and before the new list arrives.
std::optional<PersonChat> ChatsModel::selectedChat() const {
  if (!selected_) return std::nullopt;
  for (const auto& chat : chats_)
    if (chat.key == *selected_) return chat;
  return std::nullopt;
}

// An account the engine no longer lists cannot send, just like a signed-out one.
bool ChatsModel::canSend() const {
  if (!account_) return false;
  for (const auto& status : engineModel_.accounts())
    if (status.account == *account_) return !status.isSignedOut();
  return false;
}

// Search and the unread filter must both let a chat through, and the order of the list is kept in
// both halves. With the search "ann" and unread only, "Joanna" with 2 unread is listed and with 0
// is not.
ChatsModel::VisibleChats ChatsModel::visibleChats() const {
  auto query = lower(trimmedSearch(search_));
  VisibleChats visible;
  for (const auto& chat : chats_) {
    bool matches = query.empty() || lower(chat.name).find(query) != std::string::npos ||
                   (chat.preview && lower(*chat.preview).find(query) != std::string::npos);
    if (!matches || (unreadOnly_ && chat.unread <= 0)) continue;
    (chat.archived ? visible.archived : visible.active).push_back(chat);
  }
  return visible;
}

// Rules are kept by jid and only for contacts that have one, so an empty result means no rule of
// the person's own. Groups are never looked up.
std::optional<PersonReach> ChatsModel::personRule(const PersonChat& chat) const {
  if (chat.isGroup) return std::nullopt;
  auto it = people_.find(chat.key.jid);
  if (it == people_.end()) return std::nullopt;
  return it->second;
}

// A used suggestion stays stored but hidden, recognised by its creation time; a newer one has
// another time and shows again.
std::optional<Store::DraftRow> ChatsModel::shownSuggestion() const {
  if (!suggestion_) return std::nullopt;
  if (usedSuggestion_ && *usedSuggestion_ == suggestion_->createdAt) return std::nullopt;
  return suggestion_;
}

// A draft of white space alone does not count as text, but an attachment is enough without any.
bool ChatsModel::composerCanSend() const {
  if (!canSend() || sending_) return false;
  if (!trimmedDraft(draft_).empty()) return true;
  return attachment_.has_value();
}

// ---- Loading ----

void ChatsModel::reload() {
  if (!shown_) return;
  // Any number of calls during a running load leave one flag, and finish starts a single further
  // load for them.
  if (loading_) {
    again_ = true;
    return;
  }
  loading_ = true;

  auto accounts = engineModel_.accounts();
  // An account still listed is kept even when signed out. Otherwise the first signed-in one is
  // taken: of A (signed out) and B (signed in), B. If all are signed out, the first is used.
  bool kept = account_ && std::any_of(accounts.begin(), accounts.end(), [&](const auto& status) {
                return status.account == *account_;
              });
  if (!kept) {
    std::optional<std::string> chosen;
    for (const auto& status : accounts)
      if (!status.isSignedOut()) {
        chosen = status.account;
        break;
      }
    if (!chosen && !accounts.empty()) chosen = accounts.front().account;
    assign(account_, chosen);
  }
  if (!account_) {
    assign(chats_, {});
    assign(people_, {});
    select(std::nullopt);
    // This path starts no requests, so finish will not reset the flag; left set, it would block
    // every later reload.
    loading_ = false;
    notify();
    return;
  }
  notify();

  // Gathers the answers of the whole chain, so that a half-loaded list is not shown. Each step
  // holds it through the shared_ptr.
  struct Load {
    std::string account;
    std::vector<PersonChat> chats;
    PersonPort::Failure chatsFailed;
    std::vector<PersonContact> contacts;
    PrivacyDefaults defaults;
  };
  auto load = std::make_shared<Load>();
  load->account = *account_;

  // The steps are written last to first because each captures the one that follows it. They run as
  // chats, contacts, defaults, scheduled items, languages and then this one.
  auto finish = guarded([this, load](std::vector<std::pair<ChatKey, std::string>> languages) {
    std::map<ChatKey, std::string> found;
    for (auto& [key, language] : languages)
      found.emplace(key, std::move(language));
    assign(chatLanguages_, std::move(found));
    // The person may have picked another account during the load; the old account's list is then
    // dropped. The reload asked for by pickAccount has set again_, so the new list follows below.
    if (account_ == load->account) {
      if (load->chatsFailed) {
        // The list, the selection and the draft stay as they were.
        assign(listError_, std::optional<std::string>(problemText(load->chatsFailed)));
      } else {
        assign(listError_, std::optional<std::string>());
        assign(chats_, std::move(load->chats));
        std::map<std::string, PersonReach> people;
        for (const auto& contact : load->contacts)
          if (contact.rule) people.emplace(contact.key.jid, *contact.rule);
        assign(people_, std::move(people));
        assign(defaults_, load->defaults);
        // The selected chat is no longer in the list, so the selection goes, and with it the
        // draft, reply and attachment.
        if (selected_ && std::none_of(chats_.begin(), chats_.end(),
                                      [&](const auto& chat) { return chat.key == *selected_; }))
          select(std::nullopt);
      }
    }
    // Must fall before the again_ check, or the reload there would only set again_ once more and
    // return.
    loading_ = false;
    notify();
    loadMessages();
    markReadIfShown();
    if (again_) {
      again_ = false;
      reload();
    }
  });
  auto scheduled = guarded([this, load, finish](std::vector<ScheduledItem> items) mutable {
    std::set<ChatKey> keys;
    for (const auto& item : items)
      keys.insert(item.key);
    assign(scheduledChats_, std::move(keys));
    notify();
    std::vector<ChatKey> chats;
    for (const auto& chat : load->chats)
      chats.push_back(chat.key);
    person_.languages(std::move(chats), finish);
  });
  auto defaults =
      guarded([this, load, scheduled](PrivacyDefaults values, PersonPort::Failure failure) mutable {
        // A failure here does not end the chain: the standard defaults stand in, and the next step
        // still runs. Without that, loading_ would stay set.
        load->defaults = failure ? PrivacyDefaults::standard() : std::move(values);
        person_.personScheduled(scheduled);
      });
  auto contacts = guarded([this, load, defaults](std::vector<PersonContact> found,
                                                 PersonPort::Failure failure) mutable {
    if (!failure) load->contacts = std::move(found);
    person_.privacyDefaults(defaults);
  });
  person_.personChats(load->account,
                      guarded([this, load, contacts](std::vector<PersonChat> found,
                                                     PersonPort::Failure failure) mutable {
                        load->chats = std::move(found);
                        load->chatsFailed = failure;
                        // After a failure no chats remain to ask languages for; the kept failure
                        // tells finish to leave the shown list alone.
                        if (failure) load->chats.clear();
                        person_.personContacts(load->account, contacts);
                      }));
}

// Fetches the messages and then the suggestion, and applies both together, so the views do not
// draw one chat's messages beside an older suggestion.
void ChatsModel::loadMessages() {
  if (!shown_ || !selected_) return;
  ChatKey key = *selected_;
  std::int64_t limit = messageLimit_;
  person_.personMessages(
      key, limit, 0,
      guarded([this, key](std::vector<PersonMessage> found, PersonPort::Failure failure) {
        if (failure) found.clear();
        person_.suggestion(key, guarded([this, key, found = std::move(found)](
                                            std::optional<Store::DraftRow> suggestion) mutable {
                             // The selection may have changed during either request; the answer
                             // for the earlier chat is dropped.
                             if (selected_ != key) return;
                             assign(messages_, std::move(found));
                             assign(suggestion_, std::move(suggestion));
                             notify();
                           }));
      }));
}

// Selecting the same chat again does nothing, so the draft survives. Any real change empties the
// composer and the messages before the new chat's are requested.
void ChatsModel::select(std::optional<ChatKey> key) {
  if (key == selected_) return;
  assign(selected_, key);
  assign(messages_, {});
  // The type is spelled out because assign deduces T from both arguments, and a plain 200 would be
  // an int. A bare {} takes no part in that deduction.
  assign(messageLimit_, std::int64_t{200});
  if (reply_) {
    reply_.reset();
    dirty_ = true;
  }
  assign(attachment_, {});
  assign(draft_, std::string());
  assign(suggestion_, {});
  assign(usedSuggestion_, {});
  notify();
  loadMessages();
  markReadIfShown();
}

void ChatsModel::open(const ChatKey& key) {
  setLinking(false);
  if (account_ == key.account.text()) {
    select(key);
    return;
  }
  // Must come before select, since pickAccount clears the selection. The chat is then selected
  // before its list has arrived, and finish drops it if the list lacks it.
  pickAccount(key.account.text());
  select(key);
}

void ChatsModel::pickAccount(const std::string& account) {
  if (account_ == account) return;
  // Set before the reload, which reads it, and before any answer of a running load, which finish
  // compares with it.
  assign(account_, std::optional<std::string>(account));
  select(std::nullopt);
  assign(chats_, {});
  notify();
  reload();
}

void ChatsModel::markReadIfShown() {
  // isKey answers false until the window replaces it, so nothing is marked read before that.
  if (!shown_ || !isKey()) return;
  auto chat = selectedChat();
  if (chat && chat->unread > 0) markRead(chat->key);
}

// ---- Actions ----

void ChatsModel::failed(const std::string& title, PersonPort::Failure error,
                        std::function<void()> after) {
  // `after` is handed to the warning as its callback; a failed send relies on it to allow sending
  // again.
  desktop_.warn(title, problemText(error), guarded(std::move(after)));
}

// Only what went is cleared: what the person typed or attached while the
// send was under way stays, and another chat's composer is left alone.
void ChatsModel::clearSent(const ChatKey& key, const std::string& draft,
                           const std::optional<std::filesystem::path>& attachment,
                           const std::optional<std::string>& replyID) {
  if (selected_ != key) return;
  // If "Hi" was sent and the draft now reads "Hi there", the two differ and the draft stays.
  if (draft_ == draft) assign(draft_, std::string());
  if (attachment_ == attachment) assign(attachment_, {});
  if (reply_ && replyID && reply_->id == *replyID) {
    reply_.reset();
    dirty_ = true;
  }
}

void ChatsModel::send() {
  if (!selected_ || !canSend() || sending_) return;
  ChatKey key = *selected_;
  // The draft is kept untrimmed for clearSent: for "Hi " the text sent is "Hi", which would not
  // match the draft still in the field.
  std::string draft = draft_;
  std::string text = trimmedDraft(draft);
  if (text.empty() && !attachment_) return;
  auto attachment = attachment_;
  std::optional<std::string> file;
  if (attachment) file = attachment->string();
  std::optional<std::string> replyID;
  if (reply_) replyID = reply_->id;
  // Set before the request, so a second click finds it and returns.
  assign(sending_, true);
  notify();
  person_.sendAsPerson(
      key, text.empty() ? std::nullopt : std::optional<std::string>(text), file, replyID,
      guarded([this, key, draft, attachment, replyID](PersonPort::Failure failure) {
        if (failure) {
          // Draft, attachment and reply stay for another try. Sending is possible again only once
          // the warning calls back.
          failed("Your message was not sent", failure, [this] {
            assign(sending_, false);
            notify();
          });
          return;
        }
        clearSent(key, draft, attachment, replyID);
        notify();
        // Answering a chat is reading it.
        if (selected_ == key)
          if (auto chat = selectedChat(); chat && chat->unread > 0) markRead(key);
        loadMessages();
        assign(sending_, false);
        notify();
      }));
}

// `done` is called on every path, at once when no chat is selected or the account cannot send,
// otherwise with the answer.
void ChatsModel::schedule(Date sendAt, std::optional<Date> sendBy,
                          std::function<void(PersonPort::Failure)> done) {
  if (!selected_) {
    done(
        std::make_exception_ptr(ParlorixError(ErrorCode::chatUnknown, "Choose a chat first.", "")));
    return;
  }
  if (!canSend()) {
    done(std::make_exception_ptr(
        ParlorixError(ErrorCode::signedOut, "This number is signed out, so it cannot send.", "")));
    return;
  }
  ChatKey key = *selected_;
  std::string draft = draft_;
  std::string text = trimmedDraft(draft);
  auto attachment = attachment_;
  std::optional<std::string> file;
  if (attachment) file = attachment->string();
  std::optional<std::string> replyID;
  if (reply_) replyID = reply_->id;
  person_.scheduleAsPerson(
      key, text.empty() ? std::nullopt : std::optional<std::string>(text), file, replyID, sendAt,
      sendBy,
      [alive = alive_, this, key, draft, attachment, replyID, done](PersonPort::Failure failure) {
        // Not wrapped in guarded, because `done` must hear the result even if the model has gone.
        // Members may be touched only inside this check.
        if (*alive && !failure) {
          clearSent(key, draft, attachment, replyID);
          auto chats = scheduledChats_;
          // Marks the chat as scheduled at once instead of waiting for the next reload. The change
          // is made on a copy so that assign sees a difference.
          chats.insert(key);
          assign(scheduledChats_, std::move(chats));
          notify();
        }
        done(failure);
      });
}

void ChatsModel::chooseAttachment() {
  desktop_.chooseFile("Attach a File", guarded([this](std::optional<std::filesystem::path> file) {
                        // No file means nothing was chosen; an attachment picked earlier stays.
                        if (file) setAttachment(std::move(file));
                      }));
}

void ChatsModel::useSuggestion() {
  auto shown = shownSuggestion();
  if (!shown) return;
  // Holds its own copy of the suggestion, so the text put in the draft is the one the person was
  // asked about, even if a newer one has loaded since.
  auto take = [this, shown] {
    assign(draft_, shown->text);
    assign(usedSuggestion_, std::optional<Date>(shown->createdAt));
    notify();
  };
  auto written = trimmedDraft(draft_);
  // Nothing would be lost with an empty draft or one that already says the same, so no question is
  // asked.
  if (written.empty() || written == trimmedDraft(shown->text)) {
    take();
    return;
  }
  Confirmation question{"Replace what you’ve written?",
                        "The suggestion takes the place of the message you’re writing.", "Replace",
                        true, "Cancel"};
  desktop_.ask(question, guarded([take](bool replace) {
                 if (replace) take();
               }));
}

void ChatsModel::sendSuggestion() {
  auto shown = shownSuggestion();
  if (!selected_ || !canSend() || sending_ || !shown) return;
  ChatKey key = *selected_;
  assign(sending_, true);
  notify();
  // Goes out without the composer's reply or attachment, and the draft is left as it is.
  person_.sendAsPerson(key, shown->text, std::nullopt, std::nullopt,
                       guarded([this, key](PersonPort::Failure failure) {
                         if (failure) {
                           failed("The suggested reply was not sent", failure, [this] {
                             assign(sending_, false);
                             notify();
                           });
                           return;
                         }
                         if (selected_ == key) assign(suggestion_, {});
                         notify();
                         loadMessages();
                         assign(sending_, false);
                         notify();
                       }));
}

void ChatsModel::dismissSuggestion() {
  if (!selected_) return;
  // Disappears before the request is answered, and the answer is not looked at.
  assign(suggestion_, {});
  notify();
  person_.dismissSuggestion(*selected_, [] {});
}

void ChatsModel::readMedia(const PersonMessage& message) {
  // The set of ids under way blocks a second read of the same message, while other messages can be
  // read at the same time.
  if (!selected_ || reading_.count(message.id)) return;
  std::string id = message.id;
  reading_.insert(id);
  readErrors_.erase(id);
  // The two sets above are changed in place, without assign, so the flag is set by hand; notify
  // would otherwise return early.
  dirty_ = true;
  notify();
  person_.personReadMedia(*selected_, id, guarded([this, id](PersonPort::Failure failure) {
    if (failure) {
      // The message alone: the hint speaks of agents.
      readErrors_[id] = failureMessage(failure);
    }
    reading_.erase(id);
    dirty_ = true;
    notify();
    // A text that was read arrives with the message itself, so the messages are loaded again.
    loadMessages();
  }));
}

void ChatsModel::react(const PersonMessage& message, const std::string& emoji) {
  if (!selected_ || !canSend()) return;
  person_.reactAsPerson(*selected_, message.id, emoji, guarded([this](PersonPort::Failure failure) {
    if (failure) failed("Your reaction was not sent", failure, [] {});
  }));
}

void ChatsModel::saveMedia(const PersonMessage& message) {
  if (!selected_) return;
  // Chat and id are copied because the dialog answers later, when the selection may differ and the
  // message reference may no longer hold.
  ChatKey key = *selected_;
  std::string id = message.id;
  // A peer's file name must not lead the dialog into another folder.
  std::string proposed;
  if (message.fileName) {
    const std::string& name = *message.fileName;
    // Both kinds of slash count: "../x/photo.jpg" gives "photo.jpg". "a/" leaves nothing and
    // "a/.." leaves "..", and both end with the default name.
    auto cut = name.find_last_of("/\\");
    proposed = cut == std::string::npos ? name : name.substr(cut + 1);
    if (proposed.find('\0') != std::string::npos || proposed == "." || proposed == "..")
      proposed.clear();
  }
  if (proposed.empty()) proposed = defaultName(message);
  desktop_.chooseSaveFile(
      "Save Media", proposed, guarded([this, key, id](std::optional<std::filesystem::path> to) {
        if (!to) return;
        person_.saveMediaAsPerson(
            key, id, *to, guarded([this](std::filesystem::path saved, PersonPort::Failure failure) {
              if (failure) {
                failed("Parlorix could not save it", failure, [] {});
                return;
              }
              desktop_.reveal(saved);
            }));
      }));
}

// Builds names such as "WhatsApp Photo 2024-03-05.jpg". The zone decides the day: 23:30 UTC is
// already the next day two hours further east.
std::string ChatsModel::defaultName(const PersonMessage& message, const QTimeZone& zone) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> extensions{{
      {"image/jpeg", ".jpg"},
      {"image/png", ".png"},
      {"image/webp", ".webp"},
      {"video/mp4", ".mp4"},
      {"audio/ogg", ".ogg"},
      {"application/pdf", ".pdf"},
  }};
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(message.at.time_since_epoch());
  auto day = QDateTime::fromSecsSinceEpoch(seconds.count(), zone)
                 .toString(QStringLiteral("yyyy-MM-dd"))
                 .toStdString();
  std::string name = "WhatsApp " + MessageWords::kind(message.kind) + " " + day;
  // Matched by prefix, so "audio/ogg; codecs=opus" still gives ".ogg". An absent or unlisted type
  // leaves the name without an extension.
  if (message.mimeType)
    for (auto [prefix, extension] : extensions)
      if (message.mimeType->starts_with(prefix)) {
        name += extension;
        break;
      }
  return name;
}

void ChatsModel::markRead(const ChatKey& key) {
  person_.markReadAsPerson(key, guarded([this, key](PersonPort::Failure failure) {
                             // Read now: the row loses its badge at once rather than at the next
                             // load of the list. A failure leaves the chat as the store has it.
                             if (failure) return;
                             // Changed on a copy, since assign compares old with new and would
                             // miss a change made in place.
                             auto chats = chats_;
                             for (auto& chat : chats)
                               if (chat.key == key) chat.unread = 0;
                             assign(chats_, std::move(chats));
                             notify();
                           }));
}

// Nothing is changed here on success; only a failure is shown.
void ChatsModel::setReach(const ChatKey& key, ReachChoice choice) {
  person_.setChatReach(key, reachOf(choice), guarded([this](PersonPort::Failure failure) {
                         if (failure)
                           failed("Parlorix could not change who sees this chat", failure, [] {});
                       }));
}

// Not hidden is sent as no rule at all, not as a rule of its own.
void ChatsModel::setPerson(const ChatKey& key, bool hidden) {
  person_.setPersonReach(
      key, hidden ? std::optional<PersonReach>(PersonReach::hidden) : std::nullopt,
      guarded([this](PersonPort::Failure failure) {
        if (failure) failed("Parlorix could not change who sees this person", failure, [] {});
      }));
}

void ChatsModel::setLanguage(std::optional<std::string> language, const ChatKey& key) {
  person_.setLanguage(language, key, guarded([this, language, key](PersonPort::Failure failure) {
                        if (failure) {
                          failed("Parlorix could not change the language", failure, [] {});
                          return;
                        }
                        auto languages = chatLanguages_;
                        // No language is stored as a missing entry, so choosing none erases the
                        // chat's key.
                        if (language)
                          languages[key] = *language;
                        else
                          languages.erase(key);
                        assign(chatLanguages_, std::move(languages));
                        notify();
                      }));
}

}  // namespace parlorix
