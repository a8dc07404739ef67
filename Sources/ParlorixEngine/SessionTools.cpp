/*
 * Answers an agent's calls about its own session: draining its queued events, waiting for new
 * ones, and asking the person for more chats or a looser rule. Each call works on a copy of the
 * session's record, so lasting changes go back through `sessions_` by digest, which changes
 * nothing once the session has ended. The asking calls refuse or settle what they can first, and
 * suspend on `approvals_` only for what the person must decide. A wait parks a waiter in
 * `sessions_` that an event, the session's end, the time-out or a cancellation resumes.
 */
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/SessionTools.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t defaultWaitSeconds = 60;
// No queue ever holds more, so handing a queue over drops nothing.
constexpr std::int64_t wholeQueue = 200;

// Two parts "a" and "b" give "a, b"; no parts give an empty text.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

hublet::JSON stringArray(const std::vector<std::string>& items) {
  hublet::JSON::Array array(items.begin(), items.end());
  return hublet::JSON(std::move(array));
}

// "The person did not answer in time." for both asking tools.
ParlorixError unanswered() {
  return ParlorixError(ErrorCode::needsApproval, "The person did not answer in time.");
}

}  // namespace

// Collaborators and the window are held by reference, so they must outlive this object.
SessionTools::SessionTools(EngineContext& context, Sessions& sessions, Linking& linking,
                           ReachRules& reach, Approvals& approvals, Publisher& publisher,
                           const double& approvalWindow)
    : context_(context),
      sessions_(sessions),
      linking_(linking),
      reach_(reach),
      approvals_(approvals),
      publisher_(publisher),
      approvalWindow_(approvalWindow) {}

// Sorts the references by reach and puts only those under ask on one card. The answer covers them
// all together: the person cannot allow some and decline others.
asio::awaitable<Envelope> SessionTools::requestAccess(Arguments arguments, Caller session) {
  const PrivacyDefaults defaults = context_.store()->privacyDefaults();
  std::string reason = arguments.requireString("reason");
  std::vector<std::string> references =
      arguments.strings("chats").value_or(std::vector<std::string>{});

  // `asked` and `askedKeys` grow together and keep the same order: the references go into answers
  // to the agent, the keys into the card's names and the stored changes.
  std::vector<std::string> listed, asked, readable;
  std::vector<ChatKey> askedKeys;
  for (const auto& reference : references) {
    ReachRules::VisibleChat chat = reach_.visibleChat(reference, session.record, defaults);
    switch (chat.reach) {
      case Reach::listed:
        listed.push_back(reference);
        break;
      case Reach::ask:
        asked.push_back(reference);
        askedKeys.push_back(chat.key);
        break;
      case Reach::readable:
      case Reach::hidden:
        readable.push_back(reference);
        break;
    }
  }

  // Nothing here needs the person, so no card is made. One names-only chat fails the call even
  // when the others are readable, and the error names just the names-only ones.
  if (asked.empty()) {
    if (!listed.empty()) {
      throw ParlorixError(
          ErrorCode::notReadable,
          "The person keeps " + joined(listed) + " to names only; they cannot be asked for.",
          "Work with the chats you can read.");
    }
    co_return Envelope("Already readable: " + joined(readable) + ".");
  }

  // The card's names, one per asked chat. A failed read never stops the request: without its row
  // the chat is named from the key and defaults, and failing that by its plain jid.
  std::vector<std::string> names;
  names.reserve(askedKeys.size());
  for (const auto& key : askedKeys) {
    std::optional<Store::ChatRow> row;
    try {
      row = context_.store()->chat(key.account, key.jid);
    } catch (const std::exception&) {
      row.reset();
    }
    try {
      names.push_back(reach_.chatName(key, row, defaults));
    } catch (const std::exception&) {
      names.push_back(key.jid);
    }
  }

  ApprovalRequest request =
      approvals_.request(ApprovalRequest::AccessKind{}, session.record, approvalWindow_);
  request.chats = std::move(names);
  request.reason = std::move(reason);

  auto answer = co_await approvals_.ask(std::move(request));
  // Silence has its own error code, so the agent can tell it from a refusal.
  if (!answer) throw unanswered();
  if (answer->isDeny()) {
    throw ParlorixError(ErrorCode::denied,
                        "The person declined to let this session read " + joined(asked) + ".");
  }
  if (answer->allowed()->always) {
    // Readable for every session from now on; the record stays as it is.
    for (const auto& key : askedKeys)
      context_.store()->setChatRule(key.account, key.jid, Reach::readable);
    reach_.rulesChanged();
  } else if (sessions_.update(session.digest, [&](HandleRecord& record) {
               // Looked up again: the session may have ended while the card
               // was open.
               auto& allowed = record.allowedChats;
               // A key may be here already, through a repeated reference or another card answered
               // meanwhile; it is kept once, so the count of allowed chats stays true.
               for (const auto& key : askedKeys) {
                 if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
                   allowed.push_back(key);
               }
             })) {
    publisher_.publish();
  }

  hublet::JSONObject data;
  data.set("allowed", stringArray(asked));
  // Names-only chats asked for along with others do not fail the call; they are reported beside
  // the allowed ones.
  if (!listed.empty()) data.set("notOffered", stringArray(listed));
  co_return Envelope("The person allowed " + joined(asked) + ".", hublet::JSON(std::move(data)));
}

// A session may tighten its own rules freely; loosening one takes the person's consent.
asio::awaitable<Envelope> SessionTools::permission(Arguments arguments, Caller session) {
  const PrivacyDefaults defaults = context_.store()->privacyDefaults();
  auto action = fromRawValue<Action>(arguments.requireString("action"));
  auto rule = fromRawValue<ActionRule>(arguments.requireString("rule"));
  if (!action || !rule) throw ParlorixError(ErrorCode::invalidArguments);
  std::string reason = arguments.requireString("reason");

  auto own = session.record.rules.find(*action);
  const ActionRule inForce =
      own != session.record.rules.end() ? own->second : defaults.rule(*action);
  const std::string actionText(rawValue(*action));
  const std::string ruleText(rawValue(*rule));

  // Shared by both paths. It changes the live record, since `session.record` is only this call's
  // copy.
  auto keep = [&] {
    sessions_.update(session.digest,
                     [&](HandleRecord& record) { record.rules.insert_or_assign(*action, *rule); });
    publisher_.publish();
  };

  // With strictness 1 in force, a rule of 1 or 2 is kept at once and one of 0 goes to the person.
  // An equal rule is still written as the session's own, so a later change of the default no
  // longer reaches this session for that action.
  if (strictness(*rule) >= strictness(inForce)) {
    keep();
    co_return Envelope(actionText + " is now " + ruleText + " for this session.");
  }

  ApprovalRequest request = approvals_.request(ApprovalRequest::RuleKind{*action, *rule},
                                               session.record, approvalWindow_);
  request.reason = std::move(reason);

  auto answer = co_await approvals_.ask(std::move(request));
  if (!answer) throw unanswered();
  if (answer->isDeny()) {
    throw ParlorixError(ErrorCode::denied, "The person kept " + actionText + " at " +
                                               std::string(rawValue(inForce)) + ".");
  }
  keep();
  co_return Envelope("The person set " + actionText + " to " + ruleText + " for this session.");
}

Envelope SessionTools::events(const Arguments&, Caller session) {
  Envelope result("");
  // Moves the events out of the queue, so each is handed over once; the count is known only after
  // this.
  sessions_.attachQueued(result, session.digest, wholeQueue);
  result.summary = result.events.empty() ? std::string("Nothing new.")
                                         : std::to_string(result.events.size()) + " event(s).";
  return result;
}

asio::awaitable<Envelope> SessionTools::wait(Arguments arguments, Caller session) {
  const std::int64_t seconds = arguments.integer("seconds").value_or(defaultWaitSeconds);
  // Tells this wait from others of the same session, so a time-out or cancellation removes only
  // its own waiter.
  const boost::uuids::uuid id = makeRequestID();

  // The time-out holds the engine weakly, and runs on the strand so that it
  // is only touched there.
  auto timeout = std::make_shared<asio::steady_timer>(context_.strand());
  timeout->expires_after(waitSecond * seconds);
  std::weak_ptr<SessionTools> weak = context_.weakly(*this);
  // The handler holds the timer, keeping it alive until it has run. It runs after `cancel` too,
  // and then finds no waiter under the id and does nothing. Even a wait of 0 seconds cannot time
  // out before its waiter is registered, because the handler needs the strand this call is
  // holding.
  timeout->async_wait([weak, timeout, digest = session.digest, id](boost::system::error_code) {
    if (auto tools = weak.lock()) tools->sessions_.removeWaiter(digest, id);
  });

  // A cancelled wait (the client's notice, its connection gone, shutdown)
  // ends at once as a wait that saw nothing: its answer goes nowhere, so the
  // queue stays for the session's next call. The cancellation arrives on the
  // strand.
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // Starts true when the cancellation came before this point, as the slot below would not report
  // it again.
  auto cancelled = std::make_shared<bool>(state.cancelled() != asio::cancellation_type::none);
  auto registerWaiter = [this, &session, id, weak, cancelled](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([weak, digest = session.digest, id, cancelled](asio::cancellation_type) {
        *cancelled = true;
        // The flag is set before this, because the resumed wait reads it to decide whether to
        // leave the queue alone.
        if (auto tools = weak.lock()) tools->sessions_.removeWaiter(digest, id);
      });
    }
    // The slot is cleared where it is emitted, before the wait resumes.
    auto executor = asio::get_associated_executor(handler);
    auto resume = [slot, handler = std::move(handler)]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)();
    };
    Resumption<> waiter(asio::bind_executor(executor, std::move(resume)));
    // Registering now would leave the wait to its time-out, with no further cancellation to end
    // it.
    if (*cancelled) {
      std::move(waiter).resume();
      return;
    }
    // Resumes the waiter at once when events are already queued or the session has ended, so
    // neither is slept through.
    sessions_.addWaiter(session.digest, id, std::move(waiter));
  };
  // The resumption carries no value, so what ended the wait is read afterwards from the flag and
  // the queue.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(registerWaiter),
                                                                       asio::use_awaitable);
  timeout->cancel();

  Envelope result("");
  if (!*cancelled) sessions_.attachQueued(result, session.digest, wholeQueue);
  // Names the seconds asked for, not those spent: a 60-second wait cut short by the session's end
  // still says 60. Of two waits woken by one event, the first to resume takes it and the other
  // reports nothing new.
  result.summary = result.events.empty() ? "Nothing new in " + std::to_string(seconds) + " s."
                                         : std::to_string(result.events.size()) + " event(s).";
  co_return result;
}

}  // namespace parlorix
