#include "ParlorixEngine/MediaTexts.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/MediaReader.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixEngine/WorkFiles.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const std::string settingsKey = "mediaText";
const std::string languagesKey = "chatLanguages";

// The reply of "download": the service wrote the file at the path we chose.
struct Downloaded {
  std::string path;
};
BOOST_DESCRIBE_STRUCT(Downloaded, (), (path))

std::string languageKey(const Account& account, const std::string& chat) {
  return account.text() + " " + chat;
}

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

MediaTexts::MediaTexts(EngineContext& context, Sessions& sessions, Publisher& publisher,
                       std::shared_ptr<MediaReader> reader, fs::path workDirectory,
                       RequireLinked requireLinked)
    : context_(context),
      sessions_(sessions),
      publisher_(publisher),
      reader_(std::move(reader)),
      workDirectory_(std::move(workDirectory)),
      requireLinked_(std::move(requireLinked)) {}

// ---- Settings and languages ----

asio::awaitable<void> MediaTexts::setMediaTextSettings(MediaTextSettings settings) {
  auto work = [this, settings = std::move(settings)] {
    context_.store()->setSetting(settingsKey, settings);
    publisher_.changed();
  };
  co_await context_.onStrandNow(std::move(work));
}

MediaTextSettings MediaTexts::currentMediaTextSettings() const {
  try {
    return context_.store()
        ->setting<MediaTextSettings>(settingsKey)
        .value_or(MediaTextSettings::standard());
  } catch (const std::exception&) {
    return MediaTextSettings::standard();
  }
}

std::optional<std::string> MediaTexts::language(const ChatKey& chat) const {
  try {
    auto languages = context_.store()->setting<std::map<std::string, std::string>>(languagesKey);
    if (!languages) return std::nullopt;
    auto found = languages->find(languageKey(chat.account, chat.jid));
    if (found == languages->end()) return std::nullopt;
    return found->second;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

asio::awaitable<void> MediaTexts::setLanguage(std::optional<std::string> language, ChatKey chat) {
  auto work = [this, language = std::move(language), chat = std::move(chat)] {
    // Read as plain JSON first: a value of the wrong shape must stop the
    // change instead of reading as empty and losing every other chat's
    // language.
    std::map<std::string, std::string> languages;
    if (auto stored = context_.store()->setting<hublet::JSON>(languagesKey)) {
      languages = fromJSON<std::map<std::string, std::string>>(*stored);
    }
    const std::string key = languageKey(chat.account, chat.jid);
    if (language) {
      languages.insert_or_assign(key, *language);
    } else {
      languages.erase(key);
    }
    context_.store()->setSetting(languagesKey, languages);
    publisher_.changed();
  };
  co_await context_.onStrandNow(std::move(work));
}

std::optional<std::string> MediaTexts::languageFor(const Account& account,
                                                   const std::string& chat) const {
  if (auto own = language(ChatKey(account, chat))) return own;
  return currentMediaTextSettings().language;
}

// ---- The arrival queue and the worker ----

void MediaTexts::readArriving(const std::vector<Wire::Message>& messages, const Account& account) {
  if (!reader_) return;
  // Read only for a message with media: the settings are a read of the store
  // on the strand, and most live messages are text.
  std::optional<MediaTextSettings> read;
  for (const auto& message : messages) {
    if (!message.media) continue;
    if (!read) read = currentMediaTextSettings();
    const MediaTextSettings& settings = *read;
    const bool voice = MediaTextSettings::voiceKinds().contains(message.kind);
    const bool image = MediaTextSettings::imageKinds().contains(message.kind);
    // An unknown length counts as none: it may be read.
    const bool wanted = (voice && settings.transcribeVoice &&
                         message.media->seconds.value_or(0) <= settings.maxAutomaticSeconds) ||
                        (image && settings.readImageText);
    if (!wanted) continue;
    MediaJob job{account, message.chat, message.id};
    if (std::find(mediaQueue_.begin(), mediaQueue_.end(), job) == mediaQueue_.end()) {
      mediaQueue_.push_back(std::move(job));
    }
  }
  if (mediaQueue_.empty() || mediaWorker_) return;
  const std::uint64_t number = ++mediaWorkerNumber_;
  mediaWorker_ = context_.spawnTask(drainMediaQueue(context_.weakly(*this), number),
                                    "the media reader stopped: ");
}

asio::awaitable<void> MediaTexts::drainMediaQueue(std::weak_ptr<MediaTexts> engine,
                                                  std::uint64_t number) {
  // Cancellation is looked at between jobs only; nothing throws for it.
  co_await asio::this_coro::throw_if_cancelled(false);
  // The worker may have been started from inside the strand: yield once so
  // that its handle is recorded before it can end and forget it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  for (;;) {
    // A strong reference only for the length of one job.
    auto self = engine.lock();
    if (!self) co_return;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none || self->mediaQueue_.empty()) {
      if (self->mediaWorkerNumber_ == number) self->mediaWorker_.reset();
      co_return;
    }
    MediaJob job = std::move(self->mediaQueue_.front());
    self->mediaQueue_.erase(self->mediaQueue_.begin());

    std::exception_ptr failure;
    try {
      // A job in progress runs to its end even when the worker is
      // cancelled: it is shielded from the worker's cancellation.
      auto reading = self->mediaTextOnStrand(job.account, job.chat, job.messageID, false);
      auto shielded = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
      co_await asio::co_spawn(self->context_.strand(), std::move(reading), std::move(shielded));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      Log::write(
          [&] { return "could not read media of a message: " + EngineContext::describe(failure); });
    }
  }
}

void MediaTexts::stop() {
  if (mediaWorker_) {
    mediaWorker_->cancel();
    mediaWorker_.reset();
  }
}

// ---- Reading one message ----

asio::awaitable<Store::MediaTextRow> MediaTexts::mediaText(Account account, std::string chat,
                                                           std::string messageID, bool retry) {
  co_return co_await context_.onStrand(
      mediaTextOnStrand(std::move(account), std::move(chat), std::move(messageID), retry));
}

asio::awaitable<Store::MediaTextRow> MediaTexts::mediaTextOnStrand(Account account,
                                                                   std::string chat,
                                                                   std::string messageID,
                                                                   bool retry) {
  const auto underWay = std::make_tuple(account, chat, messageID);
  while (mediaReadings_.count(underWay)) {
    auto wait = [this, &underWay](auto handler) {
      mediaReadings_[underWay].emplace_back(std::move(handler));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(wait),
                                                                         asio::use_awaitable);
  }
  // A failed reading is never tried again on its own, only on request.
  if (auto stored = context_.store()->mediaText(account, chat, messageID)) {
    if (stored->done || !retry) co_return *stored;
  }
  auto message = context_.store()->message(account, chat, messageID);
  if (!message) throw ParlorixError(ErrorCode::messageUnknown);

  Store::MediaTextKind kind;
  if (MediaTextSettings::voiceKinds().contains(message->kind.name())) {
    kind = Store::MediaTextKind::transcript;
  } else if (MediaTextSettings::imageKinds().contains(message->kind.name())) {
    kind = Store::MediaTextKind::imageText;
  } else {
    throw ParlorixError(ErrorCode::noMedia, "Only voice messages, audio and photos can be read.");
  }
  if (message->isDeleted || !message->mediaRaw) throw ParlorixError(ErrorCode::noMedia);
  auto reader = reader_;
  if (!reader) {
    throw ParlorixError(ErrorCode::unavailable,
                        "This computer has no speech or text recognition Parlorix can use.");
  }
  requireLinked_(account);

  // From here to the end this reading is the message's one; however it
  // ends, the readings that waited for it go on.
  mediaReadings_.emplace(underWay, std::vector<Resumption<>>{});
  struct Finished {
    MediaTexts& engine;
    const std::tuple<Account, std::string, std::string>& key;
    ~Finished() {
      auto found = engine.mediaReadings_.find(key);
      if (found == engine.mediaReadings_.end()) return;
      auto waiting = std::move(found->second);
      engine.mediaReadings_.erase(found);
      for (auto& waiter : waiting)
        std::move(waiter).resume();
    }
  } finished{*this, underWay};

  makePrivateFolder(workDirectory_);
  WorkFile file{workDirectory_ / (newFileStem() + "." +
                                  OutgoingFile::fileExtension(message->mimeType, message->kind))};

  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(account.text()));
  request.set("raw", coding::base64Encode(*message->mediaRaw));
  request.set("path", file.path.string());
  // The reply only confirms: the file is read where we asked for it.
  co_await context_.whatsApp()->call<Downloaded>("download", std::move(request));

  std::optional<MediaReading> reading;
  std::optional<std::string> detail;
  std::exception_ptr failure;
  try {
    if (kind == Store::MediaTextKind::transcript) {
      reading =
          co_await reader->transcribe(file.path, message->mimeType, languageFor(account, chat));
    } else {
      reading = co_await reader->readText(file.path, message->mimeType, languageFor(account, chat));
    }
  } catch (const MediaReaderError& error) {
    detail = error.description();
  } catch (...) {
    failure = std::current_exception();
    detail = EngineContext::describe(failure);
  }
  // A call given up while it read has no reading to keep, failed or not.
  if (failure &&
      (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    std::rethrow_exception(failure);
  }
  if (!reading) {
    context_.store()->saveMediaText(account, chat, messageID, kind, std::nullopt, std::nullopt,
                                    detail);
    throw ParlorixError(ErrorCode::unavailable, *detail);
  }

  const std::string text = AgentText::trimmed(reading->text);
  context_.store()->saveMediaText(account, chat, messageID, kind, text, reading->language,
                                  std::nullopt);
  publisher_.changed();
  announceMediaText(account, chat, *message, kind, text);
  // The store keeps nothing for a message deleted while it was read.
  auto saved = context_.store()->mediaText(account, chat, messageID);
  if (!saved) throw ParlorixError(ErrorCode::messageUnknown);
  co_return *saved;
}

// ---- Announcing a reading ----

void MediaTexts::announceMediaText(const Account& account, const std::string& chat,
                                   const Store::MessageRow& row, Store::MediaTextKind kind,
                                   const std::string& text) {
  if (sessions_.empty()) return;
  PrivacyDefaults defaults;
  try {
    defaults = context_.store()->privacyDefaults();
  } catch (const std::exception&) {
    return;
  }
  if (!row.fromMe) {
    // Without the list of people the person hid, the sender could be one of
    // them: nothing is announced rather than their words.
    try {
      // The address it arrived under counts too, as it does when messages
      // are shown.
      if (sentByHidden(context_.store()->hiddenPeople(account), row)) return;
    } catch (const std::exception&) {
      return;
    }
  }
  Reach fallback = defaults.chatReach;
  if (defaults.hideArchived) {
    // An archive mark that cannot be read may hide the chat: nothing of it.
    try {
      auto chatRow = context_.store()->chat(account, chat);
      if (chatRow && chatRow->archived) fallback = Reach::hidden;
    } catch (const std::exception&) {
      return;
    }
  }
  std::string reference;
  try {
    reference = context_.store()->chatRef(account, chat);
  } catch (const std::exception&) {
    return;
  }

  const ChatKey key(account, chat);
  // Decided for every session first, queued afterwards: queueing resumes
  // waiters, and the records are read from the map being walked.
  std::vector<std::string> receivers;
  for (const auto& [digest, record] : sessions_.handles()) {
    try {
      if (record.limitedTo && !holds(*record.limitedTo, key)) continue;
      if (WhatsAppID::isPerson(chat) &&
          context_.store()->personRule(account, chat) == PersonReach::hidden) {
        continue;
      }
      const Reach reach = context_.store()->chatRule(account, chat).value_or(fallback);
      const bool allowed =
          reach == Reach::readable ||
          (reach == Reach::ask && (holds(record.allowedChats, key) ||
                                   (record.limitedTo && holds(*record.limitedTo, key))));
      if (allowed) receivers.push_back(digest);
    } catch (const std::exception&) {
      // This session alone goes without the event.
    }
  }
  if (receivers.empty()) return;

  hublet::JSONObject fields;
  fields.set("chat", reference);
  fields.set("id", row.id);
  const Event event(kind == Store::MediaTextKind::transcript ? "transcript" : "imageText",
                    std::move(fields), hublet::JSON(Redactor::hideCodes(text).text));
  for (const auto& digest : receivers)
    sessions_.queue(event, digest);
}

// ---- The person's reading ----

asio::awaitable<std::string> MediaTexts::personReadMedia(ChatKey chat, std::string messageID) {
  Store::MediaTextRow row =
      co_await mediaText(std::move(chat.account), std::move(chat.jid), std::move(messageID), true);
  if (!row.done || !row.text) throw ParlorixError(ErrorCode::unavailable, row.detail);
  co_return std::move(*row.text);
}

}  // namespace parlorix
