// The tools that let a session schedule messages, see what it scheduled and
// withdraw it. The engine checks the session, the chat and the person's
// answer; what is kept, listed and cancelled is the scheduler's.
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/EnginePreparedSend.hpp"

namespace parlorix {

namespace asio = boost::asio;

asio::awaitable<Envelope> Engine::schedule(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  auto times =
      scheduler_.times(arguments.requireString("send_at"), arguments.requireString("send_by"));
  PreparedSend prepared = co_await prepareSend(arguments, scope, true);
  std::optional<std::string> description;
  if (prepared.file) {
    description = prepared.file->fileName + " (" + size(prepared.file->size) + ")";
  }
  Authorized authorized =
      co_await authorize(prepared.actions, scope.who, prepared.defaults, prepared.name,
                         prepared.text, std::move(description), prepared.forceAsk, times.first);
  Scheduler::AgentMessage message{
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
  co_return co_await scheduler_.keep(std::move(message));
}

asio::awaitable<Envelope> Engine::listScheduled(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  // The session's scheduled messages, their chats' reach and references,
  // read beside the strand.
  auto work = [scheduler = &scheduler_, arguments](const ReadScope& scope) {
    return std::optional<Envelope>(scheduler->listedFor(scope.who, arguments));
  };
  auto result = co_await readBeside(std::move(scope), std::move(work));
  co_return std::move(*result);
}

asio::awaitable<Envelope> Engine::cancelScheduled(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  const std::string id = arguments.requireString("id");
  // The message as the session may see it, read beside the strand.
  auto find = [scheduler = &scheduler_, id](const ReadScope& scope) {
    return scheduler->shownTo(scope.who, id);
  };
  auto row = co_await actBeside(scope, std::move(find));
  if (!row) {
    throw ParlorixError(ErrorCode::scheduledUnknown,
                        "No scheduled message " + Envelope::oneLine(id) + " for this session.");
  }
  co_return co_await scheduler_.cancelFor(scope.who, std::move(*row));
}

}  // namespace parlorix
