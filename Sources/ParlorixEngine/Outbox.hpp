// The outbox: the scheduled messages on their way out. Owns the outbox
// folder with each message's frozen file, the loop that wakes when the next
// message is due (at least every 15 seconds), the single pass in flight over
// the due rows, and the settling of each row: sent, failed, missed,
// uncertain, cancelled by the person's rules now, or back to waiting after a
// passing fault. A row goes only after the store moved it from scheduled to
// sending, so it goes once or not at all; the scheduling session is told how
// it ended.
//
// Runs on the engine's strand: its state is used there only. Its store reads
// (the due rows, the next send time, the rules of an agent's message, the
// notice's chat) and its file work run beside the strand. The loop and the
// passes are tasks that hold the outbox weakly (`EngineContext::weakly`) and
// never prolong the engine's life.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Approvals;
class Linking;
class OpenedFile;
class Publisher;
class ReachRules;
class Sessions;
struct OutgoingFile;
struct ScheduledSend;

class Outbox {
 public:
  // Sends text or a file to the chat through the service and stores the
  // sent message; checks no rule. Service failures are thrown.
  using Deliver = std::function<boost::asio::awaitable<Wire::SendResult>(
      ChatKey, std::optional<std::string> text, std::optional<OutgoingFile> file,
      std::optional<Wire::ReplyReference> reply)>;
  // Runs beside the strand after each of the outbox's rule and notice
  // reads, before it is back on the strand; tests hold the reads there.
  using AfterLookup = std::function<void()>;

  // The frozen files live in `directory`, one folder per message. Messages
  // go through `deliver`; an agent's message waits while the person has
  // stopped all agents (`approvals`) and goes only for a connected account
  // (`linking`); what changes publishes through `publisher`; the scheduling
  // session is told through `sessions` when it may still see the chat
  // (`reach`).
  Outbox(EngineContext& context, Sessions& sessions, Linking& linking, Approvals& approvals,
         Publisher& publisher, ReachRules& reach, std::filesystem::path directory, Deliver deliver,
         AfterLookup afterLookup);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;
  ~Outbox();

  // Service error codes after which a claimed message goes back to waiting
  // and is tried again at the next pass.
  static const std::set<std::string, std::less<>>& transientSendCodes();
  // Service error codes after which a message fails for good.
  static const std::set<std::string, std::less<>>& refusalSendCodes();
  // The longest and shortest sleep of the loop between passes, in seconds.
  static constexpr double longestPause = 15;
  static constexpr double shortestPause = 0.2;

  // How long one second of the loop's sleep lasts; tests shorten or
  // lengthen it. Set it on the strand.
  std::chrono::steady_clock::duration second = std::chrono::seconds(1);

  const std::filesystem::path& directory() const { return directory_; }

  // ---- The loop (on the strand) ----

  // Marks the sends the last run left under way as interrupted, purges
  // messages finished more than 30 days ago with their files, and starts
  // the loop. The engine calls it once it runs.
  void start();
  // Cancels the loop; a pass in flight goes on to its end, so no delivery
  // is cut short. Wakes after it start nothing until the next start.
  void stop();
  // Replaces the loop with a new one, which runs a pass at once. Does
  // nothing while the outbox is not started.
  void wake();
  // Whether a loop runs.
  bool looping() const { return loop_.has_value(); }

  // ---- Passes ----

  // Runs one pass over the due messages after the pass in flight, if any;
  // returns after a pass that began after the call. May be awaited on the
  // strand only.
  boost::asio::awaitable<void> dispatchDue();
  // One pass over the one message `id` alone, as the person's "send now":
  // the agents' rules and the stop of all agents do not hold it. Waits for
  // the pass in flight first, as `dispatchDue` does.
  boost::asio::awaitable<void> sendNow(std::string id);
  // Settles or delivers one outbox row outside the single flight (passes
  // use it); `byPerson` as in `sendNow`. The store's claim still lets a row
  // go once.
  boost::asio::awaitable<void> dispatch(Store::OutboxRow row, bool byPerson);
  // Seconds until the next scheduled message is due, within the shortest
  // and longest pause. Reads the store.
  double pause() const;

  // ---- Frozen files (any thread: they touch only the folder) ----

  // Copies the file into the message's own folder in the outbox folder and
  // describes the copy; none for none. The copy is made from `opened` when
  // given (the descriptor that was checked), else from the file at its path.
  // Throws E_FILE, leaving no folder.
  std::optional<OutgoingFile> freeze(
      const std::optional<OutgoingFile>& file, const std::string& id,
      const std::shared_ptr<const OpenedFile>& opened = nullptr) const;
  // Deletes the message's folder in the outbox folder. Never fails.
  void discardFrozen(const std::string& id) const;
  // `discardFrozen` beside the strand.
  boost::asio::awaitable<void> discardBeside(std::string id);

 private:
  struct Gate;
  struct Rules;
  using State = Store::ScheduledState;

  // `discardFrozen` for the outbox folder `outbox`: work beside the strand
  // holds a copy of the folder's path, not the outbox.
  static void discardIn(const std::filesystem::path& outbox, const std::string& id);
  static boost::asio::awaitable<void> loopBody(std::weak_ptr<Outbox> outbox);
  // One pass over the due rows, or over the one row `only`, under the single
  // flight of `pass_`.
  boost::asio::awaitable<void> runPass(std::optional<std::string> only, bool byPerson);
  static boost::asio::awaitable<void> passBody(std::weak_ptr<Outbox> outbox,
                                               std::shared_ptr<Gate> gate,
                                               std::optional<std::string> only, bool byPerson);
  // `pause` for the next send time already read.
  double pauseUntil(std::optional<Date> next) const;
  // The person's settings and the chat's reach for an agent's message, read
  // beside the strand, again while the rules change meanwhile; a failed
  // read leaves its part empty.
  boost::asio::awaitable<Rules> rulesOf(Store::OutboxRow row);
  // Why the person's rules now refuse an agent's message, given what was
  // read of them; none when they allow it or the message is the person's
  // own.
  std::optional<std::string> refusalNow(const Store::OutboxRow& row, const ScheduledSend& record,
                                        const Rules& rules) const;
  // Writes the final state while the row is still in `from`; only then is
  // a change published, the frozen file discarded and the scheduling
  // session told.
  boost::asio::awaitable<void> finish(const Store::OutboxRow& row, const ScheduledSend& record,
                                      State state, std::optional<std::string> detail,
                                      std::optional<std::string> sentID, State from);
  // Discards the frozen file and queues a "scheduled" event for the session
  // that scheduled the message, while it exists and may still see the chat;
  // the file work and the reads run beside the strand.
  boost::asio::awaitable<void> tellScheduler(const Store::OutboxRow& row,
                                             const ScheduledSend& record, State state,
                                             const std::optional<std::string>& detail,
                                             const std::optional<std::string>& sentID);

  EngineContext& context_;
  Sessions& sessions_;
  Linking& linking_;
  Approvals& approvals_;
  Publisher& publisher_;
  ReachRules& reach_;
  std::filesystem::path directory_;
  Deliver deliver_;
  AfterLookup afterLookup_;

  bool started_ = false;
  std::optional<EngineContext::Task> loop_;
  std::optional<EngineContext::Task> pass_;
  // One pass in flight: later passes wait for its end.
  std::shared_ptr<Gate> gate_;
};

}  // namespace parlorix
