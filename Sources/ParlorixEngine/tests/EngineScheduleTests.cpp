/*
 * Covers an agent's message to be sent later, from the checks on its two times through approval
 * and storage to listing and cancelling. Tests run a tool to its end with `act`, or use `begin` to
 * leave the approval card open, change something, answer it and then `finish`. What was kept is
 * read back from the stored row and from the message's own folder under the outbox directory. The
 * listing and cancelling tests put rows straight into the store with `add`, so no card takes part.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ParlorixEngine/tests/ScheduleFixture.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
namespace fs = std::filesystem;

// The fixture's clock starts at 2026-01-01T00:00:00Z.
class EngineSchedule : public ScheduleFixture {
 protected:
  // The default time carries an offset on purpose: 10:00+01:00 is 09:00Z, nine hours after the
  // clock's start, so a test that expects UTC also proves the conversion.
  hublet::JSONObject message(std::string sendAt = "2026-01-01T10:00:00+01:00",
                             std::string sendBy = "anytime") {
    return {{"chat", anaRef}, {"text", "Dinner at 8?"}, {"send_at", sendAt}, {"send_by", sendBy}};
  }
};

TEST_F(EngineSchedule, TheTwoTimesAreChecked) {
  struct Case {
    std::string sendAt;
    std::string sendBy;
    std::optional<std::string> error;
  };
  // The limit is 366 days, not a calendar year: from 2026-01-01T00:00:00Z it ends at
  // 2027-01-02T00:00:00Z, which is still accepted, while one second more is refused.
  const std::string ahead = "send_at is more than a year ahead.";
  const std::string format = "send_at: a time with its offset, like 2026-12-15T09:00:00+01:00.";
  // The pairs sit on both sides of each limit. Times are compared as instants, not as text:
  // 08:00:01-01:00 is 09:00:01Z, one second after a send_at of 09:00:00Z although its digits read
  // earlier. A well-formed date that doesn't exist, 30 February, gets the format error too.
  const std::vector<Case> cases = {
      {"2026-01-01T00:00:01Z", "anytime", std::nullopt},
      {"2026-01-01T00:00:00Z", "anytime",
       "send_at is in the past. To send now, use parlorix_send."},
      {"2027-01-02T00:00:00Z", "anytime", std::nullopt},
      {"2027-01-02T00:00:01Z", "anytime", ahead},
      {"2026-03-01T09:00:00.250+01:00", "anytime", std::nullopt},
      {"2026-03-01T09:00:00", "anytime", format},
      // The looser forms the read tools take are not times to send at.
      {"2026-03-01t09:00:00Z", "anytime", format},
      {"2026-03-01T09:00:00z", "anytime", format},
      {"2026-03-01T09:00:00,250Z", "anytime", format},
      {"2026-03-01T09:00:00+0100", "anytime", format},
      {"2026-02-30T09:00:00Z", "anytime", format},
      {"tomorrow", "anytime", format},
      {"2026-03-01T09:00:00Z", "2026-03-01T09:00:00Z", "send_by must be after send_at."},
      {"2026-03-01T09:00:00Z", "2026-03-01T08:00:01-01:00", std::nullopt},
      {"2026-03-01T09:00:00Z", "Anytime", "send_by: a time with its offset, or \"anytime\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sendAt + " / " + c.sendBy);
    try {
      engine->scheduler().times(c.sendAt, c.sendBy);
      // Reached only when nothing was thrown, so a case that names an error fails here.
      EXPECT_FALSE(c.error);
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
      // For a case meant to pass, the placeholder can't match a real message, so an unexpected
      // refusal fails and shows its text.
      EXPECT_EQ(error.message(), c.error.value_or("(no error)"));
    }
  }
  // The input is 08:00:00.250Z and isoTime prints whole seconds. "anytime" comes back as no value,
  // which is how a missing deadline is represented.
  auto [sendAt, sendBy] = engine->scheduler().times("2026-03-01T09:00:00.250+01:00", "anytime");
  EXPECT_EQ(ReachRules::isoTime(sendAt), "2026-03-01T08:00:00Z");
  EXPECT_EQ(sendBy, std::nullopt);
}

TEST_F(EngineSchedule, AnAllowedMessageIsStoredForTheOutbox) {
  allowAll();
  auto result =
      act("parlorix_schedule", message("2026-01-01T10:00:00+01:00", "2026-01-01T12:00:00+01:00"));
  ASSERT_TRUE(result.ok) << result.summary;
  auto id = *member(*result.data, "id").stringValue();
  EXPECT_EQ(result.summary, "Scheduled " + id + " for " + anaRef + " at 2026-01-01T09:00:00Z.");
  EXPECT_EQ(*result.data, JSON::object({{"id", id},
                                        {"chat", anaRef},
                                        {"sendAt", "2026-01-01T09:00:00Z"},
                                        {"sendBy", "2026-01-01T11:00:00Z"},
                                        {"state", "scheduled"}}));
  // The chat part is absent because the person changed nothing; the next test shows it holding the
  // text after an edit.
  EXPECT_FALSE(result.chat);
  // Scheduling must not send anything itself.
  EXPECT_EQ(callsOf("send_text"), 0u);

  auto stored = row(id);
  EXPECT_EQ(stored.state, State::scheduled);
  auto record = ScheduledSend::decode(stored.record);
  EXPECT_EQ(record.text, "Dinner at 8?");
  // The row is tied to its session by a digest of the token. Listing and cancelling compare it, so
  // a row with another digest is out of this session's reach.
  EXPECT_EQ(record.handleDigest, digestOf(token));
  EXPECT_EQ(record.handleID, record_().id);
  EXPECT_EQ(record.agent, "Plan dinner");
  EXPECT_EQ(record.actions, std::vector<Action>{Action::send});
  EXPECT_EQ(record.reachAtScheduling, Reach::readable);
  // Named for the person, who may see numbers.
  EXPECT_EQ(record.label, "+15550002");
}

TEST_F(EngineSchedule, TheCardShowsTheTimeAndAnEmptiedTextLeavesTheFile) {
  auto path = file("files/plan.pdf");
  auto arguments = message();
  arguments.set("file", path.string());
  auto pending = begin("parlorix_schedule", arguments);
  auto requests = h.person->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].sendAt, at(9 * 3600));
  EXPECT_EQ(requests[0].file, "plan.pdf (10 bytes)");
  // An empty string here is an edit that clears the text, unlike `allow(false)` alone, which
  // leaves the text as it was. The file is still there to send, so scheduling goes ahead with no
  // text.
  h.person->answerOldest(ApprovalAnswer::allow(false, std::string("")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(member(*result.data, "editedByPerson"), JSON(true));
  EXPECT_EQ(*result.chat, JSON::object({{"scheduledText", ""}}));
  auto id = *member(*result.data, "id").stringValue();
  EXPECT_TRUE(result.summary.ends_with(", as the person edited it."));

  auto record = ScheduledSend::decode(row(id).record);
  EXPECT_EQ(record.text, std::nullopt);
  ASSERT_TRUE(record.file);
  EXPECT_EQ(fs::path(record.file->path), engine->outboxDirectory() / id / "plan.pdf");
  // The original may change now without changing what goes.
  fs::remove(path);
  EXPECT_TRUE(fs::exists(record.file->path));
  // The mask leaves only the read, write and execute bits, so a set-group-ID bit inherited from a
  // parent folder can't upset the comparison. Only the owner may enter the folder or read the
  // copy.
  EXPECT_EQ(fs::status(engine->outboxDirectory() / id).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(record.file->path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// What is kept for later is copied from the file that was checked, even when
// its name is made to lead into the data folder while the card is open.
TEST_F(EngineSchedule, TheCopyIsOfTheCheckedFileWhateverHappensToItsName) {
  const auto database = h.root / "data" / "session.db";
  std::ofstream(database, std::ios::binary) << "the database";
  const auto report = h.root / "files" / "report.pdf";
  fs::create_directories(report.parent_path());
  std::ofstream(report, std::ios::binary) << "the report";
  auto arguments = message();
  arguments.set("file", report.string());
  auto pending = begin("parlorix_schedule", arguments);
  ASSERT_EQ(h.person->waitingCount(), 1u);
  // The old name has to go first, since a hard link can't be created over an existing file. From
  // here the approved path leads to the database's bytes.
  fs::remove(report);
  fs::create_hard_link(database, report);
  h.person->answerOldest(ApprovalAnswer::allow(false));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  auto record = ScheduledSend::decode(row(*member(*result.data, "id").stringValue()).record);
  ASSERT_TRUE(record.file);
  std::ifstream kept(record.file->path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the report");
  // The size tells the two apart as well: "the report" is 10 bytes, "the database" 12.
  EXPECT_EQ(record.file->size, 10);

  // Named by its hard link from the start, it is refused before any card.
  auto linked = message();
  linked.set("file", report.string());
  expectFailure(act("parlorix_schedule", linked), ErrorCode::file,
                "That file is part of Parlorix's own data and can't be sent.");
  // Answered cards stay in this list, so a count of one is the earlier card and no second one was
  // shown.
  EXPECT_EQ(h.person->requests().size(), 1u);
}

TEST_F(EngineSchedule, ARuleChangedWhileTheReadCardIsOpenApplies) {
  h.store->setChatRule(account, ana, Reach::ask);
  auto pending = begin("parlorix_schedule", message());
  ASSERT_EQ(h.person->requests().size(), 1u);
  // The open card was raised by the chat's `ask` reach. Allowing it must not carry the send
  // through: the action rules have to be read after the answer, or this block would be missed.
  personRule(Action::send, ActionRule::block);
  h.person->answerOldest(ApprovalAnswer::allow(false));
  expectFailure(finish(pending), ErrorCode::denied,
                "The person blocks \u201cSend messages\u201d for agents.");
  // Asks for rows in every state, so one left behind under any state would fail the test.
  EXPECT_TRUE(h.store->scheduled(allCases<State>()).empty());
}

TEST_F(EngineSchedule, AClearedTextWithoutAFileSchedulesNothing) {
  auto pending = begin("parlorix_schedule", message());
  h.person->answerOldest(ApprovalAnswer::allow(false, std::string("")));
  expectFailure(finish(pending), ErrorCode::denied,
                "The person cleared the message; nothing was scheduled.");
  EXPECT_TRUE(h.store->scheduled(allCases<State>()).empty());
}

TEST_F(EngineSchedule, AFileWithoutASafeNameIsKeptAsFile) {
  auto path = file("files/data.bin");
  // Used as a file name, ".." would lead from the message's folder back to the outbox itself. The
  // copy is therefore stored as "file", while `fileName` keeps the name as given.
  OutgoingFile described{MessageKind::document, path.string(), "..", "application/octet-stream",
                         10};
  auto frozen = engine->outbox().freeze(described, "s0000000001");
  ASSERT_TRUE(frozen);
  EXPECT_EQ(fs::path(frozen->path), engine->outboxDirectory() / "s0000000001" / "file");
  EXPECT_EQ(frozen->fileName, "..");

  described.path = (h.root / "missing").string();
  EXPECT_THROW(engine->outbox().freeze(described, "s0000000002"), ParlorixError);
  // A copy that fails must not leave its folder behind.
  EXPECT_FALSE(fs::exists(engine->outboxDirectory() / "s0000000002"));
}

class EngineScheduledTools : public ScheduleFixture {};

TEST_F(EngineScheduledTools, ASessionListsOnlyItsOwnVisibleMessages) {
  auto empty = act("parlorix_scheduled", {});
  ASSERT_TRUE(empty.ok) << empty.summary;
  EXPECT_EQ(empty.summary, "This session has nothing scheduled.");
  EXPECT_EQ(*empty.data, JSON::object({{"scheduled", JSON::array({})}}));
  EXPECT_FALSE(empty.chat);

  add("sent", agentRecord("One"), at(10));
  h.store->claimScheduled("sent");
  // The row is claimed first because finishing names `sending` as the state it moves on from.
  h.store->finishScheduled("sent", State::sent, std::nullopt, std::string("S1"), State::sending);
  add("going", agentRecord("Two"), at(20), at(30));
  h.store->claimScheduled("going");
  add("waiting", agentRecord("Three"), at(30));
  add("persons", personRecord(), at(40));
  auto other = agentRecord();
  other.handleDigest = "someone else";
  add("others", other, at(50));
  add("hidden", agentRecord(), at(60), std::nullopt, ben);
  chat(ben, std::string("Ben"));
  h.store->setChatRule(account, ben, Reach::hidden);

  auto all = act("parlorix_scheduled", {});
  ASSERT_TRUE(all.ok) << all.summary;
  // Six rows were added and three are left out: the person's own, the one with another digest and
  // the one in the hidden chat. Of the rest, "sent" is finished and "going" is claimed, so only
  // "waiting" still waits.
  EXPECT_EQ(all.summary, "3 scheduled by this session, 1 still waiting.");
  const auto listing = member(*all.data, "scheduled");
  const auto& items = *listing.arrayValue();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], JSON::object({{"id", "sent"},
                                    {"chat", anaRef},
                                    {"state", "sent"},
                                    {"sendAt", "2026-01-01T00:00:10Z"},
                                    {"sendBy", "anytime"},
                                    {"sentId", "S1"}}));
  EXPECT_EQ(member(items[1], "sendBy"), JSON("2026-01-01T00:00:30Z"));
  EXPECT_EQ(member(*all.chat, "texts"),
            JSON::array({JSON::object({{"id", "sent"}, {"text", "One"}}),
                         JSON::object({{"id", "going"}, {"text", "Two"}}),
                         JSON::object({{"id", "waiting"}, {"text", "Three"}})}));

  auto pending = act("parlorix_scheduled", {{"state", "pending"}});
  // "pending" takes in the claimed row as well as the waiting one, so two are listed although one
  // is waiting.
  EXPECT_EQ(pending.summary, "2 scheduled by this session, 1 still waiting.");
  auto finished = act("parlorix_scheduled", {{"state", "finished"}});
  EXPECT_EQ(finished.summary, "1 scheduled by this session, 0 still waiting.");
}

TEST_F(EngineScheduledTools, CancellingWorksOnceAndOnlyOnOwnVisibleMessages) {
  add("mine", agentRecord(), at(60));
  // Made by hand so that cancelling has a folder to delete.
  fs::create_directories(engine->outboxDirectory() / "mine");
  auto result = act("parlorix_cancel_scheduled", {{"id", "mine"}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Cancelled mine; it will not be sent.");
  EXPECT_EQ(*result.data, JSON::object({{"id", "mine"}, {"state", "cancelled"}}));
  EXPECT_FALSE(fs::exists(engine->outboxDirectory() / "mine"));
  EXPECT_TRUE(queued(token).empty());
  expectFailure(act("parlorix_cancel_scheduled", {{"id", "mine"}}), ErrorCode::invalidArguments,
                "Too late to cancel mine: it is cancelled.");

  auto other = agentRecord();
  other.handleDigest = "someone else";
  add("others", other, at(60));
  add("persons", personRecord(), at(60));
  add("hidden", agentRecord(), at(60));
  // Another session's row, the person's own and an id that doesn't exist all get the same answer,
  // so an agent can't learn which ids exist. The line break in the last one checks that an id is
  // flattened before it goes into the message.
  for (const auto* id : {"others", "persons", "nothing\nhere"}) {
    SCOPED_TRACE(id);
    expectFailure(act("parlorix_cancel_scheduled", {{"id", id}}), ErrorCode::scheduledUnknown,
                  "No scheduled message " + Envelope::oneLine(id) + " for this session.");
  }
  // Hidden after the row was stored, so the chat's reach must be looked up when the cancel is
  // asked for. The refusal leaves the row scheduled.
  h.store->setChatRule(account, ana, Reach::hidden);
  expectFailure(act("parlorix_cancel_scheduled", {{"id", "hidden"}}), ErrorCode::scheduledUnknown,
                "No scheduled message hidden for this session.");
  EXPECT_EQ(stateOf("hidden"), State::scheduled);
}

}  // namespace
}  // namespace parlorix::testing
