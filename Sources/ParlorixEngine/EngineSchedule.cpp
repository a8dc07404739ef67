// The schedule tool: checking the two times, the frozen copy of a file to
// send later, and storing the approved message for the outbox.
#include <exception>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/EnginePreparedSend.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {

namespace asio = boost::asio;

asio::awaitable<Envelope> Engine::schedule(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  auto times =
      scheduler_.times(arguments.requireString("send_at"), arguments.requireString("send_by"));
  const Date sendAt = times.first;
  const std::optional<Date> sendBy = times.second;
  PreparedSend prepared = co_await prepareSend(arguments, scope, true);
  const Caller& session = scope.who;
  const Reach reach = prepared.reach;
  const std::string& label = prepared.name;
  std::optional<std::string> description;
  if (prepared.file) {
    description = prepared.file->fileName + " (" + size(prepared.file->size) + ")";
  }

  Authorized authorized =
      co_await authorize(prepared.actions, session, prepared.defaults, label, prepared.text,
                         std::move(description), prepared.forceAsk, sendAt);
  std::optional<std::string> text = authorized.text;
  if (text && text->empty()) text.reset();
  if (!text && !prepared.file) {
    throw ParlorixError(ErrorCode::denied,
                        "The person cleared the message; nothing was scheduled.");
  }

  const std::string id = makeScheduledID();
  ScheduledSend record;
  if (prepared.file) {
    // The copy, of up to 100 MB, is made beside the strand.
    auto freezing = [this, file = prepared.file, id, opened = prepared.opened] {
      auto frozen = outbox_.freeze(file, id, opened);
      if (afterFileWork) afterFileWork();
      return frozen;
    };
    const bool live = sessions_.contains(session.digest);
    record.file = co_await blocking(std::move(freezing));
    // The person ended the session while its file was copied: nothing is
    // kept, and no copy is left behind.
    if (live && !sessions_.contains(session.digest)) {
      co_await outbox_.discardBeside(id);
      throw ParlorixError(ErrorCode::sessionUnknown);
    }
  }
  record.text = text;
  record.reply = prepared.reply;
  record.handleDigest = session.digest;
  record.handleID = session.record.id;
  record.agent = session.record.label();
  record.actions = prepared.actions;
  record.reachAtScheduling = reach;
  record.label = label;
  std::exception_ptr failure;
  try {
    store_->addScheduled(id, prepared.key.account, prepared.key.jid, record.encoded(), sendAt,
                         sendBy);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (record.file) co_await outbox_.discardBeside(id);
    std::rethrow_exception(failure);
  }
  outbox_.wake();
  changed();

  const std::string reference =
      prepared.ref ? *prepared.ref : store_->chatRef(prepared.key.account, prepared.key.jid);
  hublet::JSONObject data;
  data.set("id", id);
  data.set("chat", reference);
  data.set("sendAt", isoTime(sendAt));
  data.set("sendBy", sendBy ? isoTime(*sendBy) : std::string("anytime"));
  data.set("state", "scheduled");
  std::string summary = "Scheduled " + id + " for " + reference + " at " + isoTime(sendAt);
  std::optional<hublet::JSON> content;
  if (authorized.edited) {
    data.set("editedByPerson", true);
    hublet::JSONObject scheduled;
    scheduled.set("scheduledText", text.value_or(""));
    content = hublet::JSON(std::move(scheduled));
    summary += ", as the person edited it";
  }
  summary += ".";
  co_return Envelope(std::move(summary), hublet::JSON(std::move(data)), std::move(content));
}

}  // namespace parlorix
