// The engine: the one object at the centre of the application. It builds
// its owners and wires them (what they share in `EngineContext`; the
// sessions and their event queues in `Sessions`; the snapshot in
// `Publisher`; accounts and linking in `Linking`; the service's events in
// `EventPump` and `Ingest`; approval cards in `Approvals`; rules and reach in
// `ReachRules`; media text in `MediaTexts`; the session's own tools in
// `SessionTools`; the person's control of sessions in `SessionControl` and
// of their rules in `PersonRules`; the read tools in `ReadTools`, the scope
// of a call's store work in `CallScopes`, the person's views in
// `PersonViews`; the act side in `Acts`; the outbox in `Outbox` and
// scheduling in `Scheduler`) and dispatches the agents' tools to the owners'
// handlers. Beyond start, stop, the tool call and the snapshot it holds no
// behaviour of its own: the owners' accessors, and one-line forwarders under
// the names the windows, the application and the tests use.
//
// The engine behaves as an actor: all of its state lives on its strand.
// Its asynchronous operations are coroutines that may be awaited from any
// executor (a tool call first works out, on the caller's thread, what needs
// none of the engine's state); they run on the strand and give it up only
// while they wait (for the service, the person, the store or a timer), so
// other operations may run in between and change the state. Its synchronous operations, and the
// data members `now` and `approvalWindow`, must be used on the strand
// (`executor()`), or before the engine is shared with anything that runs.
//
// An engine is always owned by a std::shared_ptr (std::make_shared): its tasks
// hold it weakly and never prolong its life. Destroying it neither stops the
// service nor cancels tasks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixCore/WhatsAppEngine.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/Approval.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/CallScopes.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/EventPump.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/Ingest.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/MediaTexts.hpp"
#include "ParlorixEngine/Outbox.hpp"
#include "ParlorixEngine/PersonRules.hpp"
#include "ParlorixEngine/PersonViews.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ReadTools.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Scheduler.hpp"
#include "ParlorixEngine/SessionControl.hpp"
#include "ParlorixEngine/SessionTools.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixPlatform/async/BesideWork.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"
#include "ParlorixPlatform/async/StrandHop.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class MediaReader;
class OpenedFile;
struct OutgoingFile;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using AccountStatus = EngineAccountStatus;
  using Pairing = EnginePairing;
  using HandleSummary = EngineHandleSummary;
  using Snapshot = EngineSnapshot;

  using Observer = std::function<void(const Snapshot&)>;
  // Describes a file before it is sent or scheduled: (path, as a document).
  using DescribeFile = Acts::DescribeFile;

  // The name WhatsApp shows for this linked device; what the engine host
  // passes as `deviceName`.
  static constexpr std::string_view linkedDeviceName = "Linux";
  // How long the person has to answer an approval card, in seconds: the
  // initial value of `approvalWindow`.
  static constexpr double standardApprovalWindow = 120;

  // Builds the engine without touching the WhatsApp service. Reads the stored
  // session handles and the idle-limit setting; a store that fails gives an
  // engine without handles and the limit `day`. Never fails.
  //
  // `executor` is the executor of the process's io_context: the engine's
  // strand is made on it, and the tasks that race an approval run on it
  // beside the strand. Blocking store work runs on `blockingExecutor`, by
  // default `executor` too.
  Engine(boost::asio::any_io_executor executor, std::shared_ptr<Store> store,
         std::shared_ptr<WhatsAppEngine> whatsApp, std::shared_ptr<Person> person,
         std::string sessionDatabasePath, std::filesystem::path downloadsDirectory,
         std::vector<std::filesystem::path> protectedDirectories, std::string deviceName,
         std::shared_ptr<MediaReader> mediaReader = nullptr,
         std::optional<std::filesystem::path> outboxDirectory = std::nullopt,
         DescribeFile describeFile = nullptr,
         std::optional<boost::asio::any_io_executor> blockingExecutor = std::nullopt);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine's strand.
  const boost::asio::strand<boost::asio::any_io_executor>& executor() const {
    return context_.strand();
  }
  // What the engine and its owners share: executors, store, service, person
  // and the clock (`now`, which may be replaced).
  EngineContext& context() { return context_; }
  const EngineContext& context() const { return context_; }

  // ---- Start and stop ----

  // Starts the service and the background work: the event pump, the account
  // list, activity pruning, a clean work folder, the outbox, and a published
  // snapshot. Does nothing while running. A failing service start is thrown
  // unchanged and leaves the engine as it was; the next call starts again.
  // A call made while another one waits for the service waits with it and
  // shares its outcome, so the service is started once.
  boost::asio::awaitable<void> start();
  // Stops the background work and the service; every account shows
  // "disconnected" in one published snapshot. The pump is not cancelled: it
  // still handles the events delivered before. Does nothing when not running.
  // Never fails.
  boost::asio::awaitable<void> stop();

  // ---- Snapshots and observer ----

  // Replaces the observer (nullptr removes it); a new observer gets a snapshot
  // at once. The observer is called on the strand, synchronously, while the
  // operation that published is still running: it must return quickly and
  // must not wait for the engine.
  void setObserver(Observer observer);
  // The snapshot of a tool call that ends within its strand's turn (status,
  // events, guide, session create and close) reaches the observer at most
  // once per `interval`, the last state of those calls at the end of it
  // (see Publisher::pace); zero, the default, publishes each at once. For an
  // observer that takes snapshots no faster than that anyway. Call it on
  // the strand, or before the engine runs.
  void paceCallSnapshots(std::chrono::steady_clock::duration interval);
  Snapshot snapshot() const;
  // Calls the observer, if any, with a fresh snapshot.
  void publish();
  // Stored content the snapshot does not carry changed: `revision` goes up by
  // one, then publish().
  void changed();

  // The text of an error for logs and messages: a WireError's or a
  // ParlorixError's message alone, else the error's own description.
  static std::string describe(const std::exception& error);
  static std::string describe(std::exception_ptr error);

  // ---- Accounts ----

  // Rebuilds `accounts` from the store and the service. Does nothing while
  // not running; a failure is logged and changes nothing. Never fails.
  boost::asio::awaitable<void> refreshAccounts();

  // ---- Approvals ----

  // Shows the request to the person and waits for the first of their answer,
  // the request's deadline and the cancellation of the calling coroutine.
  // Gives the answer, or none when the deadline or the cancellation came
  // first; the card is then withdrawn. A late answer is ignored. While the
  // person has stopped all agents, declines at once and shows nothing. Never
  // throws.
  boost::asio::awaitable<std::optional<ApprovalAnswer>> ask(ApprovalRequest request);

  // ---- Tool calls ----

  // One agent tool call: finds the tool, checks the session and the
  // arguments, refuses while the person has stopped all agents, resolves the
  // calling session, runs the tool, hands over up to 20 of the session's
  // queued events and writes one activity row. Never throws: every failure is
  // a failed envelope. May be awaited from any executor; cancelling the
  // awaiting coroutine reaches the approvals the call waits for. What needs
  // nothing but the call itself (the tool, the schema, the token's digest)
  // is worked out on the awaiting coroutine's thread; everything that reads
  // the engine's state runs on the strand.
  boost::asio::awaitable<Envelope> call(std::string name, hublet::JSON arguments,
                                        std::optional<std::string> client);
  // Whether call() of this tool never waits: it runs within one turn of
  // the strand, so a caller already on the strand may take callHere().
  static bool answersInOneTurn(std::string_view name);
  // The same call as call() for such a tool, done at once, with the same
  // envelope and the same traces: a caller on the engine's strand is spared
  // the coroutine and its turn. Run it on the engine's strand only, and
  // only for a tool that answersInOneTurn(); any other is not run, and its
  // envelope says the call ended without a result.
  Envelope callHere(std::string name, hublet::JSON arguments, std::optional<std::string> client);
  // Makes the token that the next session created by callHere() hands out,
  // unless one waits already: for the time after an answer is written,
  // while the agent reads it, so that a create's answer does not wait for
  // the system's random source and the token's digest. The token is drawn
  // as every token is, kept in memory only and handed out once. A source
  // that fails leaves the create to make its own. On the engine's strand.
  void makeTokenAhead();

  // What an agent is told of a failed WhatsApp service operation.
  static ParlorixError parlorixError(const class WireError& error);

  // The suggested replies (Acts.hpp).
  std::optional<Store::DraftRow> suggestion(const ChatKey& key) const {
    return acts_.suggestion(key);
  }
  void dismissSuggestion(const ChatKey& key) { acts_.dismissSuggestion(key); }

  // ---- (end of tool calls) ----

  // ---- The owners ----
  // For the interface and the tests; use them on the strand.

  // The session of one tool call (Sessions.hpp).
  using Caller = Sessions::Caller;

  // The person's approval cards and the stop of all agents.
  Approvals& approvals() { return approvals_; }
  const Approvals& approvals() const { return approvals_; }

  // The agents' sessions with their event queues and waiters.
  Sessions& sessions() { return sessions_; }
  const Sessions& sessions() const { return sessions_; }

  // The session's own tools: status, events, wait and its requests.
  SessionTools& sessionTools() { return sessionTools_; }

  // The accounts and the linking attempt.
  Linking& linking() { return linking_; }
  const Linking& linking() const { return linking_; }

  // The act side: the act tools, the gate of every act, delivery and the
  // person's own acts.
  Acts& acts() { return acts_; }
  const Acts& acts() const { return acts_; }

  // Rules and reach (ReachRules.hpp).
  ReachRules& reach() { return reach_; }
  const ReachRules& reach() const { return reach_; }

  // ---- (end of owners) ----

  // ---- WhatsApp event ingest, accounts and pairing ----

  // The linking attempt the user interface shows, and the service's id of the
  // attempt this engine owns.
  const std::optional<Pairing>& pairing() const { return linking_.pairing(); }
  const std::optional<std::string>& pairingSession() const { return linking_.pairingSession(); }

  // These three take the engine's form of the account ("+" and digits) and
  // never fail: a failure is logged and leaves the engine as it was.
  // Stores the account's groups as chats.
  boost::asio::awaitable<void> refreshGroups(Account account);
  // Replaces the account's stored contacts with the service's list.
  boost::asio::awaitable<void> refreshContacts(Account account);
  // Moves what is stored under LID addresses to phone-number addresses. A
  // request for an account whose refile is running returns at once.
  boost::asio::awaitable<void> refileLIDs(Account account);

  // Starts linking a new device (starting the engine first): a pairing code
  // for a phone number, QR codes without one. A failing start is thrown and
  // changes nothing; a failing "pair_start" shows as failed and is thrown.
  boost::asio::awaitable<void> startPairing(std::optional<std::string> phone);
  // Cancels the attempt at the service and clears it. Never fails.
  boost::asio::awaitable<void> cancelPairing();
  // Clears a finished attempt from view; does nothing while one runs.
  boost::asio::awaitable<void> dismissPairing();
  // Logs the linked device out; stored data stays. Service failures are
  // thrown and change nothing.
  boost::asio::awaitable<void> unlink(Account account);
  // Logs out when needed ("unknown_account" is tolerated) and deletes
  // everything stored for the account.
  boost::asio::awaitable<void> deleteAccount(Account account);
  // Asks the service to reconnect; the new state arrives as events.
  boost::asio::awaitable<void> reconnect(Account account);

  // The pump of the service's events; its handler is the ingest.
  EventPump& eventPump() { return pump_; }
  // Handles one event of the service as the pump hands it over (the ingest),
  // on the strand; a failure is the caller's to log. Tests feed events
  // through it.
  boost::asio::awaitable<void> handle(Wire::Event event);

  // ---- (end of ingest, accounts and pairing) ----

  // ---- Person-side views and control ----
  // The person is entitled to everything: no session, reach, rule, approval
  // or redaction applies here. Each operation runs on the strand and may be
  // awaited from any executor; store failures are thrown unchanged.

  // The person's views of the store (PersonViews.hpp), under the names the
  // windows use.
  PersonViews& personViews() { return views_; }
  using PersonChat = PersonViews::PersonChat;
  using PersonReaction = PersonViews::PersonReaction;
  using PersonMessage = PersonViews::PersonMessage;
  using PersonContact = PersonViews::PersonContact;
  using ChatRead = PersonViews::ChatRead;
  boost::asio::awaitable<std::vector<PersonChat>> personChats(Account account) {
    return views_.personChats(std::move(account));
  }
  boost::asio::awaitable<std::vector<PersonMessage>> personMessages(ChatKey chat,
                                                                    std::int64_t limit,
                                                                    std::int64_t offset) {
    return views_.personMessages(std::move(chat), limit, offset);
  }
  boost::asio::awaitable<std::vector<PersonContact>> personContacts(Account account) {
    return views_.personContacts(std::move(account));
  }
  boost::asio::awaitable<std::map<ChatKey, std::vector<ChatRead>>> chatReads(std::int64_t limit) {
    return views_.chatReads(limit);
  }
  boost::asio::awaitable<std::map<std::string, std::string>> personChatNames(
      std::set<std::string> refs) {
    return views_.personChatNames(std::move(refs));
  }

  // The person's own acts (Acts.hpp).
  boost::asio::awaitable<void> sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                            std::optional<std::string> file,
                                            std::optional<std::string> replyTo) {
    return acts_.sendAsPerson(std::move(chat), std::move(text), std::move(file),
                              std::move(replyTo));
  }
  boost::asio::awaitable<void> markReadAsPerson(ChatKey chat) {
    return acts_.markReadAsPerson(std::move(chat));
  }
  boost::asio::awaitable<void> reactAsPerson(ChatKey chat, std::string messageID,
                                             std::string emoji) {
    return acts_.reactAsPerson(std::move(chat), std::move(messageID), std::move(emoji));
  }
  boost::asio::awaitable<std::filesystem::path> saveMediaAsPerson(ChatKey chat,
                                                                  std::string messageID,
                                                                  std::filesystem::path to) {
    return acts_.saveMediaAsPerson(std::move(chat), std::move(messageID), std::move(to));
  }

  // The person's rules (PersonRules.hpp).
  boost::asio::awaitable<PrivacyDefaults> privacyDefaults() { return rules_.privacyDefaults(); }
  boost::asio::awaitable<void> setPrivacyDefaults(PrivacyDefaults defaults) {
    return rules_.setPrivacyDefaults(std::move(defaults));
  }
  boost::asio::awaitable<void> setChatReach(ChatKey chat, std::optional<Reach> reach) {
    return rules_.setChatReach(std::move(chat), reach);
  }
  boost::asio::awaitable<void> setPersonReach(ChatKey person, std::optional<PersonReach> reach) {
    return rules_.setPersonReach(std::move(person), reach);
  }

  // The person's control of sessions (SessionControl.hpp).
  boost::asio::awaitable<std::string> handOver(std::optional<std::string> purpose,
                                               std::optional<std::vector<ChatKey>> limitedTo) {
    return sessionControl_.handOver(std::move(purpose), std::move(limitedTo));
  }
  boost::asio::awaitable<void> closeHandle(std::string id) {
    return sessionControl_.closeHandle(std::move(id));
  }
  boost::asio::awaitable<void> setHandleRule(std::string id, Action action,
                                             std::optional<ActionRule> rule) {
    return sessionControl_.setHandleRule(std::move(id), action, rule);
  }
  boost::asio::awaitable<void> renameHandle(std::string id, std::string name) {
    return sessionControl_.renameHandle(std::move(id), std::move(name));
  }
  boost::asio::awaitable<void> revokeChat(std::string handle, ChatKey chat) {
    return sessionControl_.revokeChat(std::move(handle), std::move(chat));
  }
  boost::asio::awaitable<std::vector<PersonChat>> allowedChats(std::string handle) {
    return sessionControl_.allowedChats(std::move(handle));
  }
  // Stopping all agents declines every waiting card and tells every session.
  boost::asio::awaitable<void> setPaused(bool paused) { return approvals_.pauseAll(paused); }
  boost::asio::awaitable<void> setIdleLimit(IdleLimit limit) {
    return sessionControl_.setIdleLimit(limit);
  }
  // Use on the strand.
  IdleLimit currentIdleLimit() const { return sessions_.idleLimit(); }
  boost::asio::awaitable<std::vector<Store::ActivityRow>> activity(
      std::int64_t limit, std::optional<std::string> handle) {
    return sessionControl_.activity(limit, std::move(handle));
  }

  // ---- (end of person-side operations) ----

  // ---- Read side (ReadTools.hpp) and the scope of a call (CallScopes.hpp) ----

  ReadTools& readTools() { return readTools_; }
  const ReadTools& readTools() const { return readTools_; }
  CallScopes& scopes() { return scopes_; }

  // ---- (end of read side) ----

  // ---- Media text: settings, arrival queue, worker, transcribe ----
  // Voice messages, audio and photos are read on this computer; what is read
  // is kept beside the message in the store, for agents and the person.

  // The media text owner (MediaTexts.hpp), and its operations under the
  // names the person's windows use.
  MediaTexts& mediaTexts() { return media_; }
  const MediaTexts& mediaTexts() const { return media_; }
  boost::asio::awaitable<void> setMediaTextSettings(MediaTextSettings settings) {
    return media_.setMediaTextSettings(std::move(settings));
  }
  MediaTextSettings currentMediaTextSettings() const { return media_.currentMediaTextSettings(); }
  bool canReadMedia() const { return media_.canReadMedia(); }
  std::optional<std::string> language(const ChatKey& chat) const { return media_.language(chat); }
  boost::asio::awaitable<void> setLanguage(std::optional<std::string> language, ChatKey chat) {
    return media_.setLanguage(std::move(language), std::move(chat));
  }
  boost::asio::awaitable<Store::MediaTextRow> mediaText(Account account, std::string chat,
                                                        std::string messageID, bool retry) {
    return media_.mediaText(std::move(account), std::move(chat), std::move(messageID), retry);
  }
  boost::asio::awaitable<std::string> personReadMedia(ChatKey chat, std::string messageID) {
    return media_.personReadMedia(std::move(chat), std::move(messageID));
  }

  // ---- (end of media text) ----

  // ---- Scheduled messages and the outbox ----

  // The outbox: its loop, passes and frozen files (Outbox.hpp).
  Outbox& outbox() { return outbox_; }
  const Outbox& outbox() const { return outbox_; }
  // The checks of an agent's times and the person's side of the outbox
  // (Scheduler.hpp), and its operations under the names the person's
  // windows use.
  Scheduler& scheduler() { return scheduler_; }
  const Scheduler& scheduler() const { return scheduler_; }
  boost::asio::awaitable<std::vector<ScheduledItem>> personScheduled(bool includeFinished) {
    return scheduler_.personScheduled(includeFinished);
  }
  boost::asio::awaitable<std::optional<std::vector<ScheduledItem>>> personScheduledRead(
      bool includeFinished) {
    return scheduler_.personScheduledRead(includeFinished);
  }
  boost::asio::awaitable<std::string> scheduleAsPerson(ChatKey chat,
                                                       std::optional<std::string> text,
                                                       std::optional<std::string> file,
                                                       std::optional<std::string> replyTo,
                                                       Date sendAt, std::optional<Date> sendBy) {
    return scheduler_.scheduleAsPerson(std::move(chat), std::move(text), std::move(file),
                                       std::move(replyTo), sendAt, sendBy);
  }
  boost::asio::awaitable<bool> cancelScheduledAsPerson(std::string id) {
    return scheduler_.cancelScheduledAsPerson(std::move(id));
  }
  boost::asio::awaitable<bool> sendScheduledNow(std::string id) {
    return scheduler_.sendScheduledNow(std::move(id));
  }

  // ---- (end of scheduled messages) ----

  // ---- State, as the interface and the tests see it (on the strand) ----

  // The session database's folder first, then the folders given.
  const std::vector<std::filesystem::path>& protectedDirectories() const {
    return reach_.protectedDirectories();
  }
  const std::filesystem::path& outboxDirectory() const { return outbox_.directory(); }
  // "Work" beside the downloads folder; deleted at every start.
  const std::filesystem::path& workDirectory() const { return workDirectory_; }

  bool running() const { return running_; }
  const std::map<Account, AccountStatus>& accounts() const { return linking_.accounts(); }
  const std::map<std::string, HandleRecord>& handles() const { return sessions_.handles(); }
  IdleLimit idleLimit() const { return sessions_.idleLimit(); }
  std::int64_t nextHandleNumber() const { return sessions_.nextHandleNumber(); }
  std::int64_t waiting() const { return sessions_.waiting(); }
  std::int64_t working() const { return sessions_.working(); }
  std::int64_t revision() const { return publisher_.revision(); }
  bool paused() const { return approvals_.paused(); }

  // Seconds the person has to answer an approval card.
  double approvalWindow = standardApprovalWindow;

 private:
  // ---- Fixed at construction ----
  EngineContext context_;
  // The strand as the executor a hop takes, made once: the strand does not
  // fit in an executor's own storage, so each conversion allocates it anew,
  // and a tool call would pay that on its way to the strand.
  boost::asio::any_io_executor strandExecutor_;
  std::string sessionDatabasePath_;
  std::filesystem::path downloadsDirectory_;
  ReachRules reach_;
  std::string deviceName_;
  std::filesystem::path workDirectory_;

  // ---- Mutable state ----
  bool running_ = false;
  // ---- Owners ----
  // The snapshot's publisher, filled from the owners by `fillSnapshot`.
  Publisher publisher_;
  Sessions sessions_;
  // The strand's: see makeTokenAhead().
  std::optional<Sessions::Token> tokenAhead_;
  Linking linking_;
  Approvals approvals_;
  // Hands each event to `handle`.
  EventPump pump_;
  Ingest ingest_;
  // Fills `into` as `snapshot` gives it (but its revision), reusing its
  // storage.
  void fillSnapshot(Snapshot& into) const;
  MediaTexts media_;
  SessionTools sessionTools_;
  CallScopes scopes_;
  ReadTools readTools_;
  PersonViews views_;
  Acts acts_;
  // Delivers through `acts_`.
  Outbox outbox_;
  Scheduler scheduler_;
  SessionControl sessionControl_;
  PersonRules rules_;

  // ---- Tool calls ----
  // The table of tools and their owners' handlers (EngineCall.cpp).
  friend struct EngineDispatch;

  // A tool call as far as it is worked out before it reaches the strand.
  struct PreparedCall;
  // Finds the tool and its handler, and makes the checks that need nothing
  // but the call itself. Runs on the caller's thread; reads no engine state.
  // A create takes the token `ahead` holds, if any, instead of making one.
  static PreparedCall prepare(std::string name, hublet::JSON arguments,
                              std::optional<std::string> client,
                              std::optional<Sessions::Token>* ahead = nullptr);
  // The call on the strand, for a handler that never suspends: within one
  // turn, publishing once at its end.
  Envelope callInTurn(PreparedCall& call);
  // The answer to a call of a tool that does not exist, or nothing.
  static std::optional<Envelope> unknownTool(const PreparedCall& call);
  // The call on the strand, for every other handler. Gives an optional only
  // because a strand hop needs a result type that can be made empty; the
  // result is always there.
  boost::asio::awaitable<std::optional<Envelope>> callOnStrand(PreparedCall call);
  // Around the handler, on the strand: the checks that read the engine's
  // state (a refusal, or nothing to let the handler run), and the
  // bookkeeping after it (queued events, the activity row, the log line,
  // the publish). `checked`: the handler ran.
  std::optional<Envelope> beginOnStrand(PreparedCall& call);
  void endOnStrand(PreparedCall& call, Envelope& result, bool checked);

  // ---- Start, stop and linking on the strand ----
  struct StartAttempt;

  boost::asio::awaitable<void> startOnStrand();
  boost::asio::awaitable<void> stopOnStrand();
  // The strand-side body of `startPairing`, which starts the engine first.
  boost::asio::awaitable<void> startPairingOnStrand(std::optional<std::string> phone);

  // The service start in progress, which a second start() waits for.
  std::shared_ptr<StartAttempt> starting_;
};

}  // namespace parlorix
