// The agents' side of scheduling: the schedule tool and what it keeps for
// the outbox, and a session's own list and cancel.
#include <exception>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/CallScopes.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/EnginePreparedSend.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/Outbox.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"
#include "ParlorixEngine/Scheduler.hpp"

namespace parlorix {

namespace asio = boost::asio;
using State = Store::ScheduledState;

// The times are checked first, so a bad one is refused before a file is prepared or the person is
// asked. The message is then prepared, authorised and handed to `keep`, which does the storing.
asio::awaitable<Envelope> Scheduler::schedule(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  auto times = this->times(arguments.requireString("send_at"), arguments.requireString("send_by"));
  Acts::PreparedSend prepared = co_await acts_.prepareSend(arguments, scope, true);
  std::optional<std::string> description;
  // Gives the authorisation step the file's name and size in words; a message without a file has
  // no description.
  if (prepared.file) {
    description = prepared.file->fileName + " (" + ReachRules::size(prepared.file->size) + ")";
  }
  Acts::Authorized authorized = co_await acts_.authorize(
      prepared.actions, scope.who, prepared.defaults, prepared.name, prepared.text,
      std::move(description), prepared.forceAsk, times.first);
  // The text comes from the authorisation, not from the preparation, because the person may have
  // changed it. Most prepared fields are moved out here, so `prepared` must not be used
  // afterwards.
  AgentMessage message{
      .session = scope.who,
      .key = prepared.key,
      .reference = prepared.ref,
      .text = std::move(authorized.text),
      .file = std::move(prepared.file),
      .opened = std::move(prepared.opened),
      .reply = std::move(prepared.reply),
      .actions = std::move(prepared.actions),
      .reach = prepared.reach,
      .label = std::move(prepared.name),
      .sendAt = times.first,
      .sendBy = times.second,
      .edited = authorized.edited,
  };
  co_return co_await keep(std::move(message));
}

// Takes the message by value so that it lives in the coroutine's frame; `session` below refers
// into it and stays valid across every suspension.
asio::awaitable<Envelope> Scheduler::keep(AgentMessage message) {
  const auto& store = context_.store();
  std::optional<std::string> text = std::move(message.text);
  // The person may have emptied the text. With a file, the message goes on without a caption;
  // without one, nothing is left to send and the call is denied.
  if (text && text->empty()) text.reset();
  if (!text && !message.file) {
    throw ParlorixError(ErrorCode::denied,
                        "The person cleared the message; nothing was scheduled.");
  }
  const Sessions::Caller& session = message.session;

  const std::string id = makeScheduledID();
  ScheduledSend record;
  if (message.file) {
    // The copy, of up to 100 MB, is made beside the strand.
    auto freezing = [outbox = &outbox_, after = acts_.afterFileWork, file = message.file, id,
                     opened = message.opened] {
      auto frozen = outbox->freeze(file, id, opened);
      if (after) after();
      return frozen;
    };
    // Noted before the copy and compared after it, so that only a session that ended in between is
    // refused.
    const bool live = sessions_.contains(session.digest);
    record.file = co_await context_.blocking(std::move(freezing));
    // The person ended the session while its file was copied: nothing is
    // kept, and no copy is left behind.
    if (live && !sessions_.contains(session.digest)) {
      co_await outbox_.discardBeside(id);
      throw ParlorixError(ErrorCode::sessionUnknown);
    }
  }
  record.text = text;
  record.reply = message.reply;
  // The digest ties the row to its session: listing and cancelling compare it, and the person's
  // cancelling uses it to find whom to tell. The id and the agent's label are kept for the
  // person's view.
  record.handleDigest = session.digest;
  record.handleID = session.record.id;
  record.agent = session.record.label();
  record.actions = message.actions;
  record.reachAtScheduling = message.reach;
  record.label = message.label;
  // A handler cannot contain `co_await`, and discarding the copy needs one. The exception is
  // therefore held, the copy removed, and the same exception thrown again outside the handler.
  std::exception_ptr failure;
  try {
    store->addScheduled(id, message.key.account, message.key.jid, record.encoded(), message.sendAt,
                        message.sendBy);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Without a file nothing was frozen, so there is nothing to discard.
    if (record.file) co_await outbox_.discardBeside(id);
    std::rethrow_exception(failure);
  }
  // Comes after the row is stored, so that the woken outbox can find it.
  outbox_.wake();
  publisher_.changed();

  // An agent that gave a phone number has no reference yet; the store supplies one, so the answer
  // names the chat in the form other tools take.
  const std::string reference =
      message.reference ? *message.reference : store->chatRef(message.key.account, message.key.jid);
  const std::string sendAt = ReachRules::isoTime(message.sendAt);
  hublet::JSONObject data;
  data.set("id", id);
  data.set("chat", reference);
  data.set("sendAt", sendAt);
  data.set("sendBy",
           message.sendBy ? ReachRules::isoTime(*message.sendBy) : std::string("anytime"));
  data.set("state", "scheduled");
  std::string summary = "Scheduled " + id + " for " + reference + " at " + sendAt;
  std::optional<hublet::JSON> content;
  // The agent is told the final wording because it differs from what it submitted. If the person
  // emptied a caption, `scheduledText` is an empty string.
  if (message.edited) {
    data.set("editedByPerson", true);
    hublet::JSONObject scheduled;
    scheduled.set("scheduledText", text.value_or(""));
    content = hublet::JSON(std::move(scheduled));
    summary += ", as the person edited it";
  }
  summary += ".";
  co_return Envelope(std::move(summary), hublet::JSON(std::move(data)), std::move(content));
}

asio::awaitable<Envelope> Scheduler::listScheduled(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  // The session's scheduled messages, their chats' reach and references,
  // read beside the strand.
  auto work = [store = context_.store(), reach = &reach_, arguments](const ReadScope& scope) {
    return std::optional<Envelope>(listedFor(*store, *reach, scope.who, arguments));
  };
  auto result = co_await scopes_.readBeside(std::move(scope), std::move(work));
  co_return std::move(*result);
}

// Walks the stored rows and keeps those that belong to the session, fit the filter and lie in a
// chat it may see now. Ids, states and times go into the data; message texts go into the separate
// content.
Envelope Scheduler::listedFor(Store& store, const ReachRules& reach, const Caller& session,
                              const Arguments& arguments) {
  PrivacyDefaults defaults = store.privacyDefaults();
  auto filter = arguments.string("state");
  // A missing filter means "all"; any word other than the three known ones is refused, not
  // ignored.
  const std::string wanted = filter.value_or("all");
  if (wanted != "all" && wanted != "pending" && wanted != "finished") {
    throw ParlorixError(ErrorCode::invalidArguments, "state: pending, finished or all.");
  }

  hublet::JSON::Array items;
  hublet::JSON::Array texts;
  std::size_t waiting = 0;
  for (const auto& row : store.scheduled(allCases<State>())) {
    auto record = ScheduledSend::decoded(row.record);
    // The person's own messages have no digest, so they never equal the session's and are passed
    // over, as are records that cannot be decoded.
    if (!record || record->handleDigest != session.digest) continue;
    if (wanted == "pending" && isFinished(row.state)) continue;
    if (wanted == "finished" && !isFinished(row.state)) continue;
    const ChatKey key(row.account, row.chat);
    // Uses the chat's reach now, not the `reachAtScheduling` in the record: a chat hidden since
    // then takes its messages out of the list.
    if (!ReachRules::visibleTo(
            session.record, key,
            reach.currentReach(key, store.chat(row.account, row.chat), defaults))) {
      continue;
    }
    hublet::JSONObject item;
    item.set("id", row.id);
    item.set("chat", store.chatRef(row.account, row.chat));
    item.set("state", std::string(rawValueOf(row.state)));
    item.set("sendAt", ReachRules::isoTime(row.sendAt));
    item.set("sendBy", row.sendBy ? ReachRules::isoTime(*row.sendBy) : std::string("anytime"));
    if (row.detail) item.set("detail", *row.detail);
    if (row.sentId) item.set("sentId", *row.sentId);
    if (record->file) item.set("file", record->file->fileName);
    items.emplace_back(std::move(item));
    // A text is matched to its item by id, not by position: a file without a caption has an item
    // but no entry here.
    if (record->text) {
      hublet::JSONObject text;
      text.set("id", row.id);
      text.set("text", *record->text);
      texts.emplace_back(std::move(text));
    }
    // Counts only the scheduled state. With one message scheduled and one being sent, the "all"
    // list reads "2 scheduled by this session, 1 still waiting."
    if (row.state == State::scheduled) ++waiting;
  }

  // Built before `items` is moved into the data, as its size is needed here.
  std::string summary = items.empty()
                            ? std::string("This session has nothing scheduled.")
                            : std::to_string(items.size()) + " scheduled by this session, " +
                                  std::to_string(waiting) + " still waiting.";
  hublet::JSONObject data;
  data.set("scheduled", hublet::JSON(std::move(items)));
  std::optional<hublet::JSON> content;
  if (!texts.empty()) {
    hublet::JSONObject chat;
    chat.set("texts", hublet::JSON(std::move(texts)));
    content = hublet::JSON(std::move(chat));
  }
  return Envelope(std::move(summary), hublet::JSON(std::move(data)), std::move(content));
}

// An unknown id, an unreadable record, another session's message and a chat out of reach all give
// none, so the caller's answer cannot tell them apart.
std::optional<Store::OutboxRow> Scheduler::shownTo(Store& store, const ReachRules& reach,
                                                   const Caller& session, const std::string& id) {
  PrivacyDefaults defaults = store.privacyDefaults();
  auto row = store.scheduled(id);
  if (!row) return std::nullopt;
  auto record = ScheduledSend::decoded(row->record);
  if (!record || record->handleDigest != session.digest) return std::nullopt;
  const ChatKey key(row->account, row->chat);
  if (!ReachRules::visibleTo(
          session.record, key,
          reach.currentReach(key, store.chat(row->account, row->chat), defaults))) {
    return std::nullopt;
  }
  return row;
}

asio::awaitable<Envelope> Scheduler::cancelScheduled(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  const std::string id = arguments.requireString("id");
  // The message as the session may see it, read beside the strand.
  auto find = [store = context_.store(), reach = &reach_, id](const ReadScope& scope) {
    return shownTo(*store, *reach, scope.who, id);
  };
  // The scope is passed on without being moved, because the session in it is still needed for the
  // cancelling text.
  auto row = co_await scopes_.actBeside(scope, std::move(find));
  if (!row) {
    throw ParlorixError(ErrorCode::scheduledUnknown,
                        "No scheduled message " + Envelope::oneLine(id) + " for this session.");
  }
  const Caller& session = scope.who;
  const auto& store = context_.store();
  // Only a message still waiting is cancelled: one the outbox sent or
  // someone cancelled meanwhile stays as it became.
  if (store->cancelScheduled(id, "Cancelled by " + session.record.label() + ".")) {
    publisher_.changed();
    // Follows the successful cancelling, so a message that could still go out does not lose its
    // file.
    co_await outbox_.discardBeside(id);
    hublet::JSONObject data;
    data.set("id", id);
    data.set("state", "cancelled");
    co_return Envelope("Cancelled " + id + "; it will not be sent.", hublet::JSON(std::move(data)));
  }
  // Reads the row again so that the error names the state that stopped the cancelling. A message
  // first seen as scheduled and since taken up by the outbox is reported in its newer state; if
  // the row is gone, the state seen first is used.
  auto again = [store, id] { return store->scheduled(id); };
  State state = row->state;
  if (auto now = co_await context_.blocking(std::move(again))) state = now->state;
  throw ParlorixError(
      ErrorCode::invalidArguments,
      "Too late to cancel " + id + ": it is " + std::string(rawValueOf(state)) + ".",
      "parlorix_scheduled shows what became of it.");
}

}  // namespace parlorix
