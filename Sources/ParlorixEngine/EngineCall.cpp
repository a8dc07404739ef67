#include <boost/asio/this_coro.hpp>

#include <array>
#include <type_traits>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Guide.hpp"
#include "ParlorixEngine/Catalogue.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/async/StrandHop.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

constexpr std::string_view guideTool = "parlorix_guide";
constexpr std::string_view createTool = "parlorix_session_create";
constexpr std::string_view closeTool = "parlorix_session_close";

bool needsSession(std::string_view name) {
  return name != guideTool && name != createTool;
}
bool runsWhilePaused(std::string_view name) {
  return name == guideTool || name == closeTool;
}
// Handlers that never suspend: such a call runs in one turn of the strand,
// so nobody could see its working count raised, and it publishes once, at
// its end. (A tool listed here that came to suspend would only hold other
// publishes back until it ends.)
bool endsInItsTurn(std::string_view name) {
  return name == guideTool || name == createTool || name == closeTool ||
         name == "parlorix_status" || name == "parlorix_events";
}
// These two hand over the queue themselves.
bool takesQueuedEvents(std::string_view name) {
  return name != "parlorix_events" && name != "parlorix_wait";
}

// How the system log tells of a call's answer, or nothing. Refused: a rule
// or the person said no, nobody answered, every agent is stopped, or the
// chat is one the person keeps from agents. Failed: WhatsApp refused or did
// not do it. An agent (or the person after it) asks why; the agent's own
// mistakes (an unknown chat, a wrong argument) are only in the activity.
const char* logVerb(ErrorCode code) {
  if (code == ErrorCode::denied || code == ErrorCode::needsApproval || code == ErrorCode::paused ||
      code == ErrorCode::notReadable)
    return "Refused ";
  if (code == ErrorCode::whatsApp) return "Failed ";
  return nullptr;
}

// What a thrown error tells the agent.
Envelope failed(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ParlorixError& error) {
    return Envelope(error);
  } catch (const WireError& error) {
    return Envelope(Engine::parlorixError(error));
  } catch (const std::exception& error) {
    return Envelope(ParlorixError(ErrorCode::whatsApp, Engine::describe(error)));
  } catch (...) {
    return Envelope(ParlorixError(ErrorCode::whatsApp, "An unexpected error occurred."));
  }
}

// `who` is the caller the tool's check worked out: there for every tool
// that needs a session. A handler that makes a session sets it to the new
// one.
using Handler = asio::awaitable<Envelope> (*)(Engine&, Arguments, std::optional<std::string>,
                                              std::optional<Engine::Caller>& who);

}  // namespace

// The table of tools: each entry runs its owner's handler. A friend of the
// engine, because the owners are the engine's own members.
struct EngineDispatch {
  // Runs `handler` of the engine's owner `owner` with the caller the tool's
  // check worked out; a handler that never suspends gives its envelope at
  // once.
  template <auto owner, auto handler>
  static asio::awaitable<Envelope> tool(Engine& engine, Arguments arguments,
                                        std::optional<std::string>,
                                        std::optional<Engine::Caller>& who) {
    auto& served = engine.*owner;
    if constexpr (std::is_same_v<decltype((served.*handler)(arguments, std::move(*who))), Envelope>)
      co_return (served.*handler)(arguments, std::move(who.value()));
    else
      co_return co_await (served.*handler)(std::move(arguments), std::move(who.value()));
  }
  static asio::awaitable<Envelope> guide(Engine&, Arguments, std::optional<std::string>,
                                         std::optional<Engine::Caller>&) {
    co_return Envelope("The guide", hublet::JSON(Guide::text()));
  }
  static asio::awaitable<Envelope> createSession(Engine& engine, Arguments arguments,
                                                 std::optional<std::string> client,
                                                 std::optional<Engine::Caller>& who) {
    co_return engine.sessions_.create(arguments, client, who);
  }
  static asio::awaitable<Envelope> closeSession(Engine& engine, Arguments,
                                                std::optional<std::string>,
                                                std::optional<Engine::Caller>& who) {
    co_return engine.sessions_.close(who.value());
  }

  static const std::array<std::pair<std::string_view, Handler>, 22>& table() {
    static const std::array<std::pair<std::string_view, Handler>, 22> entries{{
        {"parlorix_guide", &guide},
        {"parlorix_session_create", &createSession},
        {"parlorix_session_close", &closeSession},
        {"parlorix_status", &tool<&Engine::sessionTools_, &SessionTools::status>},
        {"parlorix_chats", &tool<&Engine::readTools_, &ReadTools::listChats>},
        {"parlorix_read", &tool<&Engine::readTools_, &ReadTools::read>},
        {"parlorix_search", &tool<&Engine::readTools_, &ReadTools::search>},
        {"parlorix_people", &tool<&Engine::readTools_, &ReadTools::people>},
        {"parlorix_group", &tool<&Engine::readTools_, &ReadTools::group>},
        {"parlorix_send", &tool<&Engine::acts_, &Acts::send>},
        {"parlorix_schedule", &tool<&Engine::scheduler_, &Scheduler::schedule>},
        {"parlorix_scheduled", &tool<&Engine::scheduler_, &Scheduler::listScheduled>},
        {"parlorix_cancel_scheduled", &tool<&Engine::scheduler_, &Scheduler::cancelScheduled>},
        {"parlorix_suggest", &tool<&Engine::acts_, &Acts::suggest>},
        {"parlorix_transcribe", &tool<&Engine::readTools_, &ReadTools::transcribe>},
        {"parlorix_react", &tool<&Engine::acts_, &Acts::react>},
        {"parlorix_mark_read", &tool<&Engine::acts_, &Acts::markRead>},
        {"parlorix_save_media", &tool<&Engine::acts_, &Acts::saveMedia>},
        {"parlorix_request_access", &tool<&Engine::sessionTools_, &SessionTools::requestAccess>},
        {"parlorix_permission", &tool<&Engine::sessionTools_, &SessionTools::permission>},
        {"parlorix_events", &tool<&Engine::sessionTools_, &SessionTools::events>},
        {"parlorix_wait", &tool<&Engine::sessionTools_, &SessionTools::wait>},
    }};
    return entries;
  }
};

ParlorixError Engine::parlorixError(const WireError& error) {
  const std::string& code = error.code();
  if (code == "not_connected") {
    return ParlorixError(ErrorCode::whatsApp, "The account is not connected right now.",
                         "Try again shortly; the person can check the account in Parlorix.");
  }
  if (code == "not_on_whatsapp") {
    return ParlorixError(ErrorCode::whatsApp, "That number is not on WhatsApp.",
                         "Check the number with the person.");
  }
  if (code == "media_expired") {
    return ParlorixError(ErrorCode::noMedia, "WhatsApp no longer has this media.",
                         "Ask the sender to send it again.");
  }
  if (code == "file_unreadable") return ParlorixError(ErrorCode::file, error.message());
  if (code == "send_refused") {
    return ParlorixError(ErrorCode::whatsApp, "WhatsApp refused the message: " + error.message(),
                         "Nothing was delivered.");
  }
  if (code == "send_failed") {
    return ParlorixError(
        ErrorCode::whatsApp, "Sending failed: " + error.message(),
        "It may or may not have been delivered; check with parlorix_read before sending again.");
  }
  if (code == "service_unavailable") {
    return ParlorixError(ErrorCode::whatsApp, "Parlorix's WhatsApp service is unavailable.",
                         "Ask the person to reinstall Parlorix.");
  }
  return ParlorixError(ErrorCode::whatsApp, error.message());
}

asio::awaitable<Envelope> Engine::call(std::string name, hublet::JSON arguments,
                                       std::optional<std::string> client) {
  auto self = shared_from_this();
  // A call never throws, not even when the caller was cancelled before it
  // began; the caller's own setting comes back afterwards.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<Envelope> result;
  try {
    // A caller that runs on the strand itself (the bridge's sessions) runs
    // the call in place: a hop would spawn it and pass to the strand and
    // back for nothing. Only a coroutine of the strand: one of another
    // executor that merely began inside the strand's turn would go on
    // elsewhere after its first wait.
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    if (context_.strand().running_in_this_thread() && caller == strandExecutor_)
      result = co_await callOnStrand(std::move(name), std::move(arguments), std::move(client));
    else
      result = co_await hop(strandExecutor_,
                            callOnStrand(std::move(name), std::move(arguments), std::move(client)));
  } catch (...) {
    result.emplace(failed(std::current_exception()));
  }
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (!result)
    result.emplace(ParlorixError(ErrorCode::whatsApp, "The call ended without a result."));
  co_return std::move(*result);
}

asio::awaitable<std::optional<Envelope>> Engine::callOnStrand(std::string name,
                                                              hublet::JSON arguments,
                                                              std::optional<std::string> client) {
  // Cancellation is for the approvals inside the call, which turn it into no
  // answer; the call itself always runs to its end.
  co_await asio::this_coro::throw_if_cancelled(false);

  const ToolDefinition* tool = Catalogue::tool(name);
  if (!tool) {
    co_return Envelope(ParlorixError(ErrorCode::invalidArguments,
                                     "No tool " + Envelope::oneLine(name) + ".",
                                     "tools/list names them."));
  }
  // The activity names the chat the agent passed; taken now, so the
  // arguments go to the handler without a copy.
  std::optional<std::string> chat;
  if (const auto* value = arguments["chat"]; value && value->stringValue())
    chat = *value->stringValue();
  // Filled once the arguments are checked, with the checked object moved in.
  Arguments typed;
  std::optional<Publisher::Hold> held;
  if (endsInItsTurn(name)) held.emplace(publisher_, Publisher::Timing::paced);
  sessions_.addWorking(1);
  publish();

  std::optional<Caller> who;
  std::optional<std::string> digest;
  std::optional<Envelope> result;
  try {
    if (needsSession(name)) {
      const auto* session = arguments["session"];
      if (!session || !session->stringValue()) throw ParlorixError(ErrorCode::sessionRequired);
    }
    tool->input().validate(arguments, "arguments");
    // Anything but an object gives no arguments (the schema of every tool
    // asks for an object, so that is only for a tool that came to take none).
    if (auto* object = arguments.objectValue()) typed.raw = std::move(*object);
    if (approvals_.paused() && !runsWhilePaused(name)) {
      throw ParlorixError(ErrorCode::paused, "The person pressed Stop all agents in Parlorix.");
    }
    if (needsSession(name)) {
      who = sessions_.caller(typed,
                             name == closeTool ? Sessions::Use::ending : Sessions::Use::recorded);
      digest = who->digest;
    }
  } catch (...) {
    result.emplace(failed(std::current_exception()));
  }

  if (!result) {
    try {
      result.emplace(co_await run(name, std::move(typed), client, who));
    } catch (...) {
      result.emplace(failed(std::current_exception()));
    }
    // The session the call made is its caller from here on.
    if (name == createTool && result->ok && who) digest = who->digest;
  } else {
    digest.reset();
  }

  // The session may have ended while the handler waited: looked up once for
  // its events and its activity row.
  const HandleRecord* record = digest ? sessions_.find(*digest) : nullptr;
  if (record && takesQueuedEvents(name))
    sessions_.attachQueued(*result, *digest, Envelope::eventLimit);
  try {
    context_.store()->logActivityLater(
        record ? std::optional<std::string>(record->id) : std::nullopt,
        record ? std::optional<std::string>(record->label()) : client, name, chat,
        result->error ? std::string(rawValue(result->error->code())) : "ok",
        result->error ? result->error->message() : result->summary);
  } catch (const std::exception&) {
  }
  if (const char* verb = result->error ? logVerb(result->error->code()) : nullptr) {
    const std::string caller = record ? record->label() : client.value_or("an agent");
    LogSink::write(LogSink::Level::info, "engine",
                   verb + name + " for " + Envelope::oneLine(caller) + " (" +
                       std::string(rawValue(result->error->code())) +
                       "): " + Envelope::oneLine(result->error->message()));
  }

  sessions_.addWorking(-1);
  publish();
  held.reset();
  co_return result;
}

asio::awaitable<Envelope> Engine::run(std::string name, Arguments arguments,
                                      std::optional<std::string> client,
                                      std::optional<Caller>& who) {
  for (const auto& [tool, handler] : EngineDispatch::table()) {
    if (tool == name)
      co_return co_await handler(*this, std::move(arguments), std::move(client), who);
  }
  throw ParlorixError(ErrorCode::invalidArguments, "No tool " + name + ".");
}

}  // namespace parlorix
