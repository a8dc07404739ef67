/*
 * Checks send times and carries out the person's listing, scheduling, cancelling and immediate
 * sending. The public coroutines hop to the strand and run a private body there. Scheduling
 * freezes any file first, stores the row next and wakes the outbox last, so the outbox finds a
 * complete message; cancelling changes the row first and discards the frozen copy after. Listing
 * and cancelling turn store failures into plain results, while scheduling lets them through.
 */
#include "ParlorixEngine/Scheduler.hpp"

#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/DateText.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/Outbox.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

namespace asio = boost::asio;
using State = Store::ScheduledState;

namespace {

// How far ahead a message may be scheduled: 366 days.
constexpr auto longestAhead = std::chrono::seconds(31622400);

ParlorixError badTime(std::string message) {
  return ParlorixError(ErrorCode::invalidArguments, std::move(message));
}

}  // namespace

Scheduler::Scheduler(EngineContext& context, Sessions& sessions, Linking& linking,
                     Approvals& approvals, Publisher& publisher, ReachRules& reach,
                     CallScopes& scopes, Acts& acts, Outbox& outbox)
    : context_(context),
      sessions_(sessions),
      linking_(linking),
      approvals_(approvals),
      publisher_(publisher),
      reach_(reach),
      scopes_(scopes),
      acts_(acts),
      outbox_(outbox) {}

// The clock is read once, so both limits are measured from the same instant. Offsets count: when
// it is 08:00 UTC, a send time of 09:00+01:00 on the same day is that very instant and is refused,
// since the time must be strictly later.
std::pair<Date, std::optional<Date>> Scheduler::times(const std::string& sendAt,
                                                      const std::string& sendBy) const {
  const Date current = context_.now();
  auto at = parseDateTime(sendAt, DateTimeForm::internet);
  if (!at) throw badTime("send_at: a time with its offset, like 2026-12-15T09:00:00+01:00.");
  if (*at <= current) throw badTime("send_at is in the past. To send now, use parlorix_send.");
  // Exactly 366 days ahead still passes; one second more does not.
  if (*at > current + longestAhead) throw badTime("send_at is more than a year ahead.");
  // Only this exact spelling means no deadline; any other text must parse as a date-time.
  if (sendBy == "anytime") return {*at, std::nullopt};
  auto by = parseDateTime(sendBy, DateTimeForm::internet);
  if (!by) throw badTime("send_by: a time with its offset, or \"anytime\".");
  if (*by <= *at) throw badTime("send_by must be after send_at.");
  return {*at, *by};
}

// ---- Listing ----

asio::awaitable<std::vector<ScheduledItem>> Scheduler::personScheduled(bool includeFinished) {
  auto list = [this, includeFinished] {
    // A failed store read looks like an empty outbox here; `personScheduledRead` keeps the two
    // apart.
    return personScheduledReadNow(includeFinished).value_or(std::vector<ScheduledItem>{});
  };
  co_return co_await context_.onStrandNow(std::move(list));
}

asio::awaitable<std::optional<std::vector<ScheduledItem>>> Scheduler::personScheduledRead(
    bool includeFinished) {
  auto list = [this, includeFinished] { return personScheduledReadNow(includeFinished); };
  co_return co_await context_.onStrandNow(std::move(list));
}

// None means the store could not be read, while an empty list means nothing matched the states.
std::optional<std::vector<ScheduledItem>> Scheduler::personScheduledReadNow(bool includeFinished) {
  std::vector<State> states{State::scheduled, State::sending};
  if (includeFinished) states = allCases<State>();
  std::vector<Store::OutboxRow> rows;
  try {
    rows = context_.store()->scheduled(states);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<ScheduledItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    // A row whose record cannot be decoded is left out, so one bad record does not hide the rest
    // of the list.
    if (auto record = ScheduledSend::decoded(row.record)) {
      items.push_back(ScheduledItem::make(row, *record, approvals_.paused()));
    }
  }
  return items;
}

// ---- Scheduling ----

asio::awaitable<std::string> Scheduler::scheduleAsPerson(ChatKey chat,
                                                         std::optional<std::string> text,
                                                         std::optional<std::string> file,
                                                         std::optional<std::string> replyTo,
                                                         Date sendAt, std::optional<Date> sendBy) {
  co_return co_await context_.onStrand(scheduleAsPersonOnStrand(
      std::move(chat), std::move(text), std::move(file), std::move(replyTo), sendAt, sendBy));
}

// Checks the account, the times and the content before copying anything. Awaiting the file work
// gives up the strand, so other work may change the store or the rules in between; what depends on
// them is read afterwards.
asio::awaitable<std::string> Scheduler::scheduleAsPersonOnStrand(
    ChatKey chat, std::optional<std::string> text, std::optional<std::string> file,
    std::optional<std::string> replyTo, Date sendAt, std::optional<Date> sendBy) {
  const auto& store = context_.store();
  linking_.requireLinked(chat.account);
  const Date current = context_.now();
  // The interface hands over finished dates rather than text, so the limits of `times` are applied
  // again here.
  if (sendAt <= current || sendAt > current + longestAhead) {
    throw ParlorixError(ErrorCode::invalidArguments, "Choose a time in the next year.");
  }
  if (sendBy && *sendBy <= sendAt) {
    throw ParlorixError(ErrorCode::invalidArguments, "The deadline must be after the send time.");
  }
  // Text that trims to nothing counts as absent: with a file the message goes without a caption,
  // without one it is refused below as nothing to send.
  if (text) {
    auto trimmed = AgentText::trimmed(*text);
    text = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  }
  std::optional<OutgoingFile> outgoing;
  if (file) {
    auto describing = acts_.describeFile(*file, false);
    outgoing = co_await context_.besideStrand(std::move(describing));
  }
  if (!text && !outgoing) throw ParlorixError(ErrorCode::invalidArguments, "Nothing to send.");

  std::optional<Wire::ReplyReference> reply;
  if (replyTo) {
    // When the store does not have the quoted message, the new one is scheduled without a quote.
    if (auto quoted = store->message(chat.account, chat.jid, *replyTo)) {
      reply = Wire::ReplyReference{quoted->id, quoted->wireSender(), quoted->text.value_or("")};
    }
  }

  // Drawn before the copy is made because the frozen file and the outbox row share this id;
  // discarding the copy later needs nothing else.
  const std::string id = makeScheduledID();
  ScheduledSend record;
  if (outgoing) {
    // The copy, of up to 100 MB, is made beside the strand.
    auto freezing = [outbox = &outbox_, after = acts_.afterFileWork, outgoing, id] {
      auto frozen = outbox->freeze(outgoing, id);
      if (after) after();
      return frozen;
    };
    record.file = co_await context_.blocking(std::move(freezing));
  }
  try {
    // Read after the copy: the rules may have changed while it was made.
    PrivacyDefaults defaults = store->privacyDefaults();
    std::optional<Store::ChatRow> row = store->chat(chat.account, chat.jid);
    record.text = text;
    record.reply = reply;
    // A file with a caption is one `sendFile` action, not a file and a separate text.
    record.actions = {record.file ? Action::sendFile : Action::send};
    record.reachAtScheduling = reach_.currentReach(chat, row, defaults);
    record.label = reach_.ownCardName(chat, row);
    store->addScheduled(id, chat.account, chat.jid, record.encoded(), sendAt, sendBy);
  } catch (...) {
    // No row refers to the copy when storing fails, so it would stay in the outbox folder for
    // good.
    outbox_.discardFrozen(id);
    throw;
  }
  // The message is already stored at this point. A failure to clear the draft is swallowed,
  // because throwing would report an error for a message that will still go out.
  try {
    // The person has written this message: an agent's suggestion for the
    // chat is done with.
    store->setDraft(chat.account, chat.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  outbox_.wake();
  publisher_.changed();
  co_return id;
}

// ---- Cancelling ----

asio::awaitable<bool> Scheduler::cancelScheduledAsPerson(std::string id) {
  auto cancel = [this, id = std::move(id)] { return cancelScheduledAsPersonNow(id); };
  co_return co_await context_.onStrandNow(std::move(cancel));
}

// The store's answer decides: false leaves the row and its frozen file alone, so a message that no
// longer waits keeps what it needs. Once the store has cancelled it the result is true, whether or
// not the session can be told.
bool Scheduler::cancelScheduledAsPersonNow(const std::string& id) {
  const auto& store = context_.store();
  try {
    if (!store->cancelScheduled(id, std::string("Cancelled by you."))) return false;
  } catch (const std::exception&) {
    return false;
  }
  outbox_.discardFrozen(id);

  // The session that scheduled it learns of it, when it may still see the
  // chat.
  std::optional<Store::OutboxRow> row;
  // A failed read leaves `row` empty, which skips telling the session but does not undo the
  // cancelling.
  try {
    row = store->scheduled(id);
  } catch (const std::exception&) {
  }
  auto record = row ? ScheduledSend::decoded(row->record) : std::nullopt;
  // Points to a record held by `sessions_`. This function does not suspend, so no other strand
  // work runs between the lookup and the last use.
  const HandleRecord* session = nullptr;
  if (record && record->handleDigest) {
    session = sessions_.find(*record->handleDigest);
  }
  if (session) {
    const ChatKey key(row->account, row->chat);
    std::optional<std::string> reference;
    std::optional<PrivacyDefaults> defaults;
    try {
      reference = store->chatRef(row->account, row->chat);
      defaults = store->privacyDefaults();
    } catch (const std::exception&) {
      reference.reset();
    }
    bool tell = reference.has_value() && defaults.has_value();
    // No `limitedTo` means the session is not restricted to certain chats; an empty list matches
    // no chat, so nothing is told.
    if (tell && session->limitedTo) {
      tell = std::find(session->limitedTo->begin(), session->limitedTo->end(), key) !=
             session->limitedTo->end();
    }
    if (tell) {
      try {
        // A hidden person silences the event whatever the chat's rule says. Otherwise the chat's
        // own rule wins over the default: with no chat rule and a default of hidden, the session
        // is not told.
        if (WhatsAppID::isPerson(key.jid) &&
            store->personRule(key.account, key.jid) == PersonReach::hidden) {
          tell = false;
        } else if (store->chatRule(key.account, key.jid).value_or(defaults->chatReach) ==
                   Reach::hidden) {
          tell = false;
        }
      } catch (const std::exception&) {
      }
    }
    if (tell) {
      hublet::JSONObject fields;
      fields.set("id", id);
      fields.set("chat", *reference);
      fields.set("state", "cancelled");
      fields.set("detail", "Cancelled by the person.");
      sessions_.queue(Event("scheduled", std::move(fields)), *record->handleDigest);
    }
  }
  publisher_.changed();
  return true;
}

// ---- Sending now ----

asio::awaitable<bool> Scheduler::sendScheduledNow(std::string id) {
  co_return co_await context_.onStrand(sendScheduledNowOnStrand(std::move(id)));
}

// Moves the send time to now and then lets the outbox try at once. False before the attempt means
// the message was not waiting or the store failed.
asio::awaitable<bool> Scheduler::sendScheduledNowOnStrand(std::string id) {
  const auto& store = context_.store();
  try {
    auto row = store->scheduled(id);
    if (!row || row->state != State::scheduled) co_return false;
    if (!store->rescheduleScheduled(id, context_.now())) co_return false;
    if (!store->scheduled(id)) co_return false;
  } catch (const std::exception&) {
    co_return false;
  }
  co_await outbox_.sendNow(id);
  try {
    auto after = store->scheduled(id);
    // Judged from the row as it is after the attempt: still scheduled gives false, while any other
    // state, or a row that is gone, gives true.
    co_return !(after && after->state == State::scheduled);
  } catch (const std::exception&) {
    co_return true;
  }
}

}  // namespace parlorix
