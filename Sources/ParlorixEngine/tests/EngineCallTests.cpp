/*
 * Runs tool calls through the engine and checks both the answer and what the call leaves behind:
 * attached events, a row in the store's activity log and snapshots for the interface. A test
 * usually opens a session, calls a tool with its token, then reads those traces from the fixture's
 * harness and engine. Calls that wait are begun with start() and completed with finish(), so a
 * test can queue an event or cancel in between. Calls made at once are posted to the engine's
 * executor instead. Opening a session itself logs a row and publishes a snapshot, so tests that
 * count either must allow for it or clear first.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include <regex>
#include <set>

#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

class EngineCall : public ToolFixture {
 protected:
  // Gives the log in the order the calls were made, so rows[0] is the oldest and rows.back() the
  // latest. The tests index by that order, and they count rows, so a test must stay under the
  // limit of 100.
  std::vector<Store::ActivityRow> activity() {
    auto rows = h.store->activity(100, std::nullopt);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }
  // Events with the same n compare equal, so a test can tell by number which events travelled and
  // in what order.
  Event event(int n) { return Event("message", JSONObject{{"n", n}}); }
};

TEST_F(EngineCall, SessionIsCheckedBeforeTheArguments) {
  // Missing, of the wrong type, and missing with other wrong arguments too.
  expectFailure(call("parlorix_status", {}), ErrorCode::sessionRequired);
  expectFailure(call("parlorix_status", {{"session", 7}}), ErrorCode::sessionRequired);
  expectFailure(call("parlorix_wait", {{"seconds", 500}}), ErrorCode::sessionRequired);
  // An empty text gets past presence and fails when the caller is resolved.
  expectFailure(call("parlorix_status", {{"session", ""}}), ErrorCode::sessionRequired);
  // Not an object at all: no session either.
  expectFailure(callRaw("parlorix_status", JSON("w_")), ErrorCode::sessionRequired);
  // The guide needs no session, so there is no missing session to report here; arguments that are
  // not an object must still fail.
  EXPECT_FALSE(callRaw("parlorix_guide", JSON(3)).ok);
}

TEST_F(EngineCall, MalformedAndUnknownSessions) {
  // Each token breaks one rule: 21 characters after the prefix, 23 characters, a hyphen among 22,
  // and the right length behind the wrong prefix.
  for (const char* token : {"w_123456789012345678901", "w_12345678901234567890123",
                            "w_1234567890-234567890AB", "x_1234567890123456789012"}) {
    expectFailure(
        call("parlorix_status", {{"session", token}}), ErrorCode::sessionUnknown,
        "\"session\" is not a Parlorix handle (they look like w_ and 22 letters and digits).");
  }
  // Well formed, with 22 digits after w_, but no session was ever opened under it. It gets the
  // same code as the malformed ones.
  expectFailure(call("parlorix_status", {{"session", "w_1234567890123456789012"}}),
                ErrorCode::sessionUnknown);
}

TEST_F(EngineCall, SessionCreateGivesATokenAndAnID) {
  auto result = call("parlorix_session_create", {{"purpose", "Plan Saturday's dinner"}});
  ASSERT_TRUE(result.ok);
  // The assertion above guards this chain of dereferences: a failed call need not carry any data.
  const std::string token = *(*result.data)["session"]->stringValue();
  EXPECT_TRUE(std::regex_match(token, std::regex("w_[0-9A-Za-z]{22}"))) << token;
  EXPECT_EQ(*(*result.data)["id"]->stringValue(), "h1");
  // Compares the key order too, and shows that the answer holds nothing beyond these two.
  EXPECT_EQ(result.data->objectValue()->keys(), (std::vector<std::string>{"session", "id"}));
  EXPECT_TRUE(result.events.empty());

  auto rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  // The log names the session by its short id, not by the token that opens it, and takes the
  // purpose as the agent's name.
  EXPECT_EQ(rows[0].handle, "h1");
  EXPECT_EQ(rows[0].agent, "Plan Saturday's dinner");
  EXPECT_EQ(rows[0].tool, "parlorix_session_create");
  EXPECT_EQ(rows[0].outcome, "ok");
  EXPECT_EQ(rows[0].detail, result.summary);

  // The token must work in a later call, not merely look right.
  auto status = call("parlorix_status", {{"session", token}});
  EXPECT_TRUE(status.ok) << status.summary;
}

TEST_F(EngineCall, UnknownToolIsRefusedAndNotLogged) {
  // The line break in the name must not reach the message: it comes back as a space, giving
  // "parlorix_nope now".
  auto result = call("parlorix_nope\nnow", {});
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.error->code(), ErrorCode::invalidArguments);
  EXPECT_EQ(result.error->message(), "No tool parlorix_nope now.");
  EXPECT_EQ(result.error->hint(), "tools/list names them.");
  // The refusal leaves no trace: no row, no snapshot, and the working count is back at zero.
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(h.snapshots.empty());
  EXPECT_EQ(engine->working(), 0);
}

TEST_F(EngineCall, WorkingCountsTheCallAndEveryKnownCallIsLogged) {
  auto result = call("parlorix_guide", {});
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.summary, "The guide");
  ASSERT_TRUE(result.data && result.data->stringValue());
  // A call that never waits is over within one turn: nobody could see it
  // working, and it publishes its end once.
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots[0].working, 0);
  auto rows = activity();
  ASSERT_EQ(rows.size(), 1u);
  // Without a session there is no id to log, so the row falls back to the client's name as the
  // agent.
  EXPECT_EQ(rows[0].handle, std::nullopt);
  EXPECT_EQ(rows[0].agent, "Claude");
}

TEST_F(EngineCall, TheInterfaceSeesAWaitingCallWorkAndEveryCallsLastState) {
  auto token = session();
  // Stretches the wait's unit from a second to an hour, so the wait cannot run out during the test
  // and only the queued event can end it.
  engine->sessionTools().waitSecond = std::chrono::hours(1);
  // Drops what opening the session published, so that the counts below belong to the waiting call
  // alone.
  h.snapshots.clear();
  // A call that waits shows as working for as long as it waits.
  auto waiting = start("parlorix_wait", {{"session", token}});
  ASSERT_FALSE(waiting->done);
  ASSERT_EQ(h.snapshots.size(), 1u);
  EXPECT_EQ(h.snapshots[0].working, 1);
  // Queueing the event wakes the waiting call, and finish() then runs it to its end. That end is
  // the second snapshot, with the working count down from 1 to 0.
  engine->sessions().queue(event(1), digestOf(token));
  finish(waiting);
  ASSERT_EQ(h.snapshots.size(), 2u);
  EXPECT_EQ(h.snapshots[1].working, 0);

  // Those that never wait publish once each, after everything they changed:
  // the last use status records, a new session, a closed one.
  for (const char* tool :
       {"parlorix_status", "parlorix_session_create", "parlorix_session_close"}) {
    SCOPED_TRACE(tool);
    h.snapshots.clear();
    auto result = std::string(tool) == "parlorix_session_create"
                      ? call(tool, {{"purpose", "Another"}})
                      : call(tool, {{"session", token}});
    ASSERT_TRUE(result.ok) << result.summary;
    ASSERT_EQ(h.snapshots.size(), 1u);
    // Equality with the engine's present state shows that the snapshot was taken after the call's
    // last change, not before it.
    EXPECT_EQ(h.snapshots[0], engine->snapshot());
  }
  // These are still the snapshots of the last round, the close. The first session is gone by then,
  // which leaves only the one created in the round before.
  EXPECT_EQ(h.snapshots[0].handles.size(), 1u);
  EXPECT_EQ(h.snapshots[0].handles[0].label, "Another");
}

TEST_F(EngineCall, PacedCallsShowTheirLastStateAndAWaitingCallShowsAtOnce) {
  // Opened before pacing is switched on, so that the status call below is the first one of the
  // interval.
  auto token = session();
  engine->sessionTools().waitSecond = std::chrono::hours(1);
  // Longer than the test: its end never comes while the calls run.
  engine->paceCallSnapshots(std::chrono::hours(1));
  h.snapshots.clear();
  ASSERT_TRUE(call("parlorix_status", {{"session", token}}).ok);
  ASSERT_EQ(h.snapshots.size(), 1u) << "the first call of an interval shows at once";
  ASSERT_TRUE(call("parlorix_session_create", {{"purpose", "Second"}}).ok);
  ASSERT_TRUE(call("parlorix_status", {{"session", token}}).ok);
  // The create and the second status fall inside the hour begun by the first status, so neither
  // has published and "Second" has not been shown yet.
  EXPECT_EQ(h.snapshots.size(), 1u);

  // A call that waits is not paced: its working count shows at once.
  auto waiting = start("parlorix_wait", {{"session", token}});
  ASSERT_EQ(h.snapshots.size(), 2u);
  EXPECT_EQ(h.snapshots.back().working, 1);
  // The snapshot shows the whole present state, so it also brings the session that the paced
  // create held back: two handles, not one.
  EXPECT_EQ(h.snapshots.back().handles.size(), 2u);
  engine->sessions().queue(event(1), digestOf(token));
  finish(waiting);
  // The end of the waiting call is not paced either, which makes three: the first status, the
  // wait's start and its end.
  ASSERT_EQ(h.snapshots.size(), 3u);
  EXPECT_EQ(h.snapshots.back(), engine->snapshot());

  // What a paced call changed after that waits for the interval's end, or
  // for the pacing to end.
  ASSERT_TRUE(call("parlorix_session_close", {{"session", token}}).ok);
  ASSERT_EQ(h.snapshots.size(), 3u);
  // A zero interval switches pacing off and publishes what was held back at once. The count goes
  // from 3 to 4, and the close becomes visible.
  engine->paceCallSnapshots(std::chrono::steady_clock::duration::zero());
  ASSERT_EQ(h.snapshots.size(), 4u);
  EXPECT_EQ(h.snapshots.back(), engine->snapshot());
  EXPECT_EQ(h.snapshots.back().handles.size(), 1u);
  EXPECT_EQ(h.snapshots.back().handles[0].label, "Second");
}

TEST_F(EngineCall, QueuedEventsTravelTwentyAtATime) {
  auto token = session();
  // Five more than one answer carries: the status call takes events 0 to 19, and 20 to 24 remain
  // for the next call.
  for (int n = 0; n < 25; ++n)
    engine->sessions().queue(event(n), digestOf(token));

  auto status = call("parlorix_status", {{"session", token}});
  ASSERT_TRUE(status.ok);
  ASSERT_EQ(status.events.size(), 20u);
  EXPECT_EQ(status.events.front(), event(0));
  EXPECT_EQ(status.events.back(), event(19));
  // The warning counts what did not fit, 25 - 20 = 5. Those events are still queued, as the next
  // call shows.
  EXPECT_EQ(status.allWarnings(),
            (std::vector<std::string>{"W_EVENTS_DROPPED: 5 more events; call parlorix_events"}));

  auto rest = call("parlorix_events", {{"session", token}});
  ASSERT_EQ(rest.events.size(), 5u);
  // Starting at 20 shows that the first answer took its events off the queue, so none is delivered
  // twice.
  EXPECT_EQ(rest.events.front(), event(20));
  EXPECT_EQ(rest.eventsDropped, 0);
  EXPECT_EQ(rest.summary, "5 event(s).");
}

TEST_F(EngineCall, AFailedHandlerCarriesEventsAFailureBeforeItDoesNot) {
  auto token = session();
  engine->sessions().queue(event(1), digestOf(token));
  // Fails validation: nothing attached, and the event stays.
  auto invalid = call("parlorix_status", {{"session", token}, {"extra", 1}});
  ASSERT_TRUE(invalid.error);
  EXPECT_EQ(invalid.error->code(), ErrorCode::invalidArguments);
  EXPECT_TRUE(invalid.events.empty());
  // A handler that fails still hands the event over.
  auto unavailable = call("parlorix_read", {{"session", token}, {"chat", "c99"}});
  expectFailure(unavailable, ErrorCode::chatUnknown, "No chat c99.");
  EXPECT_EQ(unavailable.error->hint(), hint(ErrorCode::chatUnknown));
  // Exactly one event, the one the invalid call left in the queue.
  EXPECT_EQ(unavailable.events, std::vector<Event>{event(1)});

  auto rows = activity();
  // One row each for opening the session, the invalid call and the failed read, in that order.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].handle, std::nullopt);  // failed before its handler
  EXPECT_EQ(rows[1].agent, "Claude");
  EXPECT_EQ(rows[1].outcome, "E_INVALID_ARGUMENTS");
  // This call got past validation, so its row carries the session's id and purpose even though the
  // handler failed.
  EXPECT_EQ(rows[2].handle, "h1");
  EXPECT_EQ(rows[2].agent, "Plan dinner");
  EXPECT_EQ(rows[2].outcome, "E_CHAT_UNKNOWN");
  EXPECT_EQ(rows[2].detail, "No chat c99.");
}

TEST_F(EngineCall, PausedEnginesRunOnlyTheGuideAndSessionClose) {
  // Opened before the pause, since creating a session is refused while paused.
  auto token = session();
  engine->approvals().setPaused(true);
  EXPECT_TRUE(call("parlorix_guide", {}).ok);
  expectFailure(call("parlorix_status", {{"session", token}}), ErrorCode::paused,
                "The person pressed Stop all agents in Parlorix.");
  expectFailure(call("parlorix_session_create", {{"purpose", "x"}}), ErrorCode::paused,
                "The person pressed Stop all agents in Parlorix.");
  // Validation comes first.
  auto invalid = call("parlorix_wait", {{"session", token}, {"seconds", 0}});
  // The engine is still paused here, yet the answer is about the arguments: 0 seconds is refused
  // before the pause is looked at.
  ASSERT_TRUE(invalid.error);
  EXPECT_EQ(invalid.error->code(), ErrorCode::invalidArguments);

  auto closed = call("parlorix_session_close", {{"session", token}});
  EXPECT_TRUE(closed.ok) << closed.summary;
  EXPECT_EQ(closed.summary, "Session h1 closed.");
  auto rows = activity();
  // Although the close succeeded, its row names no session and falls back to the client's name.
  EXPECT_EQ(rows.back().handle, std::nullopt);
  EXPECT_EQ(rows.back().agent, "Claude");
}

TEST_F(EngineCall, CancellingTheCallWithdrawsItsCard) {
  auto token = session();
  // The slot handed to the call refers to this signal, so the signal must live until the call has
  // finished.
  boost::asio::cancellation_signal signal;
  auto pending = start("parlorix_permission",
                       {{"session", token}, {"action", "send"}, {"rule", "allow"}, {"reason", "r"}},
                       signal.slot());
  // By the time start() returns, the call has shown its card and is held up waiting for the
  // answer.
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_FALSE(pending->done);
  // The agent gets the same error as when nobody answers, and the card shown above is the one
  // withdrawn.
  signal.emit(boost::asio::cancellation_type::terminal);
  auto result = finish(pending);
  expectFailure(result, ErrorCode::needsApproval, "The person did not answer in time.");
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{h.person->requests()[0].id});
  EXPECT_EQ(engine->working(), 0);
}

TEST_F(EngineCall, WireErrorsAsAgentsSeeThem) {
  // One row of the table: the code on the wire, then the three parts of the error an agent must
  // see.
  struct Case {
    const char* code;
    ErrorCode agent;
    std::string message;
    std::string hint;
  };
  // The wire message is "boom" in each case, which shows where it survives. Some codes replace it
  // with fixed text, send_refused and send_failed put words before it, and the others pass it on.
  // Codes are matched exactly: "Send_Failed" differs from send_failed only in case and is treated
  // as an unknown code, with the raw message and the general hint.
  const std::vector<Case> cases = {
      {"not_connected", ErrorCode::whatsApp, "The account is not connected right now.",
       "Try again shortly; the person can check the account in Parlorix."},
      {"not_on_whatsapp", ErrorCode::whatsApp, "That number is not on WhatsApp.",
       "Check the number with the person."},
      {"media_expired", ErrorCode::noMedia, "WhatsApp no longer has this media.",
       "Ask the sender to send it again."},
      {"file_unreadable", ErrorCode::file, "boom", std::string(hint(ErrorCode::file))},
      {"send_refused", ErrorCode::whatsApp, "WhatsApp refused the message: boom",
       "Nothing was delivered."},
      {"send_failed", ErrorCode::whatsApp, "Sending failed: boom",
       "It may or may not have been delivered; check with parlorix_read before sending again."},
      {"service_unavailable", ErrorCode::whatsApp, "Parlorix's WhatsApp service is unavailable.",
       "Ask the person to reinstall Parlorix."},
      {"Send_Failed", ErrorCode::whatsApp, "boom", std::string(hint(ErrorCode::whatsApp))},
      {"lookup_failed", ErrorCode::whatsApp, "boom", std::string(hint(ErrorCode::whatsApp))},
  };
  for (const auto& c : cases) {
    auto error = Engine::parlorixError(WireError(c.code, "boom"));
    EXPECT_EQ(error, ParlorixError(c.agent, c.message, c.hint)) << c.code;
  }
}

// A token made ahead goes to one create only: creates with none made
// between make their own, and every token opens a session of its own.
TEST_F(EngineCall, ATokenMadeAheadIsHandedOutOnce) {
  std::vector<std::string> tokens;
  bool done = false;
  // callHere() and makeTokenAhead() run on the engine's executor, so the whole sequence is posted
  // there as one handler. The references it captures stay valid because runUntil() returns only
  // once done is set.
  boost::asio::post(engine->executor(), [&] {
    const auto create = [&] {
      const Envelope made = engine->callHere("parlorix_session_create",
                                             JSON(JSONObject{{"purpose", "Plan"}}), "Claude");
      EXPECT_TRUE(made.ok) << made.summary;
      // A failed create adds no token, which the count of four below then catches.
      if (made.ok) tokens.push_back(*(*made.data)["session"]->stringValue());
    };
    engine->makeTokenAhead();
    create();
    // The first create has used the token made ahead, so this one finds none and must make its
    // own.
    create();
    engine->makeTokenAhead();
    // Made twice in a row with no create between. Whatever becomes of the first, the two creates
    // that follow must not receive the same token.
    engine->makeTokenAhead();
    create();
    create();
    done = true;
  });
  h.runUntil([&] { return done; });
  ASSERT_EQ(tokens.size(), 4u);
  // A set keeps one copy of equal tokens, so its size matches the vector's only if all four
  // differ.
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());
  for (const std::string& token : tokens) {
    EXPECT_TRUE(HandleToken::isWellFormed(token)) << token;
    const Envelope status = call("parlorix_status", {{"session", token}});
    EXPECT_TRUE(status.ok) << status.summary;
  }
}

// A caller on the engine's strand takes the calls that never wait at once:
// each must give what the awaited call gives and leave the same row.
TEST_F(EngineCall, ACallAtOnceGivesWhatTheAwaitedCallGives) {
  // The unknown name belongs here as well: refusing it involves no waiting.
  for (const char* tool : {"parlorix_guide", "parlorix_session_create", "parlorix_session_close",
                           "parlorix_status", "parlorix_events", "parlorix_nope"})
    EXPECT_TRUE(Engine::answersInOneTurn(tool)) << tool;
  for (const char* tool : {"parlorix_wait", "parlorix_read", "parlorix_send"})
    EXPECT_FALSE(Engine::answersInOneTurn(tool)) << tool;

  // Posts the call to the engine's executor and runs the loop until the result is there. The
  // handler refers to locals of this lambda, which is sound because the lambda does not return
  // before the handler has run.
  const auto atOnce = [&](const std::string& name, JSONObject arguments) {
    std::optional<Envelope> result;
    boost::asio::post(engine->executor(), [&] {
      result = engine->callHere(name, JSON(std::move(arguments)), std::string("Claude"));
    });
    h.runUntil([&] { return result.has_value(); });
    return *result;
  };
  // Each side's session is used by the other's calls.
  const std::string awaitedToken = session();
  const Envelope made = atOnce("parlorix_session_create", {{"purpose", "Plan dinner"}});
  ASSERT_TRUE(made.ok) << made.summary;
  const std::string madeToken = *(*made.data)["session"]->stringValue();
  // The awaited session above took h1, so both ways of calling number their sessions from the same
  // sequence.
  EXPECT_EQ(*(*made.data)["id"]->stringValue(), "h2");
  struct Case {
    std::string name;
    JSONObject arguments;
  };
  // The closes stand last because they end the two sessions that the earlier cases still use.
  const Case cases[] = {
      {"parlorix_guide", {}},
      {"parlorix_nope", {}},
      {"parlorix_status", {}},
      {"parlorix_status", {{"session", 7}}},
      {"parlorix_status", {{"session", madeToken}}},
      {"parlorix_status", {{"session", awaitedToken}, {"extra", 1}}},
      {"parlorix_events", {{"session", madeToken}}},
      {"parlorix_session_close", {{"session", awaitedToken}}},
      {"parlorix_session_close", {{"session", madeToken}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + JSON(c.arguments).stringified(0));
    // Three readings of the log: before the call, after the call at once, and later after the
    // awaited one. For the guide, with two sessions already created, they are 2, 3 and 4 rows, so
    // each way added one.
    const auto before = activity().size();
    const Envelope given = atOnce(c.name, c.arguments);
    const auto rows = activity();
    // Closed by the call at once: the awaited one meets a closed session,
    // so closing is compared by its row alone.
    if (c.name != "parlorix_session_close") {
      EXPECT_EQ(call(c.name, c.arguments).json().stringified(0), given.json().stringified(0));
      const auto both = activity();
      ASSERT_EQ(both.size() - rows.size(), rows.size() - before);
      // The unknown tool logs nothing either way, so there is no new row to compare.
      if (rows.size() > before) {
        EXPECT_EQ(both.back().tool, rows.back().tool);
        EXPECT_EQ(both.back().outcome, rows.back().outcome);
        EXPECT_EQ(both.back().detail, rows.back().detail);
        EXPECT_EQ(both.back().handle, rows.back().handle);
      }
    } else {
      EXPECT_TRUE(given.ok) << given.summary;
      ASSERT_EQ(rows.size(), before + 1);
      EXPECT_EQ(rows.back().tool, "parlorix_session_close");
    }
  }
  // The close made at once really ended the session: an awaited call no longer gets in with its
  // token.
  EXPECT_FALSE(call("parlorix_status", {{"session", madeToken}}).ok);
  EXPECT_EQ(engine->working(), 0);
}

}  // namespace
}  // namespace parlorix
