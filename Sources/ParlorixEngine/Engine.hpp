// The engine: the one object at the centre of the application. It owns the
// application database, the WhatsApp service, the channel to the person, the
// agents' session handles with their event queues and waiters, the account
// and linking state the user interface shows, and the background tasks of
// the event pump, the outbox and the media reader.
//
// The engine behaves as an actor: all of its state lives on its strand.
// Its asynchronous operations are coroutines that may be awaited from any
// executor; they run on the strand and give it up only while they wait (for
// the service, the person, the store or a timer), so other operations may run
// in between and change the state. Its synchronous operations, and the data
// members `now` and `approvalWindow`, must be used on the strand
// (`executor()`), or before the engine is shared with anything that runs.
//
// An engine is always owned by a std::shared_ptr (std::make_shared): its tasks
// hold it weakly and never prolong its life. Destroying it neither stops the
// service nor cancels tasks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixCore/RecordCoding.hpp"
#include "ParlorixCore/WhatsAppEngine.hpp"
#include "ParlorixEngine/Approval.hpp"
#include "ParlorixEngine/EventQueue.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/Resumption.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class MediaReader;
struct OutgoingFile;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using AccountStatus = EngineAccountStatus;
  using Pairing = EnginePairing;
  using HandleSummary = EngineHandleSummary;
  using Snapshot = EngineSnapshot;

  using Clock = std::function<Date()>;
  using Observer = std::function<void(const Snapshot&)>;
  // Describes a file before it is sent or scheduled: (path, as a document).
  using DescribeFile = std::function<boost::asio::awaitable<OutgoingFile>(std::string, bool)>;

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
  // strand is made on it, and blocking store work and the tasks that race an
  // approval run on it beside the strand.
  Engine(boost::asio::any_io_executor executor, std::shared_ptr<Store> store,
         std::shared_ptr<WhatsAppEngine> whatsApp, std::shared_ptr<Person> person,
         std::string sessionDatabasePath, std::filesystem::path downloadsDirectory,
         std::vector<std::filesystem::path> protectedDirectories, std::string deviceName,
         std::shared_ptr<MediaReader> mediaReader = nullptr,
         std::optional<std::filesystem::path> outboxDirectory = std::nullopt,
         DescribeFile describeFile = nullptr);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine's strand.
  const boost::asio::strand<boost::asio::any_io_executor>& executor() const { return strand_; }

  // ---- Start and stop ----

  // Starts the service and the background work: the event pump, the account
  // list, activity pruning, a clean work folder, the outbox, and a published
  // snapshot. Does nothing while running. A failing service start is thrown
  // unchanged and leaves the engine as it was; the next call starts again.
  // A call made while another one waits for the service waits with it and
  // shares its outcome, so the service is started once.
  virtual boost::asio::awaitable<void> start();
  // Stops the background work and the service; every account shows
  // "disconnected" in one published snapshot. The pump is not cancelled: it
  // still handles the events delivered before. Does nothing when not running.
  // Never fails.
  virtual boost::asio::awaitable<void> stop();

  // ---- Snapshots and observer ----

  // Replaces the observer (nullptr removes it); a new observer gets a snapshot
  // at once. The observer is called on the strand, synchronously, while the
  // operation that published is still running: it must return quickly and
  // must not wait for the engine.
  virtual void setObserver(Observer observer);
  virtual Snapshot snapshot() const;
  virtual HandleSummary summary(const HandleRecord& record, const PrivacyDefaults& defaults) const;
  // Calls the observer, if any, with a fresh snapshot.
  virtual void publish();
  // Stored content the snapshot does not carry changed: `revision` goes up by
  // one, then publish().
  virtual void changed();

  // The text of an error for logs and messages: a WireError's or a
  // ParlorixError's message alone, else the error's own description.
  static std::string describe(const std::exception& error);
  static std::string describe(std::exception_ptr error);

  // ---- Accounts ----

  // Rebuilds `accounts` from the store and the service. Does nothing while
  // not running; a failure is logged and changes nothing. Never fails.
  virtual boost::asio::awaitable<void> refreshAccounts();

  // ---- Approvals ----

  // Shows the request to the person and waits for the first of their answer,
  // the request's deadline and the cancellation of the calling coroutine.
  // Gives the answer, or none when the deadline or the cancellation came
  // first; the card is then withdrawn. A late answer is ignored. Never throws.
  boost::asio::awaitable<std::optional<ApprovalAnswer>> ask(ApprovalRequest request);

  // ---- Tool calls and the engine core's tools ----
  // ---- (end of tool calls) ----

  // ---- Callers and session event queues ----
  // ---- (end of callers and queues) ----

  // ---- WhatsApp event ingest, accounts and pairing ----
  // ---- (end of ingest, accounts and pairing) ----

  // ---- Person-side views and control ----
  // ---- (end of person-side operations) ----

  // ---- State, as the engine's own operations see it (on the strand) ----

  Store& store() const { return *store_; }
  WhatsAppEngine& whatsApp() const { return *whatsApp_; }
  Person& person() const { return *person_; }
  const std::string& sessionDatabasePath() const { return sessionDatabasePath_; }
  const std::filesystem::path& downloadsDirectory() const { return downloadsDirectory_; }
  // The session database's folder first, then the folders given.
  const std::vector<std::filesystem::path>& protectedDirectories() const {
    return protectedDirectories_;
  }
  const DescribeFile& describeFile() const { return describeFile_; }
  const std::string& deviceName() const { return deviceName_; }
  const std::shared_ptr<MediaReader>& mediaReader() const { return mediaReader_; }
  const std::filesystem::path& outboxDirectory() const { return outboxDirectory_; }
  // "Work" beside the downloads folder; deleted at every start.
  const std::filesystem::path& workDirectory() const { return workDirectory_; }

  bool running() const { return running_; }
  const std::map<std::string, AccountStatus>& accounts() const { return accounts_; }
  const std::map<std::string, HandleRecord>& handles() const { return handles_; }
  IdleLimit idleLimit() const { return idleLimit_; }
  std::int64_t nextHandleNumber() const { return nextHandleNumber_; }
  std::int64_t waiting() const { return waiting_; }
  std::int64_t working() const { return working_; }
  std::int64_t revision() const { return revision_; }
  bool paused() const { return paused_; }

  // The clock of the scheduled-message outbox and of approval deadlines; may
  // be replaced.
  Clock now;
  // Seconds the person has to answer an approval card.
  double approvalWindow = standardApprovalWindow;

 protected:
  // One background task: cancelling it emits terminal cancellation into the
  // coroutine. Cancel on the strand only.
  struct Task {
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    void cancel() const;
  };

  // Starts a coroutine on the strand as a task; a failure that ends it is
  // logged with the text before it. The coroutine must hold the engine only
  // weakly.
  Task spawnTask(boost::asio::awaitable<void> work, const char* failureText);

  // Handles one event of the service; a failure is the caller's to log.
  virtual boost::asio::awaitable<void> handle(Wire::Event event);
  // Marks interrupted sends, purges old finished ones and wakes the outbox.
  virtual void startOutbox();

  // Runs the operation on the strand and gives its outcome to the awaiting
  // coroutine, wherever that runs.
  template <class T>
  boost::asio::awaitable<T> onStrand(boost::asio::awaitable<T> operation) {
    co_return co_await boost::asio::co_spawn(strand_, std::move(operation),
                                             boost::asio::use_awaitable);
  }

  // Runs blocking work (the store, the file system) beside the strand and
  // resumes on the strand with its result or its exception.
  //
  // In coroutines, GCC 12 destroys a lambda or aggregate temporary made in a
  // full-expression that contains co_await twice. Name such values first and
  // move them in, as here and at every caller.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> blocking(F work) {
    using R = std::invoke_result_t<F>;
    auto run = [work = std::move(work)]() mutable -> boost::asio::awaitable<R> {
      co_return work();
    };
    co_return co_await boost::asio::co_spawn(executor_, std::move(run), boost::asio::use_awaitable);
  }

  // ---- Fixed at construction ----
  boost::asio::any_io_executor executor_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<WhatsAppEngine> whatsApp_;
  std::shared_ptr<Person> person_;
  std::string sessionDatabasePath_;
  std::filesystem::path downloadsDirectory_;
  std::vector<std::filesystem::path> protectedDirectories_;
  DescribeFile describeFile_;
  std::string deviceName_;
  std::shared_ptr<MediaReader> mediaReader_;
  std::filesystem::path outboxDirectory_;
  std::filesystem::path workDirectory_;

  // ---- Mutable state ----
  bool running_ = false;
  std::map<std::string, AccountStatus> accounts_;
  std::optional<Pairing> pairing_;
  std::optional<std::string> pairingSession_;
  std::set<std::string> refiling_;
  std::optional<Task> pump_;
  std::shared_ptr<EventQueue<Wire::Event>::Producer> eventsContinuation_;
  bool paused_ = false;
  // Keyed by token digest.
  std::map<std::string, HandleRecord> handles_;
  std::map<std::string, std::vector<Event>> queues_;
  using Waiter = Resumption<>;
  std::map<std::string, std::map<boost::uuids::uuid, Waiter>> waiters_;
  std::int64_t waiting_ = 0;
  std::int64_t working_ = 0;
  std::int64_t revision_ = 0;
  IdleLimit idleLimit_ = IdleLimit::day;
  std::int64_t nextHandleNumber_ = 1;
  Observer observer_;
  std::optional<Task> mediaWorker_;
  std::optional<Task> outboxLoop_;
  std::optional<Task> outboxPass_;

  // ---- Tool surface: internals ----
  // ---- (end of tool surface internals) ----

  // ---- Ingest, accounts, pairing and person side: internals ----
  // ---- (end of ingest and person-side internals) ----

 private:
  struct StartAttempt;

  boost::asio::awaitable<void> startOnStrand();
  boost::asio::awaitable<void> stopOnStrand();
  boost::asio::awaitable<void> refreshAccountsOnStrand();
  boost::asio::awaitable<std::optional<ApprovalAnswer>> askOnStrand(ApprovalRequest request,
                                                                    bool alreadyCancelled);
  // Called only by the event pump: handles one event and logs its failure.
  boost::asio::awaitable<void> receive(Wire::Event event);
  static boost::asio::awaitable<void> pumpEvents(std::weak_ptr<Engine> engine,
                                                 std::shared_ptr<EventQueue<Wire::Event>> queue);
  void loadHandles();

  // The service start in progress, which a second start() waits for.
  std::shared_ptr<StartAttempt> starting_;
};

}  // namespace parlorix
