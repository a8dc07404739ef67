#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cassert>
#include <exception>
#include <optional>
#include <string>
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

}  // namespace

// A tool call as far as it is worked out before it reaches the strand: what
// follows from its own arguments and the fixed tables alone (the tool, the
// schema, the token's digest, a new session's token), never from the
// engine's state, so that it may run on the caller's own thread. The checks
// that follow from the state (the stop of all agents, the session's being
// open) run on the strand, and the agent is told of the first that fails
// in one fixed order: the session's presence, the schema, the stop, the
// session itself.
struct Engine::PreparedCall {
  std::string name;
  const ToolDefinition* tool = nullptr;
  // The tool's handler: one of the two.
  Envelope (*now)(Engine&, PreparedCall&) = nullptr;
  asio::awaitable<Envelope> (*later)(Engine&, PreparedCall&) = nullptr;
  // Filled once the arguments are checked, with the checked object moved in.
  Arguments typed;
  std::optional<std::string> client;
  // The activity names the chat the agent passed; taken before the
  // arguments go to the handler.
  std::optional<std::string> chat;
  // A missing session or arguments the schema refuses.
  std::exception_ptr refused;
  // The "session" argument's digest, or why it has none.
  std::optional<std::string> digest;
  std::exception_ptr noSession;
  // A new session's token, made ahead.
  std::optional<Sessions::Token> token;
  // The caller the checks worked out: there for every tool that needs a
  // session. A handler that makes a session sets it to the new one.
  std::optional<Caller> who;
};

// The table of tools: each entry runs its owner's handler. A friend of the
// engine, because the owners are the engine's own members.
struct EngineDispatch {
  using Call = Engine::PreparedCall;
  struct Entry {
    std::string_view name;
    // A handler that never suspends runs within one turn of the strand;
    // the others are coroutines.
    Envelope (*now)(Engine&, Call&);
    asio::awaitable<Envelope> (*later)(Engine&, Call&);
  };

  // Runs `handler` of the engine's owner `owner` with the caller the tool's
  // check worked out.
  template <auto owner, auto handler>
  static constexpr Entry tool(std::string_view name) {
    using Result = decltype((
        std::declval<std::remove_reference_t<decltype(std::declval<Engine&>().*owner)>&>().*
        handler)(std::declval<Arguments>(), std::declval<Engine::Caller>()));
    if constexpr (std::is_same_v<Result, Envelope>) {
      return {name,
              [](Engine& engine, Call& call) {
                return ((engine.*owner).*handler)(call.typed, std::move(call.who.value()));
              },
              nullptr};
    } else {
      return {name, nullptr, [](Engine& engine, Call& call) {
                return ((engine.*owner).*handler)(std::move(call.typed),
                                                  std::move(call.who.value()));
              }};
    }
  }
  static Envelope guide(Engine&, Call&) {
    return Envelope("The guide", hublet::JSON(Guide::text()));
  }
  static Envelope createSession(Engine& engine, Call& call) {
    return engine.sessions_.create(call.typed, call.client, call.who, std::move(call.token));
  }
  static Envelope closeSession(Engine& engine, Call& call) {
    return engine.sessions_.close(call.who.value());
  }

  static const Entry* find(std::string_view name) {
    static const std::array<Entry, 22> entries{{
        {"parlorix_guide", &guide, nullptr},
        {"parlorix_session_create", &createSession, nullptr},
        {"parlorix_session_close", &closeSession, nullptr},
        tool<&Engine::sessionTools_, &SessionTools::status>("parlorix_status"),
        tool<&Engine::readTools_, &ReadTools::listChats>("parlorix_chats"),
        tool<&Engine::readTools_, &ReadTools::read>("parlorix_read"),
        tool<&Engine::readTools_, &ReadTools::search>("parlorix_search"),
        tool<&Engine::readTools_, &ReadTools::people>("parlorix_people"),
        tool<&Engine::readTools_, &ReadTools::group>("parlorix_group"),
        tool<&Engine::acts_, &Acts::send>("parlorix_send"),
        tool<&Engine::scheduler_, &Scheduler::schedule>("parlorix_schedule"),
        tool<&Engine::scheduler_, &Scheduler::listScheduled>("parlorix_scheduled"),
        tool<&Engine::scheduler_, &Scheduler::cancelScheduled>("parlorix_cancel_scheduled"),
        tool<&Engine::acts_, &Acts::suggest>("parlorix_suggest"),
        tool<&Engine::readTools_, &ReadTools::transcribe>("parlorix_transcribe"),
        tool<&Engine::acts_, &Acts::react>("parlorix_react"),
        tool<&Engine::acts_, &Acts::markRead>("parlorix_mark_read"),
        tool<&Engine::acts_, &Acts::saveMedia>("parlorix_save_media"),
        tool<&Engine::sessionTools_, &SessionTools::requestAccess>("parlorix_request_access"),
        tool<&Engine::sessionTools_, &SessionTools::permission>("parlorix_permission"),
        tool<&Engine::sessionTools_, &SessionTools::events>("parlorix_events"),
        tool<&Engine::sessionTools_, &SessionTools::wait>("parlorix_wait"),
    }};
    for (const auto& entry : entries) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
};

namespace {

// Runs `work` on `strand` within one turn of it and resumes the awaiting
// coroutine on its own executor with the answer. For a call that never
// suspends: it needs neither a coroutine on the strand nor the hop's
// carrying of cancellation, which such a call would ignore anyway.
//
// Both are the caller's and outlive the wait, so only their addresses
// travel: the strand's executor is shared by every connection's thread, and
// each copy of it is a count those threads would take turns to change; the
// work holds what the caller's thread allocated (the arguments above all),
// which is then freed on that thread and not on the strand's.
template <class Work>
asio::awaitable<Envelope> inOneTurn(const asio::any_io_executor& strand, Work& work) {
  auto initiation = [](auto handler, const asio::any_io_executor* strand, Work* work) {
    // The caller's executor keeps work counted while the call is away.
    auto home = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    asio::post(*strand, [handler = std::move(handler), home = std::move(home), work]() mutable {
      // Nothing may escape into the strand's thread: a failure is the
      // call's answer, as a hop's would be.
      std::optional<Envelope> answer;
      try {
        answer.emplace((*work)());
      } catch (...) {
        answer.emplace(failed(std::current_exception()));
      }
      asio::dispatch(home, asio::append(std::move(handler), std::move(*answer)));
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Envelope)>(
      initiation, asio::use_awaitable, &strand, &work);
}

}  // namespace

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

Engine::PreparedCall Engine::prepare(std::string name, hublet::JSON arguments,
                                     std::optional<std::string> client,
                                     std::optional<Sessions::Token>* ahead) {
  PreparedCall call;
  call.tool = Catalogue::tool(name);
  if (const auto* entry = EngineDispatch::find(name)) {
    call.now = entry->now;
    call.later = entry->later;
  }
  call.name = std::move(name);
  call.client = std::move(client);
  if (!call.tool || (!call.now && !call.later)) return call;
  if (const auto* value = arguments["chat"]; value && value->stringValue())
    call.chat = *value->stringValue();
  try {
    if (needsSession(call.name)) {
      const auto* session = arguments["session"];
      if (!session || !session->stringValue()) throw ParlorixError(ErrorCode::sessionRequired);
    }
    call.tool->input().validate(arguments, "arguments");
    // Anything but an object gives no arguments (the schema of every tool
    // asks for an object, so that is only for a tool that came to take none).
    if (auto* object = arguments.objectValue()) call.typed.raw = std::move(*object);
  } catch (...) {
    call.refused = std::current_exception();
    return call;
  }
  if (needsSession(call.name)) {
    try {
      call.digest = Sessions::digestOf(call.typed);
    } catch (...) {
      call.noSession = std::current_exception();
    }
  }
  if (call.name == createTool) {
    if (ahead && *ahead) {
      // Taken out: a token is handed out once, whatever becomes of the call.
      call.token = std::exchange(*ahead, std::nullopt);
      return call;
    }
    try {
      call.token = Sessions::Token::make();
    } catch (const std::exception&) {
      // The session's creation makes one and fails as it would have.
    }
  }
  return call;
}

bool Engine::answersInOneTurn(std::string_view name) {
  const auto* entry = EngineDispatch::find(name);
  return !entry || !entry->later || !Catalogue::tool(name);
}

std::optional<Envelope> Engine::unknownTool(const PreparedCall& call) {
  if (call.tool && (call.now || call.later)) return std::nullopt;
  return Envelope(ParlorixError(ErrorCode::invalidArguments,
                                "No tool " + Envelope::oneLine(call.name) + ".",
                                "tools/list names them."));
}

Envelope Engine::callHere(std::string name, hublet::JSON arguments,
                          std::optional<std::string> client) {
  assert(context_.strand().running_in_this_thread());
  try {
    PreparedCall call =
        prepare(std::move(name), std::move(arguments), std::move(client), &tokenAhead_);
    if (auto unknown = unknownTool(call)) return std::move(*unknown);
    if (call.now) return callInTurn(call);
  } catch (...) {
    return failed(std::current_exception());
  }
  return Envelope(ParlorixError(ErrorCode::whatsApp, "The call ended without a result."));
}

void Engine::makeTokenAhead() {
  assert(context_.strand().running_in_this_thread());
  if (tokenAhead_) return;
  try {
    tokenAhead_ = Sessions::Token::make();
  } catch (const std::exception&) {
  }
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
    // Worked out on the caller's thread: none of it reads the engine.
    PreparedCall call = prepare(std::move(name), std::move(arguments), std::move(client));
    // A caller that runs on the strand itself (the bridge's sessions) runs
    // the call in place: a hop would pass to the strand and back for
    // nothing. Only a coroutine of the strand: one of another executor that
    // merely began inside the strand's turn would go on elsewhere after its
    // first wait.
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    const bool inPlace = context_.strand().running_in_this_thread() && caller == strandExecutor_;
    if (auto unknown = unknownTool(call)) {
      result = std::move(unknown);
    } else if (call.now && inPlace) {
      result.emplace(callInTurn(call));
    } else if (call.now) {
      // The call stays in this frame, freed here once the answer is back.
      // Named first: a lambda made inside the statement that awaits would be
      // destroyed twice.
      auto work = [this, &call] { return callInTurn(call); };
      result.emplace(co_await inOneTurn(strandExecutor_, work));
    } else if (inPlace) {
      result = co_await callOnStrand(std::move(call));
    } else {
      result = co_await hop(strandExecutor_, callOnStrand(std::move(call)));
    }
  } catch (...) {
    result.emplace(failed(std::current_exception()));
  }
  co_await asio::this_coro::throw_if_cancelled(throwing);
  if (!result)
    result.emplace(ParlorixError(ErrorCode::whatsApp, "The call ended without a result."));
  co_return std::move(*result);
}

std::optional<Envelope> Engine::beginOnStrand(PreparedCall& call) {
  sessions_.addWorking(1);
  publish();
  try {
    if (call.refused) std::rethrow_exception(call.refused);
    if (approvals_.paused() && !runsWhilePaused(call.name)) {
      throw ParlorixError(ErrorCode::paused, "The person pressed Stop all agents in Parlorix.");
    }
    if (call.noSession) std::rethrow_exception(call.noSession);
    if (call.digest) {
      // The digest stays for the call's bookkeeping: the handler takes the
      // caller.
      call.who = sessions_.caller(
          *call.digest, call.name == closeTool ? Sessions::Use::ending : Sessions::Use::recorded);
    }
  } catch (...) {
    return failed(std::current_exception());
  }
  return std::nullopt;
}

Envelope Engine::callInTurn(PreparedCall& call) {
  // Nobody could see its working count raised within the one turn: it
  // publishes once, at its end, with everything it changed.
  Publisher::Hold held(publisher_, Publisher::Timing::paced);
  std::optional<Envelope> result = beginOnStrand(call);
  const bool checked = !result;
  if (checked) {
    try {
      result.emplace(call.now(*this, call));
    } catch (...) {
      result.emplace(failed(std::current_exception()));
    }
  }
  endOnStrand(call, *result, checked);
  return std::move(*result);
}

asio::awaitable<std::optional<Envelope>> Engine::callOnStrand(PreparedCall call) {
  // Cancellation is for the approvals inside the call, which turn it into no
  // answer; the call itself always runs to its end.
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<Envelope> result = beginOnStrand(call);
  const bool checked = !result;
  if (checked) {
    try {
      result.emplace(co_await call.later(*this, call));
    } catch (...) {
      result.emplace(failed(std::current_exception()));
    }
  }
  endOnStrand(call, *result, checked);
  co_return result;
}

void Engine::endOnStrand(PreparedCall& call, Envelope& result, bool checked) {
  // The session the call made, or the one its checks resolved, is its
  // caller; a call refused by its checks has none.
  const std::string* digest = nullptr;
  if (checked && call.name == createTool) {
    if (result.ok && call.who) digest = &call.who->digest;
  } else if (checked && call.digest) {
    digest = &*call.digest;
  }
  // The session may have ended while the handler waited: looked up once for
  // its events and its activity row.
  const HandleRecord* record = digest ? sessions_.find(*digest) : nullptr;
  if (record && takesQueuedEvents(call.name))
    sessions_.attachQueued(result, *digest, Envelope::eventLimit);
  try {
    context_.store()->logActivityLater(
        record ? std::optional<std::string>(record->id) : std::nullopt,
        record ? std::optional<std::string>(record->label()) : call.client, call.name, call.chat,
        result.error ? std::string(rawValue(result.error->code())) : "ok",
        result.error ? result.error->message() : result.summary);
  } catch (const std::exception&) {
  }
  if (const char* verb = result.error ? logVerb(result.error->code()) : nullptr) {
    const std::string caller = record ? record->label() : call.client.value_or("an agent");
    LogSink::write(LogSink::Level::info, "engine",
                   verb + call.name + " for " + Envelope::oneLine(caller) + " (" +
                       std::string(rawValue(result.error->code())) +
                       "): " + Envelope::oneLine(result.error->message()));
  }
  sessions_.addWorking(-1);
  publish();
}

}  // namespace parlorix
