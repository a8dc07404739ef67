// The agents' sessions: each session's record by token digest, its event
// queue and waiters, the counts of approvals waiting and calls working, the
// person's idle limit and the next handle number; and announcing, which
// decides on one snapshot of the store which sessions are told of newly
// stored messages.
//
// Runs on the engine's strand; no method suspends. Its store writes are one
// short transaction or go behind the call (`saveHandleLater`). The static
// `readAnnounced` reads only the store it is given, so it may run beside the
// strand as well; the static `digestOf` and `Token::make` read nothing but
// their own input, so a call works them out on its own thread before it
// reaches the strand.
#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Approval.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/Snapshot.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Arguments;
class Publisher;

class Sessions {
 public:
  // The session of one tool call: its token digest and its record as this
  // call refreshed it.
  struct Caller {
    std::string digest;
    HandleRecord record;
  };
  // An agent's own close (or its idle end) writes the row's deletion behind
  // the call, in order with the other bookkeeping; the person's end deletes
  // it at once, so that a session the person ended stays ended whatever
  // happens to the process next.
  enum class Deletion { atOnce, behind };

  // What decides a message for every session alike, read once per message.
  // The references, the hidden sender and the text are read ahead for a
  // message a session was known to be told of, else when one is.
  struct Announced {
    bool skipped = false;
    Reach reach = Reach::hidden;
    std::optional<bool> fromHidden;
    std::optional<std::string> chat;  // its reference, once issued
    std::optional<std::string> from;
    std::optional<hublet::JSON> text;
    bool textShown = false;
  };
  // Of each chat of the messages, whether an open session would be told of
  // a message in it were the chat readable, and were it under ask.
  struct Audience {
    bool ifReadable = false;
    bool ifAsk = false;
  };
  using Audiences = std::map<std::string, Audience>;
  using Waiter = Resumption<>;

  // Reads the stored session handles and the idle-limit setting; a store
  // that fails gives no sessions and the limit `day`. Never fails.
  Sessions(std::shared_ptr<Store> store, std::shared_ptr<Person> person, Publisher& publisher);
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // ---- Records ----

  // Keyed by token digest.
  const std::map<std::string, HandleRecord>& handles() const { return handles_; }
  bool contains(const std::string& digest) const { return handles_.contains(digest); }
  bool empty() const { return handles_.empty(); }
  // The open session's record, or nullptr.
  HandleRecord* find(const std::string& digest);
  const HandleRecord* find(const std::string& digest) const;
  // The record of the session with this id, or nullptr.
  HandleRecord* withID(const std::string& id, std::string* digest = nullptr);
  // Changes the open session's record and stores it; a store that fails
  // leaves the change in force for the running session. False, changing
  // nothing, for a session that is not open. Publishes nothing.
  bool update(const std::string& digest, const std::function<void(HandleRecord&)>& change);
  // Adds or replaces the record; stores nothing.
  void put(const std::string& digest, HandleRecord record);
  // The id of a new session ("h" and the next number), given out once.
  std::string nextID();

  // Whether resolving a session records its use. A call that ends the
  // session leaves the use out: the row's deletion, queued next, would take
  // its place in the same batch.
  enum class Use { recorded, ending };
  // The digest of the "session" argument's token, from the argument alone.
  // Throws ParlorixError (E_SESSION_REQUIRED, E_SESSION_UNKNOWN for text
  // that is no token, or E_INVALID_ARGUMENTS for a "session" that is not
  // text).
  static std::string digestOf(const Arguments& arguments);
  // Resolves the token's digest to its open session, ending a session idle
  // past the person's limit, and records the use unless the call ends the
  // session. Throws ParlorixError E_SESSION_UNKNOWN.
  Caller caller(std::string digest, Use use = Use::recorded);
  // Both of the above.
  Caller caller(const Arguments& arguments, Use use = Use::recorded);
  // Ends the session: its record, queue and stored handle go, its waiters
  // are resumed, its open cards withdrawn (while any approval waits), and a
  // snapshot is published. A digest without a session changes nothing.
  void end(const std::string& digest, Deletion deletion = Deletion::atOnce);

  // A new session's token and its digest.
  struct Token {
    std::string text;
    std::string digest;
    // Throws std::system_error when the secure random source fails.
    static Token make();
  };
  // The session tools that make and close a session. A new session becomes
  // `made`, the call's caller from then on, so the call's bookkeeping need
  // not digest the token it hands out again. The token is `token` when one
  // was made ahead, else one made now.
  Envelope create(const Arguments& arguments, const std::optional<std::string>& client,
                  std::optional<Caller>& made, std::optional<Token> token = std::nullopt);
  Envelope create(const Arguments& arguments, const std::optional<std::string>& client);
  Envelope close(const Caller& who);

  // ---- Event queues and waiters ----

  // Appends the event to the session's queue (the newest 200 are kept, also
  // for a digest without a session) and resumes the session's waiters.
  void queue(Event event, const std::string& digest);
  // Queues the event for every open session.
  void queueForAll(const Event& event);
  // Moves the session's queued events into the result, at most `limit` in
  // all; those that do not fit stay queued.
  void attachQueued(Envelope& result, const std::string& digest, std::int64_t limit);
  // Resumes the waiter at once when the session has events queued or is not
  // open; otherwise keeps it until the next event for the session, the
  // session's end or removeWaiter. Each waiter is resumed exactly once.
  void addWaiter(const std::string& digest, const boost::uuids::uuid& id, Waiter waiter);
  // Removes and resumes the waiter when it is still registered.
  void removeWaiter(const std::string& digest, const boost::uuids::uuid& id);
  const std::map<std::string, std::deque<Event>>& queues() const { return queues_; }
  // The events queued under the digest; none for a digest without a queue.
  const std::deque<Event>& queued(const std::string& digest) const;
  const std::map<std::string, std::map<boost::uuids::uuid, Waiter>>& waiters() const {
    return waiters_;
  }

  // ---- Announcing decided on one snapshot ----

  Audiences audienceOf(const std::vector<Wire::Message>& messages, const Account& account) const;
  // Reads only the store: beside the strand as well as on it. For a message
  // of a chat `audience` holds, also what it is announced with.
  static std::vector<Announced> readAnnounced(Store& store,
                                              const std::vector<Wire::Message>& messages,
                                              const Account& account, const Audiences& audience);
  static bool fromHidden(const Store& store, const Wire::Message& message, const Account& account);
  // Reads what the message is announced with and `each` lacks: skipped when
  // whether its sender is hidden cannot be read; throws when its chat's
  // reference cannot be issued.
  static void complete(Store& store, const Wire::Message& message, const Account& account,
                       Announced& each);
  // Queues a "message" event for every open session that may read the chat
  // of each newly stored message of the account, from what was read ahead
  // for them (`readAnnounced`), else reading it all. Never fails.
  void announce(const std::vector<Wire::Message>& messages, const Account& account,
                std::optional<std::vector<Announced>> common = std::nullopt);

  // ---- Counts and settings the snapshot shows ----

  // Approval cards waiting for the person; tool calls in progress.
  std::int64_t waiting() const { return waiting_; }
  std::int64_t working() const { return working_; }
  void addWaiting(std::int64_t change) { waiting_ += change; }
  void addWorking(std::int64_t change) { working_ += change; }
  IdleLimit idleLimit() const { return idleLimit_; }
  // Keeps the limit for the sessions' next calls; stores nothing.
  void setIdleLimit(IdleLimit limit) { idleLimit_ = limit; }
  std::int64_t nextHandleNumber() const { return nextHandleNumber_; }

  // The sessions as the snapshot lists them, most recently used first, into
  // `into`'s handles, reusing its storage.
  void fillHandles(EngineSnapshot& into) const;
  static EngineHandleSummary summary(const HandleRecord& record, const PrivacyDefaults& defaults);
  static void fillSummary(EngineHandleSummary& into, const HandleRecord& record,
                          const PrivacyDefaults& defaults);

 private:
  void load();
  // The events `announce` queues, per session digest; the store's reads
  // may throw only where a message is skipped.
  void decideAnnouncements(const std::vector<Wire::Message>& messages, const Account& account,
                           std::vector<Announced>& common,
                           std::vector<std::pair<std::string, Event>>& queued);

  std::shared_ptr<Store> store_;
  std::shared_ptr<Person> person_;
  Publisher& publisher_;

  std::map<std::string, HandleRecord> handles_;
  std::map<std::string, std::deque<Event>> queues_;
  std::map<std::string, std::map<boost::uuids::uuid, Waiter>> waiters_;
  std::int64_t waiting_ = 0;
  std::int64_t working_ = 0;
  IdleLimit idleLimit_ = IdleLimit::day;
  std::int64_t nextHandleNumber_ = 1;
};

}  // namespace parlorix
