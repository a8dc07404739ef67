/*
 * Checks the store's media texts, scheduled messages and drafts. A scheduled row starts as
 * scheduled, is claimed into sending, and ends in one of the finished states; the calls that move
 * it report whether the row was in the state they need, and the tests follow both answers. Time
 * comes from the fixture's clock, so a test sets it before a call whose timestamp it checks. Raw
 * SQL is used to count rows and to plant values the store would not write itself.
 */
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

using StoreFeatures = StoreTest;
using State = Store::ScheduledState;
using Kind = Store::MediaTextKind;

const Bytes record = {'{', '"', 't', '"', ':', '1', '}'};

// The strings are what the table holds, as the raw SQL below shows, so renaming a state would
// strand rows already stored. A state added to the enum counts as finished here unless the
// condition names it.
TEST(StoreStates, FinishedStatesAndRawValues) {
  std::vector<std::string> raw;
  for (auto state : allCases<State>()) {
    raw.emplace_back(rawValueOf(state));
    EXPECT_EQ(isFinished(state), state != State::scheduled && state != State::sending);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"scheduled", "sending", "sent", "missed", "failed",
                                           "uncertain", "cancelled"}));
  EXPECT_EQ(encodeJSON(Kind::imageText), "\"imageText\"");
}

TEST_F(StoreFeatures, MediaTextsAreSavedOnlyForStoredLiveMessages) {
  store().ingest(account,
                 {text("M1", alice, alice, 1, ""), text("M2", alice, alice, 2, ""),
                  text("M3", alice, alice, 3, "")},
                 "live");
  store().ingest(account, {change("revoke", "M2", alice, alice, 5)}, "live");
  // M2 has been revoked and M9 was not ingested, so neither save may leave a row; a transcript can
  // be ready after its message is gone.
  store().saveMediaText(account, alice, "M2", Kind::transcript, "late", std::nullopt, std::nullopt);
  store().saveMediaText(account, alice, "M9", Kind::transcript, "none", std::nullopt, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_media_text"), 0);

  store().saveMediaText(account, alice, "M1", Kind::transcript, "Ça va", "fr-FR", std::nullopt);
  EXPECT_EQ(store().mediaText(account, alice, "M1"),
            (Store::MediaTextRow{"M1", Kind::transcript, true, "Ça va", "fr-FR", std::nullopt}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_media_text WHERE foldedText = 'ca va'"), 1);

  // A failure replaces the earlier reading whatever its kind.
  store().saveMediaText(account, alice, "M1", Kind::imageText, std::nullopt, std::nullopt,
                        "No speech found.");
  EXPECT_EQ(store().mediaText(account, alice, "M1"),
            (Store::MediaTextRow{"M1", Kind::imageText, false, std::nullopt, std::nullopt,
                                 "No speech found."}));

  // An empty reading is still a reading: the text is stored as an empty string, not NULL, and M3
  // is found below. Its folded form is NULL, as there is nothing to search.
  store().saveMediaText(account, alice, "M3", Kind::transcript, "", std::nullopt, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_media_text WHERE messageId = 'M3' AND text = '' AND "
                  "foldedText IS NULL"),
            1);
  auto texts = store().mediaTexts(account, alice, {"M1", "M2", "M3", "M4"});
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts.contains("M1") && texts.contains("M3"));
  EXPECT_TRUE(store().mediaTexts(account, alice, {}).empty());
  // An unknown kind in the table is read as a transcript instead of failing the read.
  sql("UPDATE rx_media_text SET kind = 'other' WHERE messageId = 'M3'");
  EXPECT_EQ(store().mediaText(account, alice, "M3")->kind, Kind::transcript);
}

// Rows list by send time, and equal times by which was added first: s3 (10), s2 (50, added at
// 100), s1 (50, added at 101), s4 (500). Sorting ties by id would put s1 before s2.
TEST_F(StoreFeatures, ScheduledRowsRoundTripAndListInOrder) {
  now_ = at(100);
  store().addScheduled("s2", account, alice, record, at(50), at(80));
  now_ = at(101);
  store().addScheduled("s1", account, bob, record, at(50), std::nullopt);
  store().addScheduled("s3", account, bob, record, at(10), std::nullopt);
  store().addScheduled("s4", account, bob, record, at(500), std::nullopt);
  EXPECT_THROW(store().addScheduled("s1", account, bob, record, at(1), std::nullopt), SQLiteError);

  Store::OutboxRow expected{"s2",   account,          alice,        record,       at(50),
                            at(80), State::scheduled, std::nullopt, std::nullopt, std::nullopt,
                            at(100)};
  EXPECT_EQ(store().scheduled("s2"), expected);
  EXPECT_EQ(store().scheduled("nope"), std::nullopt);

  auto ids = [](const std::vector<Store::OutboxRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows)
      result.push_back(row.id);
    return result;
  };
  // A claimed row stays in the listing but is no longer waiting: s3 at 10 is the earliest, yet it
  // is not among the due rows and the next time is 50. A row due exactly at the given time counts
  // as due.
  EXPECT_TRUE(store().claimScheduled("s3"));
  EXPECT_EQ(ids(store().scheduled(std::vector<State>{State::scheduled, State::sending})),
            (std::vector<std::string>{"s3", "s2", "s1", "s4"}));
  EXPECT_TRUE(store().scheduled(std::vector<State>{}).empty());
  EXPECT_EQ(ids(store().dueScheduled(at(50))), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(store().nextScheduledTime(), at(50));

  // An unreadable state becomes uncertain, which is a finished state, so the row is not taken for
  // one still to be sent.
  sql("UPDATE rx_outbox SET state = 'exploded' WHERE id = 's4'");
  EXPECT_EQ(store().scheduled("s4")->state, State::uncertain);
  sql("DELETE FROM rx_outbox WHERE state = 'scheduled'");
  EXPECT_EQ(store().nextScheduledTime(), std::nullopt);
}

TEST_F(StoreFeatures, TransitionsHoldTheirGuards) {
  store().addScheduled("s1", account, alice, record, at(10), std::nullopt);
  store().addScheduled("s2", account, alice, record, at(10), std::nullopt);

  // The first claim wins and the second gets false, which keeps two callers from sending the same
  // message. While claimed, the row can be neither cancelled nor moved.
  EXPECT_TRUE(store().claimScheduled("s1"));
  EXPECT_FALSE(store().claimScheduled("s1"));
  EXPECT_FALSE(store().cancelScheduled("s1", "too late"));
  EXPECT_FALSE(store().rescheduleScheduled("s1", at(99)));
  EXPECT_EQ(store().scheduled("s1")->state, State::sending);
  store().releaseScheduled("s1");
  EXPECT_EQ(store().scheduled("s1")->state, State::scheduled);
  store().releaseScheduled("s1");  // scheduled: nothing happens
  EXPECT_TRUE(store().rescheduleScheduled("s1", at(99)));
  EXPECT_EQ(store().scheduled("s1")->sendAt, at(99));

  now_ = at(200);
  EXPECT_TRUE(store().cancelScheduled("s2", "Withdrawn."));
  EXPECT_FALSE(store().claimScheduled("s2"));
  // Releasing acts on a row in sending; this one must stay cancelled, with its detail and finish
  // time intact.
  store().releaseScheduled("s2");
  auto cancelled = *store().scheduled("s2");
  EXPECT_EQ(cancelled.state, State::cancelled);
  EXPECT_EQ(cancelled.detail, "Withdrawn.");
  EXPECT_EQ(cancelled.finishedAt, at(200));
}

// Finishing is guarded on the state the caller last saw, so a send that
// ends after a cancellation does not overwrite it.
TEST_F(StoreFeatures, FinishingNeedsTheStateTheCallerClaimed) {
  store().addScheduled("s1", account, alice, record, at(10), std::nullopt);
  ASSERT_TRUE(store().claimScheduled("s1"));
  now_ = at(300);
  EXPECT_TRUE(store().finishScheduled("s1", State::sent, std::nullopt, "3EB0", State::sending));
  auto sent = *store().scheduled("s1");
  EXPECT_EQ(sent.state, State::sent);
  EXPECT_EQ(sent.sentId, "3EB0");
  EXPECT_EQ(sent.finishedAt, at(300));
  // The last argument is the state the caller expects. The row is already sent, so a late failure
  // report is refused and changes nothing.
  EXPECT_FALSE(store().finishScheduled("s1", State::failed, "again", std::nullopt, State::sending));
  EXPECT_EQ(store().scheduled("s1")->state, State::sent);

  store().addScheduled("s2", account, alice, record, at(10), std::nullopt);
  ASSERT_TRUE(store().cancelScheduled("s2", "Cancelled by you."));
  EXPECT_FALSE(store().finishScheduled("s2", State::sent, std::nullopt, "X", State::scheduled));
  EXPECT_EQ(store().scheduled("s2")->state, State::cancelled);

  store().addScheduled("s3", account, alice, record, at(10), std::nullopt);
  EXPECT_TRUE(store().finishScheduled("s3", State::missed, "Its deadline passed.", std::nullopt,
                                      State::scheduled));
  EXPECT_EQ(store().scheduled("s3")->state, State::missed);
  // The expected state matches here, so it is the target that is rejected: sending is not a
  // finished state.
  EXPECT_THROW(
      store().finishScheduled("s3", State::sending, std::nullopt, std::nullopt, State::missed),
      std::invalid_argument);
}

TEST_F(StoreFeatures, AfterARestartInterruptedSendsAreUncertain) {
  for (const char* id : {"s1", "s2", "s3"}) {
    store().addScheduled(id, account, alice, record, at(10), std::nullopt);
  }
  store().claimScheduled("s1");
  store().claimScheduled("s2");
  reopen();
  now_ = at(400);
  // The count of two shows that opening the store left the claimed rows in sending; it takes this
  // call to settle them, stamped with the current clock. A second call finds none left.
  EXPECT_EQ(store().markInterruptedSends(), 2);
  for (const char* id : {"s1", "s2"}) {
    auto row = *store().scheduled(id);
    EXPECT_EQ(row.state, State::uncertain);
    EXPECT_EQ(row.detail, "Parlorix stopped while sending it; it may or may not have gone.");
    EXPECT_EQ(row.finishedAt, at(400));
  }
  EXPECT_EQ(store().scheduled("s3")->state, State::scheduled);
  EXPECT_EQ(store().markInterruptedSends(), 0);
}

TEST_F(StoreFeatures, PurgingDeletesOnlyRowsFinishedLongEnoughAgo) {
  const double day = 86400;
  const double thirtyDays = 2'592'000;
  for (const char* id : {"old", "recent", "waiting"}) {
    store().addScheduled(id, account, alice, record, at(10), std::nullopt);
  }
  now_ = at(1'000'000);
  store().cancelScheduled("old", std::nullopt);
  now_ = at(1'000'000 + 2 * day);
  store().cancelScheduled("recent", std::nullopt);
  now_ = at(1'000'000 + 31 * day);
  // Age runs from the finish, not from the send time: old finished 31 days ago and goes, recent
  // finished 29 days ago and stays, and waiting has not finished at all. The ids of the deleted
  // rows are returned.
  EXPECT_EQ(store().purgeFinishedScheduled(thirtyDays), std::vector<std::string>{"old"});
  EXPECT_TRUE(store().scheduled("recent"));
  EXPECT_TRUE(store().scheduled("waiting"));
  EXPECT_TRUE(store().purgeFinishedScheduled(thirtyDays).empty());
}

TEST_F(StoreFeatures, OneDraftPerChat) {
  EXPECT_EQ(store().draft(account, alice), std::nullopt);
  store().setDraft(account, alice, "first", "Claude", "h1");
  now_ = at(77);
  // The new draft replaces the whole row, so the agent and handle of the first one are cleared
  // too. A draft without text, as set below, removes the row.
  store().setDraft(account, alice, "second", std::nullopt, std::nullopt);
  EXPECT_EQ(store().draft(account, alice),
            (Store::DraftRow{"second", std::nullopt, std::nullopt, at(77)}));
  store().setDraft(account, alice, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(store().draft(account, alice), std::nullopt);
}

}  // namespace
}  // namespace parlorix::testing
