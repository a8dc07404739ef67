/*
 * Checks how the store keeps contacts, push names, saved handles and the activity log, by writing
 * through the store and reading back through it or through a side connection on the same file.
 * Each test starts with its own store on a fresh file, so none depends on another's rows. The last
 * two tests look at the lists held between reads: such a list must match the rows after a change,
 * and must be handed out again while nothing has changed.
 */
#include "StoreFixture.hpp"

#include <boost/describe/class.hpp>

#include <functional>
#include <tuple>
#include <vector>

namespace parlorix::testing {

// A stand-in for a session handle record.
struct Record {
  std::string id;
  std::string agent;
  Date createdAt;
  friend bool operator==(const Record&, const Record&) = default;
};
// Boost.Describe sees just the members named here, and the raw SQL below spells the same names as
// JSON keys. A member added to the struct must be added here too.
BOOST_DESCRIBE_STRUCT(Record, (), (id, agent, createdAt))

namespace {

using StoreContacts = StoreTest;

Wire::Contact contactOf(std::string jid, std::optional<std::string> fullName,
                        std::optional<std::string> firstName = std::nullopt,
                        std::optional<std::string> pushName = std::nullopt,
                        std::optional<std::string> phone = std::nullopt) {
  Wire::Contact contact;
  contact.jid = std::move(jid);
  contact.fullName = std::move(fullName);
  contact.firstName = std::move(firstName);
  contact.pushName = std::move(pushName);
  contact.phone = std::move(phone);
  return contact;
}

// Contacts sort by the bytes of whichever name they have: none first, then B (0x42), C (0x43) and
// a (0x61), so alice lands last although a case-blind order would put it before Bob B. The JIDs
// then run 1, 2, 4, 3, so the order is not theirs either.
TEST_F(StoreContacts, ReplacingTheListNamesContactsAndSortsThemByteWise) {
  store().replaceContacts(Account("+19990000"), {contactOf(alice, "Other account's")});
  // The next call drops this contact because its list has no alice; the lookup of that JID below
  // then finds nothing.
  store().replaceContacts(account, {contactOf(alice, "stale")});
  store().replaceContacts(
      account,
      {contactOf("2@s.whatsapp.net", "Bob"), contactOf("3@s.whatsapp.net", "", "", "alice"),
       contactOf("1@s.whatsapp.net", std::nullopt, std::nullopt, std::nullopt, ""),
       contactOf("4@s.whatsapp.net", "", "Carl"), contactOf("2@s.whatsapp.net", "Bob B")});
  auto contacts = store().contacts(account);
  ASSERT_EQ(contacts.size(), 4u);
  EXPECT_EQ(contacts[0], (Store::ContactRow{"1@s.whatsapp.net"}));  // empty phone is NULL
  EXPECT_EQ(contacts[1].name, "Bob B");                             // the later duplicate wins
  EXPECT_EQ(contacts[2].name, "Carl");  // the first name when the full name is empty
  EXPECT_EQ(contacts[3].pushName, "alice");
  EXPECT_EQ(contacts[3].name, std::nullopt);
  EXPECT_EQ(store().contact(account, alice), std::nullopt);
  EXPECT_EQ(store().contact(account, "4@s.whatsapp.net")->name, "Carl");

  store().replaceContacts(account, {});
  EXPECT_TRUE(store().contacts(account).empty());
  EXPECT_EQ(store().contacts(Account("+19990000")).size(), 1u);
}

// Newest goes by timestamp, not by place in the batch: 20 is passed before 10 and wins. The
// message at 30 carries no push name and must not hide the one from 20.
TEST_F(StoreContacts, LastPushNameIsTheNewestSeen) {
  auto older = text("M1", group, alice, 10, "x");
  older.pushName = "Ally";
  auto newer = text("M2", group, alice, 20, "x");
  newer.pushName = "Alice";
  auto none = text("M3", group, alice, 30, "x");
  store().ingest(account, {newer, older, none}, "live");
  EXPECT_EQ(store().lastPushName(account, alice), "Alice");
  EXPECT_EQ(store().lastPushName(account, bob), std::nullopt);
}

TEST_F(StoreContacts, HandlesRoundTripAndUndecodableOnesAreSkipped) {
  // 1,700,000,000 Unix seconds less the 978,307,200 between 1970 and 2001 gives the 721692800
  // looked for in the raw record below.
  Record first{"h1", "Claude", at(1'700'000'000)};
  Record second{"h2", "Cursor", at(1'700'000'100)};
  store().saveHandle("d1", "h1", first);
  store().saveHandle("d2", "h2", second);
  // This record has an id but no agent or createdAt, so it does not decode; the read must pass
  // over it and still return the other two.
  sql("INSERT INTO rx_handle VALUES ('d3', 'h3', '{\"id\":\"h3\"}')");
  auto handles = store().handles<Record>();
  std::map<std::string, Record> byDigest(handles.begin(), handles.end());
  EXPECT_EQ(byDigest, (std::map<std::string, Record>{{"d1", first}, {"d2", second}}));
  // Times are stored as seconds since 2001.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle WHERE record LIKE '%\"createdAt\":721692800%'"),
            1);

  // The same id under another digest replaces both earlier rows.
  store().saveHandle("d2", "h1", second);
  // Digest d2 clashes with the second row and id h1 with the first, so both go and one row is
  // left. The query names the digests because the undecodable d3 is still in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_handle WHERE digest IN ('d1', 'd2')"), 1);
  store().deleteHandle("d2");
  store().deleteHandle("nothing");
  EXPECT_TRUE(store().handles<Record>().empty());
}

TEST_F(StoreContacts, ActivityIsListedByInsertionAndPrunedByTime) {
  for (int i = 1; i <= 6; ++i) {
    // The clock goes back for the last rows: order is by insertion.
    now_ = at(i <= 4 ? 1000 + i : 900);
    store().logActivity(i % 2 ? std::optional<std::string>("h1") : std::nullopt, "agent",
                        numbered("tool", i), std::nullopt, "ok", std::nullopt);
  }
  // Rows 6, 5, 4 and 3 come back. Sorted by time, rows 5 and 6 at 900 would have come last.
  auto latest = store().activity(4, std::nullopt);
  ASSERT_EQ(latest.size(), 4u);
  EXPECT_EQ(latest[0].tool, "tool6");
  EXPECT_EQ(latest[3].tool, "tool3");
  EXPECT_EQ(latest[0].at, at(900));
  auto ofHandle = store().activity(10, "h1");
  ASSERT_EQ(ofHandle.size(), 3u);
  EXPECT_EQ(ofHandle[0], (Store::ActivityRow{5, at(900), "h1", "agent", "tool5", std::nullopt, "ok",
                                             std::nullopt}));

  // A row exactly at the cut-off stays.
  now_ = at(1003 + 86400);
  // One day back from the clock is 1003, so rows 1 and 2 (1001, 1002) and rows 5 and 6 (900) go,
  // while rows 3 and 4 stay.
  store().pruneActivity(1);
  auto left = store().activity(10, std::nullopt);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].tool, "tool4");
  EXPECT_EQ(left[1].tool, "tool3");
  // Zero days puts the cut-off at the clock itself, 87403, and both remaining rows are older.
  store().pruneActivity(0);
  EXPECT_TRUE(store().activity(10, std::nullopt).empty());
}

// The list kept between reads against the rows read afresh, after each way a
// contact row may change, another connection's write among them.
TEST_F(StoreContacts, TheKeptContactListIsReadAgainAfterAnyChangeOfItsAccountsContacts) {
  const Account other{"+15550009"};
  const std::string lid = "99887766@lid";
  auto contact = [](const std::string& jid, std::optional<std::string> fullName,
                    std::optional<std::string> pushName,
                    std::optional<std::string> businessName = std::nullopt) {
    Wire::Contact c;
    c.jid = jid;
    c.phone = "+" + jid.substr(0, jid.find('@'));
    c.fullName = std::move(fullName);
    c.pushName = std::move(pushName);
    c.businessName = std::move(businessName);
    return c;
  };
  using Row = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>>;
  // Works out the expected list from the rows: the name if there is one, else the business name,
  // else the push name. After the replace step alice has push name Al and business name Shop, so
  // Shop is shown.
  auto plain = [&](const Account& id) {
    std::vector<Row> rows;
    for (const auto& c : store().contacts(id)) {
      auto shown = c.name ? c.name : c.businessName ? c.businessName : c.pushName;
      rows.emplace_back(c.jid, c.phone, shown, Store::fold(shown));
    }
    return rows;
  };
  auto kept = [&](const Account& id) {
    std::vector<Row> rows;
    for (const auto& c : store().contactList(id)->contacts)
      rows.emplace_back(c.jid, c.phone, c.shownName, c.foldedName);
    return rows;
  };
  store().replaceContacts(account, {contact(alice, std::string("\xc3\x84lice Smith"), std::nullopt),
                                    contact(bob, std::nullopt, std::string("Bob")),
                                    contact(lid, std::string("Lida"), std::nullopt),
                                    contact(group, std::nullopt, std::nullopt)});
  store().replaceContacts(other, {contact(alice, std::string("Other Alice"), std::nullopt)});
  auto otherList = store().contactList(other);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // Each step works on what the one before left, so the order matters: the LID must still be there
  // to be refiled, and the delete comes last because it empties the account.
  for (const auto& step : std::vector<Step>{
           {"first read", [] {}},
           {"a LID refiled",
            [&] {
              store().refile(account, {{lid, "15550004@s.whatsapp.net"}});
            }},
           {"another connection's write",
            [&] { sql("UPDATE rx_contact SET name = 'Bobby' WHERE jid = '" + bob + "'"); }},
           {"contacts replaced",
            [&] {
              store().replaceContacts(
                  account, {contact(alice, std::nullopt, std::string("Al"), std::string("Shop")),
                            contact(bob, std::string("Zed"), std::nullopt)});
            }},
           {"the account deleted", [&] { store().deleteAccount(account); }},
       }) {
    step.change();
    EXPECT_EQ(kept(account), plain(account)) << step.what;
    // Unchanged since: the list kept, not read again.
    EXPECT_EQ(store().contactList(account), store().contactList(account)) << step.what;
  }
  // This list was taken before the loop; getting it again shows that changes to one account leave
  // another's kept list in place.
  EXPECT_EQ(store().contactList(other), otherList);
  EXPECT_EQ(kept(other), plain(other));
}

// A file of an earlier build has no counts: opening adds them, the lists are
// read at count 0 and read again after the first change.
TEST_F(StoreContacts, AFileWithoutTheCountsGainsThemAndItsKeptListsFollowChanges) {
  Wire::Contact ann;
  ann.jid = alice;
  ann.fullName = "Ann";
  store().replaceContacts(account, {ann});
  store().ingest(account, {text("a1", alice, alice, 100, "hi")}, "live");
  store_.reset();
  sql("DROP TRIGGER rx_contact_version_insert; DROP TRIGGER rx_contact_version_update; "
      "DROP TRIGGER rx_contact_version_delete; DROP TRIGGER wa_chat_version_insert; "
      "DROP TRIGGER wa_chat_version_update; DROP TRIGGER wa_chat_version_delete; "
      "DROP TABLE rx_row_version;");
  reopen();
  ASSERT_EQ(store().contactList(account)->contacts.size(), 1u);
  EXPECT_EQ(store().contactList(account)->contacts[0].shownName, "Ann");
  EXPECT_EQ(store().chatSet(account)->chats.size(), 1u);
  // A new name, a new contact and a new chat touch both kept lists. If opening had not restored
  // the counting, the lists read above could be served again, with Ann and a single chat.
  ann.fullName = "Anna";
  Wire::Contact bo;
  bo.jid = bob;
  bo.pushName = "Bo";
  store().replaceContacts(account, {ann, bo});
  store().ingest(account, {text("b1", bob, bob, 110, "new")}, "live");
  ASSERT_EQ(store().contactList(account)->contacts.size(), 2u);
  EXPECT_EQ(store().contactList(account)->contacts[0].shownName, "Anna");
  EXPECT_EQ(store().chatSet(account)->chats.size(), 2u);
}

}  // namespace
}  // namespace parlorix::testing
