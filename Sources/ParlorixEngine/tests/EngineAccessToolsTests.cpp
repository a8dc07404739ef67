/*
 * Plays an agent's tool calls for chat access, permission rules, events, waiting and reply
 * suggestions, and checks both the answer and the state it leaves behind. A call that needs the
 * person is begun with start, answered through h.person and then collected with finish, while call
 * serves where the tool ends without an answer from the test. The fixture gives each test one
 * session token and two chat handles, with chats set to ask by default. Events are queued under
 * the digest of the token, not the token itself. Tests shrink or stretch approvalWindow and
 * waitSecond to decide whether time can end a call.
 */
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixEngine/tests/support/SystemLogLines.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

// Under the default reach of ask, reading either chat goes through the person until a test sets a
// rule for that chat or the person allows it.
class EngineAccessTools : public ToolFixture {
 protected:
  EngineAccessTools() {
    defaultReach(Reach::ask);
    family = chat(group, "Family");
    anaChat = chat(ana, "Ana");
    token = session();
  }
  // Sets a rule for this one chat, which takes precedence over the ask default. A listed chat
  // shows its name only and cannot be asked for.
  void listed(const std::string& jid) { h.store->setChatRule(account, jid, Reach::listed); }
  // Handles go in exactly as given, repeats included, so a test can see what the tool does with
  // the same chat twice.
  JSONObject access(std::vector<std::string> chats) {
    return {{"session", token},
            {"chats", JSON(JSON::Array(chats.begin(), chats.end()))},
            {"reason", "To plan dinner"}};
  }
  // Both values are the names used on the wire, such as send_file for Action::sendFile. Inside the
  // body, rule means the parameter and hides this method.
  JSONObject rule(const char* action, const char* rule) {
    return {{"session", token}, {"action", action}, {"rule", rule}, {"reason", "Faster"}};
  }

  std::string family, anaChat, token;
};

TEST_F(EngineAccessTools, AskedChatsAreOfferedListedOnesAreNot) {
  listed(group);
  // One listed chat and one ask chat given twice: the listed one is left out of the card and
  // reported under notOffered, while the repeat shows up twice in the card and in the answer.
  auto pending = start("parlorix_request_access", access({family, anaChat, anaChat}));
  ASSERT_EQ(h.person->requests().size(), 1u);
  const auto request = h.person->requests()[0];
  EXPECT_EQ(request.kind, ApprovalRequest::Kind(ApprovalRequest::AccessKind{}));
  EXPECT_EQ(request.chats, (std::vector<std::string>{"Ana", "Ana"}));
  EXPECT_EQ(request.reason, "To plan dinner");
  EXPECT_EQ(request.handle, "h1");
  EXPECT_EQ(request.agent, "Plan dinner");
  // False means for this session only: the grant goes into the session's allowedChats.
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));

  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "The person allowed " + anaChat + ", " + anaChat + ".");
  EXPECT_EQ(*result.data, JSON(JSONObject{{"allowed", JSON(JSON::Array{anaChat, anaChat})},
                                          {"notOffered", JSON(JSON::Array{family})}}));
  // The repeat collapses here: two handles in the answer, but one ChatKey in the session's record.
  EXPECT_EQ(record(token).allowedChats, std::vector<ChatKey>{ChatKey(account, ana)});

  // Now readable for this session: nothing more to ask.
  auto again = call("parlorix_request_access", access({anaChat}));
  EXPECT_EQ(again.summary, "Already readable: " + anaChat + ".");
  EXPECT_EQ(again.data, std::nullopt);
  EXPECT_EQ(h.person->requests().size(), 1u);

  // Next to a chat that could be offered, the listed one was merely reported as not offered. Asked
  // for alone it leaves nothing to put on a card, so the call fails.
  expectFailure(call("parlorix_request_access", access({family})), ErrorCode::notReadable,
                "The person keeps " + family + " to names only; they cannot be asked for.");
  expectFailure(call("parlorix_request_access", access({"c999"})), ErrorCode::chatUnknown,
                "No chat c999.");
}

TEST_F(EngineAccessTools, AllowedForGoodMakesTheChatReadable) {
  auto pending = start("parlorix_request_access", access({family}));
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(true)));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok);
  // With no chat left out, the notOffered key is absent rather than an empty array.
  EXPECT_EQ(*result.data, JSON(JSONObject{{"allowed", JSON(JSON::Array{family})}}));
  // An answer for good changes the chat's rule in the store, so the session's own list stays
  // empty.
  EXPECT_EQ(h.store->chatRule(account, group), Reach::readable);
  EXPECT_TRUE(record(token).allowedChats.empty());
}

TEST_F(EngineAccessTools, DeniedAndUnansweredRequests) {
  auto denied = start("parlorix_request_access", access({family}));
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::deny()));
  expectFailure(finish(denied), ErrorCode::denied,
                "The person declined to let this session read " + family + ".");

  // The window is in seconds, so this request lapses after 20 ms because nobody answers it.
  engine->approvalWindow = 0.02;
  auto unanswered = start("parlorix_request_access", access({family}));
  auto result = finish(unanswered);
  expectFailure(result, ErrorCode::needsApproval, "The person did not answer in time.");
  // Two requests were made by now, and only the last, unanswered one is withdrawn. The denied one
  // was settled by its answer.
  EXPECT_EQ(h.person->withdrawnRequests(), std::vector<RequestID>{h.person->requests().back().id});
  EXPECT_TRUE(record(token).allowedChats.empty());
}

// Each kind of refusal the agent or the person would ask about leaves a line
// in the system log, with the tool, the session and why; an agent's own
// mistake does not.
TEST_F(EngineAccessTools, RefusalsLeaveALineInTheSystemLog) {
  // Created before the first refusal, since the expected text starts with that one.
  SystemLogLines log;
  auto denied = start("parlorix_request_access", access({family}));
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::deny()));
  finish(denied);
  engine->approvalWindow = 0.02;
  finish(start("parlorix_request_access", access({family})));
  listed(group);
  call("parlorix_request_access", access({family}));
  call("parlorix_request_access", access({"c999"}));
  // Comes last because a pause refuses calls outright, which would hide the other kinds of
  // refusal.
  engine->approvals().setPaused(true);
  call("parlorix_status", {{"session", token}});
  const std::string refused = "info [engine] Refused parlorix_request_access for Plan dinner ";
  // Five calls fail but four lines are expected: the unknown handle c999 is the agent's own
  // mistake and leaves none.
  EXPECT_EQ(log.since(),
            refused + "(E_DENIED): The person declined to let this session read " + family + ".\n" +
                refused + "(E_NEEDS_APPROVAL): The person did not answer in time.\n" + refused +
                "(E_NOT_READABLE): The person keeps " + family +
                " to names only; they cannot be asked for.\n"
                // Refused before the session is looked at: the app's name.
                "info [engine] Refused parlorix_status for Claude (E_PAUSED): The person pressed "
                "Stop all agents in Parlorix.\n");
}

TEST_F(EngineAccessTools, StricterRulesApplyAtOnceLooserOnesAsk) {
  auto stricter = call("parlorix_permission", rule("send", "block"));
  EXPECT_EQ(stricter.summary, "send is now block for this session.");
  EXPECT_EQ(record(token).rules.at(Action::send), ActionRule::block);
  EXPECT_TRUE(h.person->requests().empty());

  // Looser than the session's own block: asks, and a denial names block.
  auto denied = start("parlorix_permission", rule("send", "allow"));
  // This is the first card of the test, as the stricter change above asked nobody.
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->requests()[0].kind,
            ApprovalRequest::Kind(ApprovalRequest::RuleKind{Action::send, ActionRule::allow}));
  EXPECT_TRUE(h.person->requests()[0].chats.empty());
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::deny()));
  expectFailure(finish(denied), ErrorCode::denied, "The person kept send at block.");
  EXPECT_EQ(record(token).rules.at(Action::send), ActionRule::block);

  auto allowed = start("parlorix_permission", rule("send_file", "allow"));
  // The text that comes with this answer shows up neither in the summary nor in the rule, and an
  // answer that is not for good is enough to set a session rule.
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false, "edited")));
  EXPECT_EQ(finish(allowed).summary, "The person set send_file to allow for this session.");
  EXPECT_EQ(record(token).rules.at(Action::sendFile), ActionRule::allow);

  // Equal to the default is kept as the session's own rule.
  EXPECT_EQ(call("parlorix_permission", rule("react", "ask")).summary,
            "react is now ask for this session.");
  EXPECT_EQ(record(token).rules.at(Action::react), ActionRule::ask);
  // The handle saved in the store must carry the same rules as the session's record.
  EXPECT_EQ(h.store->handles<HandleRecord>()[0].second.rules, record(token).rules);

  engine->approvalWindow = 0.02;
  // Looser than the ask just set, so a card goes out. Nobody answers it, and the short window lets
  // the call end by itself.
  expectFailure(call("parlorix_permission", rule("react", "allow")), ErrorCode::needsApproval,
                "The person did not answer in time.");
}

TEST_F(EngineAccessTools, EventsHandOverTheWholeQueue) {
  EXPECT_EQ(call("parlorix_events", {{"session", token}}).summary, "Nothing new.");
  engine->sessions().queue(Event("paused", {}), digestOf(token));
  auto result = call("parlorix_events", {{"session", token}});
  EXPECT_EQ(result.summary, "1 event(s).");
  EXPECT_EQ(result.events, std::vector<Event>{Event("paused", {})});
  // The call before took the event out of the queue, so it is not handed over twice.
  EXPECT_EQ(call("parlorix_events", {{"session", token}}).summary, "Nothing new.");
}

TEST_F(EngineAccessTools, WaitEndsByTimeEventOrSessionEnd) {
  // Shortens the tool's second to a millisecond. The wait below is over after 1 ms, yet its
  // summary still speaks of the 1 s asked for.
  engine->sessionTools().waitSecond = std::chrono::milliseconds(1);
  auto quiet = call("parlorix_wait", {{"session", token}, {"seconds", 1}});
  EXPECT_EQ(quiet.summary, "Nothing new in 1 s.");
  EXPECT_TRUE(quiet.events.empty());

  // A queued event returns at once, without waiting for the time-out.
  engine->sessionTools().waitSecond = std::chrono::hours(1);
  // With a second now lasting an hour, only an event or the end of the session can finish the
  // waits from here on.
  engine->sessions().queue(Event("paused", {}), digestOf(token));
  auto ready = call("parlorix_wait", {{"session", token}});
  EXPECT_EQ(ready.summary, "1 event(s).");

  auto woken = start("parlorix_wait", {{"session", token}});
  // The call before emptied the queue, so this one really has to wait.
  EXPECT_FALSE(woken->done);
  engine->sessions().queue(Event("paused", {}), digestOf(token));
  auto result = finish(woken);
  EXPECT_EQ(result.events.size(), 1u);
  // The woken wait took its event along: the queue is still there but empty.
  EXPECT_TRUE(engine->sessions().queues().at(digestOf(token)).empty());

  auto ended = start("parlorix_wait", {{"session", token}, {"seconds", 30}});
  EXPECT_FALSE(ended->done);
  engine->sessions().end(digestOf(token));
  // Ending the session reads like a time-out to the caller and names the 30 s asked for, although
  // that time never passed.
  EXPECT_EQ(finish(ended).summary, "Nothing new in 30 s.");
}

// Cancelled, a wait ends at once as one that saw nothing: its answer goes
// nowhere, so what is queued later stays for the session's next call.
TEST_F(EngineAccessTools, ACancelledWaitEndsAtOnceAndTakesNothing) {
  // Thirty of these seconds are thirty hours, so only the signal can end the wait.
  engine->sessionTools().waitSecond = std::chrono::hours(1);
  boost::asio::cancellation_signal signal;
  auto cancelled = start("parlorix_wait", {{"session", token}, {"seconds", 30}}, signal.slot());
  EXPECT_FALSE(cancelled->done);
  signal.emit(boost::asio::cancellation_type::terminal);
  h.drain();  // no timer needs to fire
  ASSERT_TRUE(cancelled->done);
  auto result = finish(cancelled);
  EXPECT_EQ(result.summary, "Nothing new in 30 s.");
  EXPECT_TRUE(result.events.empty());
  EXPECT_EQ(engine->working(), 0);

  engine->sessions().queue(Event("paused", {}), digestOf(token));
  EXPECT_EQ(call("parlorix_events", {{"session", token}}).summary, "1 event(s).");
}

// Adds nothing to the fixture; it only groups the suggestion tests under a name of their own.
class EngineSuggest : public EngineAccessTools {};

TEST_F(EngineSuggest, LengthIsCountedInCharactersAfterTrimming) {
  // Readable, so the suggestions below go through without a card.
  h.store->setChatRule(account, group, Reach::readable);
  auto suggest = [&](const std::string& text) {
    return call("parlorix_suggest", {{"session", token}, {"chat", family}, {"text", text}});
  };
  // Four thousand flags of two code points each are four thousand characters.
  std::string flags;
  // Each flag takes 8 bytes in UTF-8, so the text has 4000 characters but 8000 code points and
  // 32000 bytes. A limit counted in either of those units would refuse it.
  for (int i = 0; i < 4000; ++i)
    flags += "\U0001F1EB\U0001F1F7";
  h.snapshots.clear();
  // The five blanks around the text would make 4005 characters, so this passes only if trimming
  // comes before counting.
  auto stored = suggest("\n\n" + flags + "  \n");
  ASSERT_TRUE(stored.ok) << stored.summary;
  EXPECT_EQ(stored.summary,
            "Suggested a reply in " + family + ". Nothing was sent; the person decides.");
  EXPECT_EQ(*stored.data, JSON(JSONObject{{"chat", family}, {"suggested", true}}));
  auto draft = engine->suggestion(ChatKey(account, group));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, flags);
  EXPECT_EQ(draft->agent, "Plan dinner");
  EXPECT_EQ(draft->handle, "h1");
  EXPECT_EQ(engine->revision(), 1);

  // One letter more makes 4001 characters.
  expectFailure(suggest(flags + "a"), ErrorCode::invalidArguments,
                "A suggestion is at most 4000 characters.");
  expectFailure(suggest(" \n\t"), ErrorCode::invalidArguments, "text is empty.");

  EXPECT_TRUE(suggest("Second").ok);
  // A chat holds one suggestion at a time, and a newer one replaces it.
  EXPECT_EQ(engine->suggestion(ChatKey(account, group))->text, "Second");
  engine->dismissSuggestion(ChatKey(account, group));
  EXPECT_EQ(engine->suggestion(ChatKey(account, group)), std::nullopt);
  engine->dismissSuggestion(ChatKey(account, group));
  // Two stored suggestions and two dismissals make 4. The second dismissal counts although nothing
  // was left to dismiss, and the two refused texts add nothing.
  EXPECT_EQ(engine->revision(), 4);
}

TEST_F(EngineSuggest, AnAskChatNeedsTheReadApprovalFirst) {
  auto pending = start("parlorix_suggest", {{"session", token}, {"chat", anaChat}, {"text", "Hi"}});
  ASSERT_EQ(h.person->requests().size(), 1u);
  // The card comes from the suggestion itself and is of the read kind, not the access kind that
  // parlorix_request_access uses.
  EXPECT_EQ(h.person->requests()[0].kind, ApprovalRequest::Kind(ApprovalRequest::ReadKind{}));
  // The person's card may name the chat by number.
  EXPECT_EQ(h.person->requests()[0].chats, std::vector<std::string>{"+15550002"});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::deny()));
  // A denial here ends as notReadable, whereas a denied parlorix_request_access ends as denied.
  expectFailure(finish(pending), ErrorCode::notReadable,
                "The person declined to let this session read " + anaChat + ".");
  EXPECT_EQ(engine->suggestion(ChatKey(account, ana)), std::nullopt);

  listed(group);
  expectFailure(call("parlorix_suggest", {{"session", token}, {"chat", family}, {"text", "Hi"}}),
                ErrorCode::notReadable, "The person keeps " + family + " to its name only.");

  auto allowed = start("parlorix_suggest", {{"session", token}, {"chat", anaChat}, {"text", "Hi"}});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));
  // The suspended call carries on after the approval and stores its suggestion, so the agent need
  // not call again.
  EXPECT_TRUE(finish(allowed).ok);
  EXPECT_EQ(record(token).allowedChats, std::vector<ChatKey>{ChatKey(account, ana)});
  EXPECT_EQ(engine->suggestion(ChatKey(account, ana))->text, "Hi");
}

}  // namespace
}  // namespace parlorix
