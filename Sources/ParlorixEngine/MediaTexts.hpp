// Media text: voice messages, audio and photos are read on this computer;
// what is read is kept beside the message in the store, for agents and the
// person. Owns the person's settings for it and each chat's language, the
// queue of arrived messages to read and its worker, and the readings under
// way.
//
// Runs on the engine's strand: its state is used there only. The operations
// that may be awaited from any executor hop to the strand themselves; the
// settings and languages read only the store and may be read from any
// thread. The worker is a task that holds the engine only weakly, and only
// for one job at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class MediaReader;
class Publisher;
class Sessions;

class MediaTexts {
 public:
  // Throws E_NOT_LINKED for an account the engine does not list and
  // E_SIGNED_OUT for a signed-out one.
  using RequireLinked = std::function<void(const Account& account)>;

  // Without a `reader` nothing is read. Media is downloaded into
  // `workDirectory`. Readings are announced to `sessions`; what changes
  // publishes through `publisher`.
  MediaTexts(EngineContext& context, Sessions& sessions, Publisher& publisher,
             std::shared_ptr<MediaReader> reader, std::filesystem::path workDirectory,
             RequireLinked requireLinked);
  MediaTexts(const MediaTexts&) = delete;
  MediaTexts& operator=(const MediaTexts&) = delete;

  // ---- Settings and languages ----

  // Stores the person's settings ("mediaText") and publishes a change.
  // Readings already waiting stay queued. Store failures are thrown.
  boost::asio::awaitable<void> setMediaTextSettings(MediaTextSettings settings);
  // The stored settings; the standard ones when absent or unreadable. Reads
  // only the store: any thread. Never throws.
  MediaTextSettings currentMediaTextSettings() const;
  // Whether there is a media reader. Any thread.
  bool canReadMedia() const { return reader_ != nullptr; }
  const std::shared_ptr<MediaReader>& mediaReader() const { return reader_; }
  // The chat's own recognition language ("chatLanguages"); none without one
  // or when the setting cannot be read. Does not fall back to the settings'
  // language. Any thread.
  std::optional<std::string> language(const ChatKey& chat) const;
  // Sets the chat's own language, or removes it with none, and publishes a
  // change. A setting that cannot be read is thrown and nothing changes.
  boost::asio::awaitable<void> setLanguage(std::optional<std::string> language, ChatKey chat);

  // ---- Reading ----

  // The one operation that reads a message's media. A stored reading is
  // given back as it is when it is done, or when `retry` is false; otherwise
  // the media is downloaded into the work folder, read, stored (a failure
  // as failed) and announced, and the file removed. Throws ParlorixError
  // (E_MESSAGE_UNKNOWN, E_NO_MEDIA, E_UNAVAILABLE, E_NOT_LINKED,
  // E_SIGNED_OUT), the service's WireError, and store and file failures.
  // Runs on the strand; may be awaited from any executor.
  boost::asio::awaitable<Store::MediaTextRow> mediaText(Account account, std::string chat,
                                                        std::string messageID, bool retry);
  // The body of mediaText(), on the strand.
  boost::asio::awaitable<Store::MediaTextRow> mediaTextOnStrand(Account account, std::string chat,
                                                                std::string messageID, bool retry);
  // The person asks for one message to be read: a failed reading is tried
  // again. Gives the text as stored (codes not hidden); E_UNAVAILABLE with
  // the reading's detail when it could not be read, and mediaText's errors.
  boost::asio::awaitable<std::string> personReadMedia(ChatKey chat, std::string messageID);

  // ---- The arrival queue and the worker ----

  // One reading waiting in the queue.
  struct MediaJob {
    Account account;
    std::string chat;
    std::string messageID;
    friend bool operator==(const MediaJob&, const MediaJob&) = default;
  };

  // Queues the voice messages, audio and photos among newly arrived messages
  // of one account that the settings read on arrival, and starts the worker
  // when none is recorded. Does nothing without a media reader. Never fails.
  void readArriving(const std::vector<Wire::Message>& messages, const Account& account);
  // Cancels the worker between jobs and forgets it; the readings waiting
  // stay queued for the next worker.
  void stop();
  // The readings waiting, first in first out.
  const std::vector<MediaJob>& queued() const { return mediaQueue_; }
  // Whether a worker is recorded.
  bool working() const { return mediaWorker_.has_value(); }

 private:
  // The language handed to the reader: the chat's own, else the settings'
  // language, else none (the reader's own). Unreadable settings count as
  // unset.
  std::optional<std::string> languageFor(const Account& account, const std::string& chat) const;
  // The worker: reads the queued jobs one at a time, holding the engine only
  // for one job at a time. Cancellation is honoured between jobs.
  static boost::asio::awaitable<void> drainMediaQueue(std::weak_ptr<MediaTexts> self,
                                                      std::uint64_t number);
  // Queues a "transcript" or "imageText" event to every session that may
  // read the chat; nothing at all for a hidden sender. Never fails.
  void announceMediaText(const Account& account, const std::string& chat,
                         const Store::MessageRow& row, Store::MediaTextKind kind,
                         const std::string& text);

  EngineContext& context_;
  Sessions& sessions_;
  Publisher& publisher_;
  std::shared_ptr<MediaReader> reader_;
  std::filesystem::path workDirectory_;
  RequireLinked requireLinked_;

  // Readings of arrived messages, first in first out.
  std::vector<MediaJob> mediaQueue_;
  std::optional<EngineContext::Task> mediaWorker_;
  // The number of the worker last started: a worker that stop() cancelled
  // and forgot must not forget its successor when it ends.
  std::uint64_t mediaWorkerNumber_ = 0;

  // ---- Readings under way ----
  // The messages whose media is being read, each with the readings waiting
  // for it: a second reading of the same message (the tool while the
  // arrival worker reads it) takes the first one's result instead of
  // downloading, reading and announcing it again.
  std::map<std::tuple<Account, std::string, std::string>, std::vector<Resumption<>>> mediaReadings_;
};

}  // namespace parlorix
