/*
 * Checks what becomes of stored rows when LIDs are refiled under phone JIDs, and when an account
 * is deleted. The refile tests store chats, messages and reactions under a LID, pass refile pairs
 * of old and new JID, and read the rows back under the new one. They pin down which side wins when
 * both JIDs hold the same thing, what the raw fields remember, and which entries count in the
 * result. The deletion test fills two accounts alike and expects only one to be emptied.
 */
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

using StoreAccounts = StoreTest;

const std::string lid = "777@lid";

TEST_F(StoreAccounts, ALidChatMovesToItsPhoneJidKeepingTheRawChat) {
  store().upsertChats(account, {Wire::Chat{lid, "Alice (lid)", false, std::nullopt, true}});
  auto kept = text("M2", lid, lid, 20, "had raw");
  // Set before the move to show that refile fills only an empty rawChat: M1 gets the LID, M2 keeps
  // this value.
  kept.rawChat = "other@lid";
  store().ingest(account, {text("M1", lid, lid, 10, "hi"), kept}, "live");
  store().ingest(account, {change("reaction", "M1", lid, lid, 11, "👍")}, "live");

  // The result counts entries that changed something, not rows: the chat, two messages and a
  // reaction move here, yet it is 1.
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 1);
  EXPECT_FALSE(store().chatExists(account, lid));
  auto chat = *store().chat(account, alice);
  EXPECT_EQ(chat.name, "Alice (lid)");
  EXPECT_TRUE(chat.archived);
  EXPECT_EQ(chat.lastMessageAt, 20.0);
  auto m1 = *store().message(account, alice, "M1");
  EXPECT_EQ(m1.rawChat, lid);
  EXPECT_EQ(m1.sender, alice);
  EXPECT_EQ(m1.rawSender, lid);
  EXPECT_EQ(m1.wireChat(), lid);
  EXPECT_EQ(store().message(account, alice, "M2")->rawChat, "other@lid");
  auto reactions = store().reactions(account, alice, {"M1"});
  ASSERT_EQ(reactions["M1"].size(), 1u);
  EXPECT_EQ(reactions["M1"][0].sender, alice);
  // M1 still holds the LID in rawChat and rawSender, so those raw fields do not count as stored
  // LIDs.
  EXPECT_TRUE(store().storedLIDs(account).empty());
  // Nothing is left under the LID, so a second run changes nothing.
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 0);
}

TEST_F(StoreAccounts, MergingIntoAnExistingPhoneChat) {
  store().upsertChats(account,
                      {Wire::Chat{lid, "From lid", false, std::nullopt, true},
                       Wire::Chat{alice, std::nullopt, false, std::nullopt, std::nullopt}});
  // D exists in both chats and collides when the LID chat is merged; the phone copy stays although
  // it is older, 5 against 50. L has no counterpart and simply moves.
  store().ingest(account,
                 {text("D", lid, lid, 50, "lid copy"), text("D", alice, alice, 5, "phone copy"),
                  text("L", lid, lid, 40, "only lid")},
                 "live");
  store().ingest(
      account,
      {change("reaction", "D", lid, bob, 60, "a"), change("reaction", "D", alice, bob, 61, "b")},
      "live");
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 1);

  auto chat = *store().chat(account, alice);
  EXPECT_EQ(chat.name, "From lid");
  EXPECT_FALSE(chat.archived);  // the phone chat keeps its own flag
  // The later time of the two chats is kept, even though the copy of D that carried 50 is dropped.
  EXPECT_EQ(chat.lastMessageAt, 50.0);
  EXPECT_EQ(store().message(account, alice, "D")->text, "phone copy");
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE id = 'D'"), 1);
  EXPECT_EQ(store().message(account, alice, "L")->rawChat, lid);
  auto reactions = store().reactions(account, alice, {"D"});
  // Bob reacted to both copies of D, and a sender has one reaction per message, so after the merge
  // only the phone chat's is left.
  ASSERT_EQ(reactions["D"].size(), 1u);
  EXPECT_EQ(reactions["D"][0].emoji, "b");
}

TEST_F(StoreAccounts, AGroupMessageFromALidChangesOnlyItsSender) {
  store().ingest(account, {text("G1", group, lid, 10, "hi")}, "live");
  store().ingest(account,
                 {change("reaction", "G1", group, lid, 11, "x"),
                  change("reaction", "G1", group, alice, 12, "y")},
                 "live");
  EXPECT_EQ(store().storedLIDs(account), std::vector<std::string>{lid});
  // The entry that maps a JID to itself changes nothing and is not counted, so two entries give 1.
  EXPECT_EQ(store().refile(account, {{lid, alice}, {"same@lid", "same@lid"}}), 1);
  auto row = *store().message(account, group, "G1");
  EXPECT_EQ(row.chat, group);
  EXPECT_EQ(row.rawChat, std::nullopt);
  EXPECT_EQ(row.sender, alice);
  EXPECT_EQ(row.rawSender, lid);
  // Alice's own reaction wins over the one she made under the LID.
  auto reactions = store().reactions(account, group, {"G1"});
  ASSERT_EQ(reactions["G1"].size(), 1u);
  EXPECT_EQ(reactions["G1"][0].emoji, "y");
  EXPECT_TRUE(store().chatExists(account, group));
}

// LIDs are gathered from chats, message senders and reaction senders of one account. 5@lid is both
// a chat and a sender but is listed once, 3@LID is matched regardless of case and returned as
// stored, grp@lid is left out as a group, and 6@lid belongs to another account.
TEST_F(StoreAccounts, StoredLidsAreDistinctSortedAndSkipGroups) {
  store().upsertChats(account,
                      {Wire::Chat{"5@lid", std::nullopt, false, std::nullopt, std::nullopt},
                       Wire::Chat{"grp@lid", std::nullopt, true, std::nullopt, std::nullopt}});
  store().ingest(
      account, {text("M1", "5@lid", "5@lid", 1, "x"), text("M2", group, "3@LID", 1, "x")}, "live");
  store().ingest(account, {change("reaction", "M1", group, "4@lid", 2, "x")}, "live");
  store().ingest(Account("+19990000"), {text("M1", "6@lid", "6@lid", 1, "x")}, "live");
  EXPECT_EQ(store().storedLIDs(account), (std::vector<std::string>{"3@LID", "4@lid", "5@lid"}));
}

TEST_F(StoreAccounts, AnEntryWithNothingStoredCountsOnlyForCatalogueRows) {
  EXPECT_EQ(store().refile(account, {}), 0);
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 0);
  // A rule alone, with no chat or message behind it, is enough for the entry to count, and the
  // rule follows to the new JID.
  store().setChatRule(account, lid, Reach::listed);
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 1);
  EXPECT_EQ(store().chatRule(account, alice), Reach::listed);
}

TEST_F(StoreAccounts, AFailingRefileRollsBackEveryEntry) {
  store().ingest(account,
                 {text("M1", "1@lid", "1@lid", 1, "x"), text("M2", "2@lid", "2@lid", 1, "x")},
                 "live");
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON rx_chat_ref BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Creating the ref row passes the trigger, which refuses updates only; moving it to another JID
  // is what fails. Only 2@lid is given a ref here, yet M1 under 1@lid must be found unmoved too,
  // because all entries share one transaction.
  store().chatRef(account, "2@lid");
  EXPECT_THROW(store().refile(account, {{"1@lid", alice}, {"2@lid", bob}}), SQLiteError);
  EXPECT_TRUE(store().message(account, "1@lid", "M1"));
  EXPECT_TRUE(store().message(account, "2@lid", "M2"));
}

TEST_F(StoreAccounts, DeletingAnAccountRemovesItsRowsFromEveryAccountTable) {
  const Account other{"+19990000"};
  for (const auto& who : {account, other}) {
    store().ingest(who, {text("M1", alice, alice, 1, "x")}, "live");
    // No message M9 is stored, so its edit waits in wa_pending_change and gives that table a row
    // to delete.
    store().ingest(who,
                   {change("reaction", "M1", alice, bob, 2, "x"),
                    change("edit", "M9", alice, alice, 3, "later")},
                   "live");
    store().chatRef(who, alice);
    store().personRef(who, alice);
    store().setChatRule(who, alice, Reach::readable);
    store().setPersonRule(who, alice, PersonReach::hidden);
    store().replaceContacts(who, {Wire::Contact{.jid = alice,
                                                .phone = std::nullopt,
                                                .firstName = std::nullopt,
                                                .fullName = "Alice",
                                                .pushName = std::nullopt,
                                                .businessName = std::nullopt}});
    store().saveMediaText(who, alice, "M1", Store::MediaTextKind::transcript, "t", std::nullopt,
                          std::nullopt);
    store().addScheduled(numbered(who.text().c_str(), 1), who, alice, {'{', '}'}, at(1),
                         std::nullopt);
    store().setDraft(who, alice, "draft", std::nullopt, std::nullopt);
  }
  // Settings, handles and this activity entry are stored without an account, so they must outlive
  // the deletion.
  store().setSetting("idleLimit", std::string("week"));
  store().saveHandle("d1", "h1", std::string("record"));
  store().logActivity(std::nullopt, "agent", "parlorix_chats", std::nullopt, "ok", std::nullopt);
  EXPECT_EQ(store().accounts(), (std::vector<Account>{account, other}));

  store().deleteAccount(account);
  EXPECT_EQ(store().accounts(), std::vector<Account>{other});
  // The setup leaves one row per account in each of these tables. Finding 1 for the other account
  // shows both that the table was filled and that the deletion kept to its own account; a new
  // table with an account column belongs in this list.
  for (const char* table :
       {"wa_chat", "wa_reaction", "wa_pending_change", "rx_chat_ref", "rx_person_ref",
        "rx_chat_rule", "rx_person_rule", "rx_contact", "rx_media_text", "rx_outbox", "rx_draft",
        "wa_chat_key", "wa_account_key"}) {
    std::string from = std::string("SELECT COUNT(*) FROM ") + table;
    EXPECT_EQ(count(from + " WHERE account = '" + account.text() + "'"), 0) << table;
    EXPECT_EQ(count(from + " WHERE account = '" + other.text() + "'"), 1) << table;
  }
  // The messages name their account by number: only the other's is left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE accountKey = " + accountKeyValue(other)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_setting"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_activity"), 1);
  // The deleted account's numbers are not issued again.
  EXPECT_EQ(store().resolveChatRef("c1"), std::nullopt);
  // Numbers are shared between accounts: the deleted one had c1 and the other has c2, so the same
  // chat now gets c3, and an old c1 cannot come to mean a different chat.
  EXPECT_EQ(store().chatRef(account, alice), "c3");
}

}  // namespace
}  // namespace parlorix::testing
