// Scheduling messages for later. For agents: the schedule tool (the two
// times, the message checked and allowed as the act side checks and allows
// any message, then kept for the outbox), and the session's own list and
// cancel (a message of another session, of the person, or in a chat the
// session can no longer see does not exist for them). For the person: the list the interface shows,
// the person's own scheduling, cancelling and sending at once. The person is not an agent: no
// session, rule, card or reach applies, and the person may cancel or send agents' messages too.
//
// Owns no state: what waits is in the store and in the outbox's folder
// (`Outbox`). Runs on the engine's strand; the person's operations may be
// awaited from any executor and hop there themselves. A file is described
// and frozen beside the strand, and the tools' store reads run there in
// their call's scope (`CallScopes`).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Acts;
class Approvals;
class Arguments;
class CallScopes;
class EngineContext;
class Linking;
class OpenedFile;
class Outbox;
class Publisher;
class ReachRules;
struct ScheduledItem;

class Scheduler {
 public:
  using Caller = Sessions::Caller;

  // Messages wait in `outbox`, which is woken for each new one. An agent's
  // message is checked and allowed by `acts`, which also describes files
  // (and holds the test hook after each file hop), in the call's scope
  // (`scopes`). The person schedules only for accounts `linking` holds;
  // whether the person stopped all agents (`approvals`) shows in the list;
  // the session that scheduled a message the person cancels is told through
  // `sessions` while `reach` lets it see the chat; what changes publishes
  // through `publisher`.
  Scheduler(EngineContext& context, Sessions& sessions, Linking& linking, Approvals& approvals,
            Publisher& publisher, ReachRules& reach, CallScopes& scopes, Acts& acts,
            Outbox& outbox);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The send time and the deadline ("anytime": none) an agent gave, checked
  // against `now`: internet date-times with their offsets, the send time in
  // the coming year, the deadline after it. Throws E_INVALID_ARGUMENTS.
  std::pair<Date, std::optional<Date>> times(const std::string& sendAt,
                                             const std::string& sendBy) const;

  // ---- The agents' tools (on the strand) ----

  // parlorix_schedule: a message checked as parlorix_send checks it, with
  // the times "send_at" and "send_by", shown to the person when the rules
  // ask, then kept for the outbox.
  boost::asio::awaitable<Envelope> schedule(Arguments arguments, Caller who);
  // parlorix_scheduled: what the session scheduled, by "state".
  boost::asio::awaitable<Envelope> listScheduled(Arguments arguments, Caller who);
  // parlorix_cancel_scheduled: withdraws the session's message "id" while
  // it still waits.
  boost::asio::awaitable<Envelope> cancelScheduled(Arguments arguments, Caller who);

  // ---- The person's side (any executor) ----

  // Every scheduled message the person may see, by send time, then creation:
  // only those still to go (scheduled or sending) unless `includeFinished`.
  // Never fails: a store failure gives none.
  boost::asio::awaitable<std::vector<ScheduledItem>> personScheduled(bool includeFinished);
  // The same list, or none when the store failed: for readers that must not
  // take a failure for an empty outbox.
  boost::asio::awaitable<std::optional<std::vector<ScheduledItem>>> personScheduledRead(
      bool includeFinished);
  // Schedules the person's own message; gives its id. No rule, card or reach
  // applies. Throws E_NOT_LINKED, E_SIGNED_OUT, E_INVALID_ARGUMENTS, the
  // file's and the store's failures; nothing is kept then.
  boost::asio::awaitable<std::string> scheduleAsPerson(ChatKey chat,
                                                       std::optional<std::string> text,
                                                       std::optional<std::string> file,
                                                       std::optional<std::string> replyTo,
                                                       Date sendAt, std::optional<Date> sendBy);
  // True when the message was still waiting and is now cancelled. Never
  // fails.
  boost::asio::awaitable<bool> cancelScheduledAsPerson(std::string id);
  // Sends a waiting message at once, even while agents are stopped; true
  // when it no longer waits afterwards. Never fails.
  boost::asio::awaitable<bool> sendScheduledNow(std::string id);

 private:
  // An agent's message the person allowed, to keep for the outbox.
  struct AgentMessage {
    Caller session;
    ChatKey key;
    // The chat reference the agent gave; none when it gave a phone number.
    std::optional<std::string> reference;
    // As finally approved.
    std::optional<std::string> text;
    std::optional<OutgoingFile> file;
    // The file, opened once when it was checked; the copy is read from it.
    std::shared_ptr<const OpenedFile> opened;
    std::optional<Wire::ReplyReference> reply;
    std::vector<Action> actions;
    // The chat's reach for agents now, and the name the card showed.
    Reach reach = Reach::hidden;
    std::string label;
    Date sendAt;
    std::optional<Date> sendBy;
    // The person changed the text on the card.
    bool edited = false;
  };
  // Freezes the message's file (beside the strand), stores the message and
  // wakes the outbox; gives the tool's answer. Throws E_DENIED when the
  // person cleared a message without a file, E_SESSION_UNKNOWN when the
  // person ended the session while its file was copied, E_FILE and the
  // store's failure; nothing is kept then.
  boost::asio::awaitable<Envelope> keep(AgentMessage message);
  // The session's scheduled messages as the scheduled tool lists them.
  // Store work, beside the strand: it holds the store and the rules, which
  // decide from the store alone, not the scheduler.
  static Envelope listedFor(Store& store, const ReachRules& reach, const Caller& session,
                            const Arguments& arguments);
  // The message as the session may see it; none when it is not the
  // session's or its chat is no longer in reach. Store work, as
  // `listedFor`.
  static std::optional<Store::OutboxRow> shownTo(Store& store, const ReachRules& reach,
                                                 const Caller& session, const std::string& id);

  // The strand-side bodies of the person's operations of the same names.
  std::optional<std::vector<ScheduledItem>> personScheduledReadNow(bool includeFinished);
  boost::asio::awaitable<std::string> scheduleAsPersonOnStrand(
      ChatKey chat, std::optional<std::string> text, std::optional<std::string> file,
      std::optional<std::string> replyTo, Date sendAt, std::optional<Date> sendBy);
  bool cancelScheduledAsPersonNow(const std::string& id);
  boost::asio::awaitable<bool> sendScheduledNowOnStrand(std::string id);

  EngineContext& context_;
  Sessions& sessions_;
  Linking& linking_;
  Approvals& approvals_;
  Publisher& publisher_;
  ReachRules& reach_;
  CallScopes& scopes_;
  Acts& acts_;
  Outbox& outbox_;
};

}  // namespace parlorix
