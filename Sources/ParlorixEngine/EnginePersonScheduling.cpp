// The person's side of scheduled messages: the list the user interface
// shows, the person's own scheduling, cancelling and sending at once. The
// person is not an agent: no session, rule, card or reach applies, and the
// person may cancel or send agents' messages too.
#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {

namespace asio = boost::asio;
using State = Store::ScheduledState;

namespace {

// 366 days of 86,400 seconds, so the same date next year is still within the limit when a leap day
// falls between.
constexpr auto longestAhead = std::chrono::seconds(31622400);

}  // namespace

// ---- Listing ----

asio::awaitable<std::vector<ScheduledItem>> Engine::personScheduled(bool includeFinished) {
  auto list = [this, includeFinished] { return personScheduledNow(includeFinished); };
  co_return co_await onStrandNow(std::move(list));
}

// Gives nullopt when the store could not be read, so the caller can tell a failed read from an
// empty list.
asio::awaitable<std::optional<std::vector<ScheduledItem>>> Engine::personScheduledRead(
    bool includeFinished) {
  auto list = [this, includeFinished] { return personScheduledReadNow(includeFinished); };
  co_return co_await onStrandNow(std::move(list));
}

std::vector<ScheduledItem> Engine::personScheduledNow(bool includeFinished) {
  // A failed read becomes an empty list here; use the read variant where the difference matters.
  return personScheduledReadNow(includeFinished).value_or(std::vector<ScheduledItem>{});
}

std::optional<std::vector<ScheduledItem>> Engine::personScheduledReadNow(bool includeFinished) {
  // Without the finished ones, a message stays listed while it waits and while it is being sent,
  // and drops out in any other state.
  std::vector<State> states{State::scheduled, State::sending};
  if (includeFinished) states = allCases<State>();
  std::vector<Store::OutboxRow> rows;
  try {
    rows = store_->scheduled(states);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<ScheduledItem> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    // A row whose record cannot be decoded is left out and the rest are still listed, so the
    // result may be shorter than the rows read.
    if (auto record = ScheduledSend::decoded(row.record)) {
      items.push_back(ScheduledItem::make(row, *record, approvals_.paused()));
    }
  }
  return items;
}

// ---- Scheduling ----

asio::awaitable<std::string> Engine::scheduleAsPerson(ChatKey chat, std::optional<std::string> text,
                                                      std::optional<std::string> file,
                                                      std::optional<std::string> replyTo,
                                                      Date sendAt, std::optional<Date> sendBy) {
  co_return co_await onStrand(scheduleAsPersonOnStrand(
      std::move(chat), std::move(text), std::move(file), std::move(replyTo), sendAt, sendBy));
}

asio::awaitable<std::string> Engine::scheduleAsPersonOnStrand(
    ChatKey chat, std::optional<std::string> text, std::optional<std::string> file,
    std::optional<std::string> replyTo, Date sendAt, std::optional<Date> sendBy) {
  // Checked before any file is described or copied, so an unlinked account costs no file work and
  // leaves nothing behind.
  linking_.requireLinked(chat.account);
  const Date current = context_.now();
  // The present moment itself is refused, while exactly 366 days ahead is accepted.
  if (sendAt <= current || sendAt > current + longestAhead) {
    throw ParlorixError(ErrorCode::invalidArguments, "Choose a time in the next year.");
  }
  // A deadline equal to the send time is refused too, since it would leave no time to send in. No
  // deadline at all is allowed.
  if (sendBy && *sendBy <= sendAt) {
    throw ParlorixError(ErrorCode::invalidArguments, "The deadline must be after the send time.");
  }
  if (text) {
    auto trimmed = AgentText::trimmed(*text);
    // Text of nothing but blanks counts as none: with a file the message goes without text, and
    // without one it ends in "Nothing to send."
    text = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  }
  std::optional<OutgoingFile> outgoing;
  if (file) {
    auto describing = describeFile_(*file, false);
    outgoing = co_await besideStrand(std::move(describing));
  }
  if (!text && !outgoing) throw ParlorixError(ErrorCode::invalidArguments, "Nothing to send.");

  std::optional<Wire::ReplyReference> reply;
  if (replyTo) {
    // When the quoted message is not in the store, the message is still scheduled, just without
    // the quote.
    if (auto quoted = store_->message(chat.account, chat.jid, *replyTo)) {
      reply = Wire::ReplyReference{quoted->id, quoted->wireSender(), quoted->text.value_or("")};
    }
  }

  // Made before the copy because the frozen file is kept under this id, and the same id later
  // names the row and finds the copy to discard.
  const std::string id = makeScheduledID();
  ScheduledSend record;
  if (outgoing) {
    // The copy, of up to 100 MB, is made beside the strand.
    auto freezing = [this, outgoing, id] {
      auto frozen = outbox_.freeze(outgoing, id);
      if (afterFileWork) afterFileWork();
      return frozen;
    };
    record.file = co_await blocking(std::move(freezing));
  }
  // Until the row is stored nothing refers to the frozen copy, so any failure in this block
  // discards the copy before the error goes on to the caller.
  try {
    // Read after the copy: the rules may have changed while it was made.
    PrivacyDefaults defaults = store_->privacyDefaults();
    std::optional<Store::ChatRow> row = store_->chat(chat.account, chat.jid);
    record.text = text;
    record.reply = reply;
    record.actions = {record.file ? Action::sendFile : Action::send};
    record.reachAtScheduling = currentReach(chat, row, defaults);
    record.label = ownCardName(chat, row);
    store_->addScheduled(id, chat.account, chat.jid, record.encoded(), sendAt, sendBy);
  } catch (...) {
    outbox_.discardFrozen(id);
    throw;
  }
  // The message is already stored at this point, so a failure to clear the draft is swallowed;
  // reporting it would make a scheduled message look refused.
  try {
    // The person has written this message: an agent's suggestion for the
    // chat is done with.
    store_->setDraft(chat.account, chat.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  // Comes after the row is stored, so that the woken outbox can find it.
  outbox_.wake();
  changed();
  co_return id;
}

// ---- Cancelling ----

asio::awaitable<bool> Engine::cancelScheduledAsPerson(std::string id) {
  auto cancel = [this, id = std::move(id)] { return cancelScheduledAsPersonNow(id); };
  co_return co_await onStrandNow(std::move(cancel));
}

// The store decides first. If it refuses or fails, the result is false and the frozen file stays
// for the message that still needs it. Once the row is cancelled the result is true, whether or
// not a session can be told.
bool Engine::cancelScheduledAsPersonNow(const std::string& id) {
  try {
    if (!store_->cancelScheduled(id, std::string("Cancelled by you."))) return false;
  } catch (const std::exception&) {
    return false;
  }
  outbox_.discardFrozen(id);

  // The session that scheduled it learns of it, when it may still see the
  // chat.
  std::optional<Store::OutboxRow> row;
  try {
    row = store_->scheduled(id);
  } catch (const std::exception&) {
  }
  // A message scheduled by the person is given no handle digest, so no session is looked up for
  // it.
  auto record = row ? ScheduledSend::decoded(row->record) : std::nullopt;
  const HandleRecord* session = nullptr;
  if (record && record->handleDigest) {
    session = sessions_.find(*record->handleDigest);
  }
  if (session) {
    const ChatKey key(row->account, row->chat);
    std::optional<std::string> reference;
    std::optional<PrivacyDefaults> defaults;
    try {
      reference = store_->chatRef(row->account, row->chat);
      defaults = store_->privacyDefaults();
    } catch (const std::exception&) {
      // Both the reference and the defaults are needed for the event; if either read fails, the
      // session is not told.
      reference.reset();
    }
    bool tell = reference.has_value() && defaults.has_value();
    // A session limited to certain chats hears only about those.
    if (tell && session->limitedTo) {
      tell = std::find(session->limitedTo->begin(), session->limitedTo->end(), key) !=
             session->limitedTo->end();
    }
    if (tell) {
      try {
        // A hidden person outweighs the chat's own rule. Otherwise the chat's rule counts, and the
        // default reach where it has none: no rule and a default of hidden means no event.
        if (WhatsAppID::isPerson(key.jid) &&
            store_->personRule(key.account, key.jid) == PersonReach::hidden) {
          tell = false;
        } else if (store_->chatRule(key.account, key.jid).value_or(defaults->chatReach) ==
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
  changed();
  return true;
}

// ---- Sending now ----

asio::awaitable<bool> Engine::sendScheduledNow(std::string id) {
  co_return co_await onStrand(sendScheduledNowOnStrand(std::move(id)));
}

// Moves the send time to now, lets the outbox try the message, then reads the row again to learn
// the outcome. The id is taken by value so that it outlives the suspension.
asio::awaitable<bool> Engine::sendScheduledNowOnStrand(std::string id) {
  try {
    auto row = store_->scheduled(id);
    // Only a waiting message can be sent at once; one already being sent, or finished, gives
    // false.
    if (!row || row->state != State::scheduled) co_return false;
    if (!store_->rescheduleScheduled(id, context_.now())) co_return false;
    if (!store_->scheduled(id)) co_return false;
  } catch (const std::exception&) {
    co_return false;
  }
  co_await outbox_.sendNow(id);
  try {
    auto after = store_->scheduled(id);
    // A row still waiting means the attempt did not take it up, hence false. A row that is gone or
    // in any other state gives true.
    co_return !(after && after->state == State::scheduled);
  } catch (const std::exception&) {
    co_return true;
  }
}

}  // namespace parlorix
