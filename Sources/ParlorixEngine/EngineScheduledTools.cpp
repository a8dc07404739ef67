// The tools that let a session see and withdraw what it scheduled. A message
// of another session, of the person, or in a chat the session can no longer
// see does not exist for them.
#include <string_view>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {

namespace asio = boost::asio;
using State = Store::ScheduledState;

asio::awaitable<Envelope> Engine::listScheduled(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  // The session's scheduled messages, their chats' reach and references,
  // read beside the strand.
  auto work = [this, arguments](const ReadScope& scope) -> std::optional<Envelope> {
    const Caller& session = scope.who;
    PrivacyDefaults defaults = store_->privacyDefaults();
    auto filter = arguments.string("state");
    const std::string wanted = filter.value_or("all");
    if (wanted != "all" && wanted != "pending" && wanted != "finished") {
      throw ParlorixError(ErrorCode::invalidArguments, "state: pending, finished or all.");
    }

    hublet::JSON::Array items;
    hublet::JSON::Array texts;
    std::size_t waiting = 0;
    for (const auto& row : store_->scheduled(allCases<State>())) {
      auto record = ScheduledSend::decoded(row.record);
      if (!record || record->handleDigest != session.digest) continue;
      if (wanted == "pending" && isFinished(row.state)) continue;
      if (wanted == "finished" && !isFinished(row.state)) continue;
      const ChatKey key(row.account, row.chat);
      if (!visibleTo(session.record, key,
                     currentReach(key, store_->chat(row.account, row.chat), defaults))) {
        continue;
      }
      hublet::JSONObject item;
      item.set("id", row.id);
      item.set("chat", store_->chatRef(row.account, row.chat));
      item.set("state", std::string(rawValueOf(row.state)));
      item.set("sendAt", isoTime(row.sendAt));
      item.set("sendBy", row.sendBy ? isoTime(*row.sendBy) : std::string("anytime"));
      if (row.detail) item.set("detail", *row.detail);
      if (row.sentId) item.set("sentId", *row.sentId);
      if (record->file) item.set("file", record->file->fileName);
      items.emplace_back(std::move(item));
      if (record->text) {
        hublet::JSONObject text;
        text.set("id", row.id);
        text.set("text", *record->text);
        texts.emplace_back(std::move(text));
      }
      if (row.state == State::scheduled) ++waiting;
    }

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
  };
  auto result = co_await readBeside(std::move(scope), std::move(work));
  co_return std::move(*result);
}

asio::awaitable<Envelope> Engine::cancelScheduled(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  const std::string id = arguments.requireString("id");
  auto unknown = [&] {
    return ParlorixError(ErrorCode::scheduledUnknown,
                         "No scheduled message " + Envelope::oneLine(id) + " for this session.");
  };

  // The message as the session may see it, read beside the strand; none
  // when it is not the session's or its chat is no longer in reach.
  auto find = [this, id](const ReadScope& scope) -> std::optional<Store::OutboxRow> {
    PrivacyDefaults defaults = store_->privacyDefaults();
    auto row = store_->scheduled(id);
    if (!row) return std::nullopt;
    auto record = ScheduledSend::decoded(row->record);
    if (!record || record->handleDigest != scope.who.digest) return std::nullopt;
    const ChatKey key(row->account, row->chat);
    if (!visibleTo(scope.who.record, key,
                   currentReach(key, store_->chat(row->account, row->chat), defaults))) {
      return std::nullopt;
    }
    return row;
  };
  auto row = co_await actBeside(scope, std::move(find));
  if (!row) throw unknown();

  // Only a message still waiting is cancelled: one the outbox sent or
  // someone cancelled meanwhile stays as it became.
  if (store_->cancelScheduled(id, "Cancelled by " + scope.who.record.label() + ".")) {
    changed();
    co_await outbox_.discardBeside(id);
    hublet::JSONObject data;
    data.set("id", id);
    data.set("state", "cancelled");
    co_return Envelope("Cancelled " + id + "; it will not be sent.", hublet::JSON(std::move(data)));
  }
  auto again = [store = store_, id] { return store->scheduled(id); };
  State state = row->state;
  if (auto now = co_await blocking(std::move(again))) state = now->state;
  throw ParlorixError(
      ErrorCode::invalidArguments,
      "Too late to cancel " + id + ": it is " + std::string(rawValueOf(state)) + ".",
      "parlorix_scheduled shows what became of it.");
}

}  // namespace parlorix
