/*
 * Builds the engine's owners, wires them to one another and carries out start and stop. The owners
 * share one context and call back into the engine through small functions, for example to fill a
 * snapshot, hand over an event or deliver a queued message. Start and stop run on the strand,
 * which is given up at each wait, so a flag read before a co_await may have changed after it.
 * Start brings up the service, then the event pump, the accounts and the outbox; stop takes them
 * down with the outbox first. The remaining operations pass straight on to their owner.
 */
#include "ParlorixEngine/Engine.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <system_error>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The folder beside `folder` named `name`. A trailing separator does not make
// the folder its own parent.
std::filesystem::path sibling(const std::filesystem::path& folder, const char* name) {
  // "/data/Downloads/" has no filename, so it is first cut to "/data/Downloads"; the result is
  // then "/data/Work", not "/data/Downloads/Work". A bare "Downloads" has an empty parent and
  // gives the relative path "Work".
  std::filesystem::path self = folder;
  if (!self.has_filename() && self.has_parent_path()) self = self.parent_path();
  return self.parent_path() / name;
}

// The folders of the engine's own data: the session database's folder
// first, then the folders given.
std::vector<std::filesystem::path> ownFolders(const std::string& sessionDatabasePath,
                                              std::vector<std::filesystem::path> given) {
  std::vector<std::filesystem::path> folders;
  folders.push_back(std::filesystem::path(sessionDatabasePath).parent_path());
  for (auto& folder : given)
    folders.push_back(std::move(folder));
  return folders;
}

}  // namespace

// A service start in progress. Later callers of start() wait on the timer,
// which the first caller cancels once the service has answered.
struct Engine::StartAttempt {
  // The latest possible expiry means the gate does not open by itself: a wait on it ends by
  // cancellation.
  explicit StartAttempt(const asio::strand<asio::any_io_executor>& strand)
      : gate(strand, asio::steady_timer::time_point::max()) {}
  asio::steady_timer gate;
  // Tells a waiter whether `failure` holds the outcome yet; a wait can also end because the waiter
  // itself was cancelled.
  bool finished = false;
  std::exception_ptr failure;
};

// Members are built in the order Engine.hpp declares them, not the order of this list: `reach_`
// reads both path members, so they must stay declared before it. Several functions given here use
// owners that are built later, such as `media_` from `ingest_`, and so must not be called until
// construction is over. The same holds for `weak_from_this()`, which is empty until the shared_ptr
// exists; that is why the context gets a function and not a pointer.
Engine::Engine(asio::any_io_executor executor, std::shared_ptr<Store> store,
               std::shared_ptr<WhatsAppEngine> whatsApp, std::shared_ptr<Person> person,
               std::string sessionDatabasePath, std::filesystem::path downloadsDirectory,
               std::vector<std::filesystem::path> protectedDirectories, std::string deviceName,
               std::shared_ptr<MediaReader> mediaReader,
               std::optional<std::filesystem::path> outboxDirectory, DescribeFile describeFile,
               std::optional<asio::any_io_executor> blockingExecutor)
    : context_(std::move(executor), std::move(store), std::move(whatsApp), std::move(person),
               std::move(blockingExecutor),
               [this] { return std::weak_ptr<void>(weak_from_this()); }),
      strandExecutor_(context_.strand()),
      sessionDatabasePath_(std::move(sessionDatabasePath)),
      downloadsDirectory_(std::move(downloadsDirectory)),
      reach_(context_.store(), downloadsDirectory_,
             ownFolders(sessionDatabasePath_, std::move(protectedDirectories))),
      deviceName_(std::move(deviceName)),
      publisher_([this](Snapshot& into) { fillSnapshot(into); }),
      sessions_(context_.store(), context_.person(), publisher_),
      linking_(context_, publisher_, [this] { return running_; }),
      approvals_(context_, sessions_, publisher_),
      pump_(context_, [this](Wire::Event event) { return handle(std::move(event)); }),
      ingest_(context_, publisher_, linking_, sessions_,
              [this](const std::vector<Wire::Message>& messages, const Account& account) {
                media_.readArriving(messages, account);
              }),
      media_(context_, sessions_, publisher_, std::move(mediaReader),
             sibling(downloadsDirectory_, "Work"),
             [this](const Account& account) { linking_.requireLinked(account); }),
      sessionTools_(context_, sessions_, linking_, reach_, approvals_, publisher_, approvalWindow),
      scopes_(context_, sessions_, linking_, reach_),
      readTools_(context_, scopes_, reach_, sessions_, linking_, approvals_, publisher_, media_,
                 [this] { return approvalWindow; }),
      views_(context_, reach_),
      acts_(context_, reach_, sessions_, linking_, approvals_, publisher_, scopes_, readTools_,
            approvalWindow, downloadsDirectory_, sibling(downloadsDirectory_, "Work"),
            std::move(describeFile)),
      outbox_(
          context_, sessions_, linking_, approvals_, publisher_, reach_,
          outboxDirectory ? std::move(*outboxDirectory) : sibling(downloadsDirectory_, "Outbox"),
          [this](ChatKey chat, std::optional<std::string> text, std::optional<OutgoingFile> file,
                 std::optional<Wire::ReplyReference> reply) {
            return acts_.deliver(std::move(chat), std::move(text), std::move(file),
                                 std::move(reply));
          },
          [this] { scopes_.afterLookup(); }),
      scheduler_(context_, sessions_, linking_, approvals_, publisher_, reach_, scopes_, acts_,
                 outbox_),
      sessionControl_(context_, sessions_, publisher_, views_),
      rules_(context_, reach_, publisher_) {
  // Still empty while the owners above are built, so `media_` and `acts_` are given the path
  // worked out anew. All three must name the same folder.
  workDirectory_ = sibling(downloadsDirectory_, "Work");
}

Engine::~Engine() = default;

// ---- Start and stop ----

asio::awaitable<void> Engine::start() {
  co_await context_.onStrand(startOnStrand());
}

asio::awaitable<void> Engine::stop() {
  co_await context_.onStrand(stopOnStrand());
}

asio::awaitable<void> Engine::startOnStrand() {
  if (running_) co_return;
  // The copy keeps the timer and the outcome alive after the first caller has reset `starting_`.
  if (auto attempt = starting_) {
    // Cancelling the gate is the normal way on, so as_tuple takes the error as a value instead of
    // letting it throw.
    co_await attempt->gate.async_wait(asio::as_tuple(asio::use_awaitable));
    if (attempt->finished && attempt->failure) std::rethrow_exception(attempt->failure);
    co_return;
  }

  // Made before the service starts, because the service takes the sink as an argument of its
  // start. The pump gets the feed only once that start has succeeded.
  auto feed = EventPump::feed();
  auto attempt = std::make_shared<StartAttempt>(context_.strand());
  starting_ = attempt;
  std::exception_ptr failure;
  WhatsAppEngine::EventSink events = feed.sink();
  try {
    co_await context_.whatsApp()->start(sessionDatabasePath_, deviceName_, std::move(events));
  } catch (...) {
    // Kept rather than rethrown here, so that the waiters are released and `starting_` is cleared
    // first.
    failure = std::current_exception();
  }
  // From here to `pump_.run` nothing suspends, so a waiter resumed on the strand finds the outcome
  // set and, after a success, `running_` true.
  starting_.reset();
  attempt->finished = true;
  attempt->failure = failure;
  attempt->gate.cancel();
  if (failure) std::rethrow_exception(failure);

  // Must come before refreshAccounts(), which does nothing while the engine is not running.
  running_ = true;
  pump_.run(std::move(feed));

  co_await refreshAccounts();
  auto store = context_.store();
  auto work = workDirectory_;
  // Runs on the blocking executor, so it holds its own copies of the store pointer and the path
  // and touches no strand state. A failed pruning is dropped, so that it neither fails the start
  // nor keeps the folder from being cleared.
  auto tidy = [store, work] {
    try {
      store->pruneActivity(90);
    } catch (const std::exception&) {
    }
    // With an error code, remove_all reports file system errors here instead of throwing; a folder
    // that does not exist is no error.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  };
  co_await context_.blocking(std::move(tidy));
  // A stop that came while this start waited has the last word: a stopped
  // engine gets no outbox.
  if (!running_) co_return;
  outbox_.start();
  publish();
}

asio::awaitable<void> Engine::stopOnStrand() {
  if (!running_) co_return;
  outbox_.stop();
  media_.stop();
  co_await context_.whatsApp()->stop();
  // Finished only after the service has stopped, so events it delivers while stopping still find
  // the pump open.
  pump_.finish();
  // No wait follows, so other operations on the strand do not see the engine stopped with accounts
  // still shown as connected.
  running_ = false;
  linking_.disconnectAll();
  publish();
}

// ---- Accounts and linking ----

asio::awaitable<void> Engine::refreshAccounts() {
  co_await linking_.refreshAccounts();
}

// The account is taken by value, here and in the forwarders below, so that it lives in the
// coroutine's own frame; a reference could dangle while the operation waits.
asio::awaitable<void> Engine::refreshGroups(Account account) {
  co_await linking_.refreshGroups(std::move(account));
}

asio::awaitable<void> Engine::refreshContacts(Account account) {
  co_await linking_.refreshContacts(std::move(account));
}

asio::awaitable<void> Engine::refileLIDs(Account account) {
  co_await linking_.refileLIDs(std::move(account));
}

asio::awaitable<void> Engine::startPairing(std::optional<std::string> phone) {
  co_await context_.onStrand(startPairingOnStrand(std::move(phone)));
}

asio::awaitable<void> Engine::startPairingOnStrand(std::optional<std::string> phone) {
  // Returns at once when the engine runs, and waits along when another start is in progress. If it
  // throws, linking is not reached.
  co_await start();
  co_await linking_.startPairingOnStrand(std::move(phone));
}

asio::awaitable<void> Engine::cancelPairing() {
  co_await linking_.cancelPairing();
}

asio::awaitable<void> Engine::dismissPairing() {
  co_await linking_.dismissPairing();
}

asio::awaitable<void> Engine::unlink(Account account) {
  co_await linking_.unlink(std::move(account));
}

asio::awaitable<void> Engine::deleteAccount(Account account) {
  co_await linking_.deleteAccount(std::move(account));
}

asio::awaitable<void> Engine::reconnect(Account account) {
  co_await linking_.reconnect(std::move(account));
}

// ---- Approvals ----

asio::awaitable<std::optional<ApprovalAnswer>> Engine::ask(ApprovalRequest request) {
  co_return co_await approvals_.ask(std::move(request));
}

// ---- Service events ----

asio::awaitable<void> Engine::handle(Wire::Event event) {
  co_await ingest_.handle(std::move(event));
}

}  // namespace parlorix
