// The chat list's kept names and the kept unread counts against the rows
// read afresh, after each way what names a chat or its read state may
// change, another connection's writes among them.
#include "StoreFixture.hpp"

#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace parlorix::testing {
namespace {

using StoreChatNames = StoreTest;

const std::string carol = "15550005@s.whatsapp.net";
const std::string lid = "99887766@lid";
const std::string lidPhone = "15550004@s.whatsapp.net";

using Named = std::tuple<std::string, bool, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>, std::optional<Store::ContactRow>>;

Wire::Message pushed(std::string id, std::string chat, std::string sender, std::int64_t timestamp,
                     std::string pushName) {
  auto m = text(std::move(id), std::move(chat), std::move(sender), timestamp, "hello");
  m.pushName = std::move(pushName);
  return m;
}

// The account's unread counts as the triggers keep them.
std::map<std::string, std::int64_t> storedUnread(Connection& db) {
  // Reads the table as it stands, without going through the store. A chat left at 0 would appear
  // here while a count over the messages gives no entry for it, so the comparisons below also
  // demand that a chat's row goes when its last unread message does.
  std::map<std::string, std::int64_t> counts;
  auto select = db.prepare("SELECT chat, unread FROM rx_unread WHERE account = ?");
  select.with(account);
  while (select.step())
    counts.emplace(select.text(0), select.int64(1));
  return counts;
}

TEST_F(StoreChatNames, KeptNamesAndUnreadCountsFollowEveryChangeAndOnlyThose) {
  // Chat by chat, as the chat list's page reads them.
  auto plainNames = [&] {
    // Asks the store chat by chat, with a separate lookup for the last push name and the contact.
    // This is the direct answer the kept list is measured against; both are maps by JID, so the
    // order of the list plays no part.
    std::map<std::string, Named> rows;
    for (const auto& chat : store().chats(account)) {
      rows.emplace(chat.jid, Named{chat.jid, chat.archived, chat.name, chat.pushName,
                                   store().lastPushName(account, chat.jid),
                                   store().contact(account, chat.jid)});
    }
    return rows;
  };
  auto keptNames = [&] {
    std::map<std::string, Named> rows;
    // One call that holds names, archived flags, push names and contacts together. It is looked
    // into after the account is deleted too, so it must give a list, if an empty one, even then.
    for (const auto& c : store().chatNames(account)->chats) {
      rows.emplace(c.jid,
                   Named{c.jid, c.archived, c.name, c.pushName, c.senderPushName, c.contact});
    }
    return rows;
  };
  auto plainUnread = [&] {
    std::map<std::string, std::int64_t> counts;
    // Counted from the messages themselves: received ones not yet read. Messages carry only the
    // chat's number, so wa_chat_key gives the JID and the account.
    auto select = raw().prepare(
        "SELECT k.jid, COUNT(*) FROM wa_message m JOIN wa_chat_key k ON k.key = m.chatKey "
        "WHERE k.account = ? AND m.fromMe = 0 AND m.isRead = 0 GROUP BY k.jid");
    select.with(account);
    while (select.step())
      counts.emplace(select.text(0), select.int64(1));
    return counts;
  };
  auto keptUnread = [&] { return storedUnread(raw()); };
  // The stored chats among them, as the unread filter keeps them.
  auto plainUnreadChats = [&] {
    // Leaves out a JID that has unread messages but no chat row, and keeps the archived flag,
    // since the filter gives both.
    std::map<std::string, bool> chats;
    auto counts = plainUnread();
    for (const auto& chat : store().chats(account)) {
      if (counts.contains(chat.jid)) chats.emplace(chat.jid, chat.archived);
    }
    return chats;
  };
  auto keptUnreadChats = [&] {
    std::map<std::string, bool> chats;
    for (const auto& [jid, archived] : store().unreadChats(account)->chats)
      chats.emplace(jid, archived);
    return chats;
  };

  Wire::Chat named;
  named.jid = group;
  named.isGroup = true;
  named.name = "Choir";
  store().upsertChats(account, {named});
  store().replaceContacts(account, {[] {
                            Wire::Contact c;
                            c.jid = alice;
                            c.fullName = "Alice";
                            return c;
                          }()});
  // Starts with one unread message in each of four chats: alice, bob, the group and the LID.
  store().ingest(account,
                 {pushed("a1", alice, alice, 100, "Ali"), pushed("b1", bob, bob, 101, "Bob"),
                  pushed("g1", group, carol, 102, "Carol"), text("l1", lid, lid, 103, "hi")},
                 "live");

  struct Step {
    const char* what;
    std::function<void()> change;
    bool names = true;  // whether it may change what names a chat
  };
  // The steps run in order on one store and build on each other: b3 arrives in one step and is
  // read by a receipt in a later one, g2 arrives and is then revoked. Moving or removing a step
  // changes what the later ones test.
  for (const auto& step : std::vector<Step>{
           {"first read", [] {}},
           {"a newer message of the same push name in a chat already unread",
            [&] {
              // bob goes from one unread message to two, but the filter holds chats and not their
              // counts, so its answer has to stay equal.
              auto unread = store().unreadChats(account);
              store().ingest(account, {pushed("b2", bob, bob, 110, "Bob")}, "live");
              EXPECT_EQ(store().unreadChats(account), unread);
            },
            false},
           {"an own message and a history message",
            [&] {
              store().ingest(account, {text("m1", bob, me, 111, "me", true)}, "live");
              store().ingest(account, {text("h1", alice, alice, 50, "old")}, "history");
            },
            false},
           {"a new push name",
            [&] { store().ingest(account, {pushed("b3", bob, bob, 120, "Bobby")}, "live"); }},
           {"a push name sent in a group only",
            [&] {
              // carol gets a chat row but no message in it, so her push name has to come from what
              // she sent in the group.
              store().upsertChats(account, {Wire::Chat{carol}});
              store().ingest(account, {pushed("g2", group, carol, 121, "Caro")}, "live");
            }},
           {"a group renamed",
            [&] {
              named.name = "Chorus";
              store().upsertChats(account, {named});
            }},
           {"a chat archived",
            [&] {
              Wire::Chat archived;
              archived.jid = bob;
              archived.archived = true;
              store().upsertChats(account, {archived});
            }},
           {"another connection's rename",
            [&] { sql("UPDATE wa_chat SET name = 'Singers' WHERE jid = '" + group + "'"); }},
           {"another connection's contact write",
            [&] { sql("UPDATE rx_contact SET name = 'Alicia' WHERE jid = '" + alice + "'"); }},
           {"contacts replaced",
            [&] {
              Wire::Contact c;
              c.jid = bob;
              c.businessName = "Bob's Bikes";
              store().replaceContacts(account, {c});
            }},
           {"a chat read", [&] { store().markRead(account, alice, {"a1"}); }, false},
           {"a read receipt from the person's other device",
            [&] { store().applyReceipt(account, {"b3"}, "read", true); }, false},
           {"an unread message revoked",
            [&] { store().ingest(account, {change("revoke", "g2", group, carol, 130)}, "live"); },
            false},
           {"WhatsApp's unread count marks messages unread",
            [&] {
              // alice has a1 and h1 stored by now, two rows for the count of 2 to fall on.
              Wire::Chat chat;
              chat.jid = alice;
              chat.unreadCount = 2;
              store().upsertChats(account, {chat});
            },
            false},
           {"another connection's read and delete",
            [&] {
              // Goes straight to the tables, so the update and delete triggers alone have to bring
              // the counts along.
              sql("UPDATE wa_message SET isRead = 1 WHERE id = 'b2'; "
                  "DELETE FROM wa_message WHERE id = 'g1';");
            },
            false},
           {"a LID refiled",
            [&] {
              store().refile(account, {{lid, lidPhone}});
            }},
           {"the account deleted", [&] { store().deleteAccount(account); }},
       }) {
    // Taken before the change, for the steps that say they leave names alone: for those the list
    // must still equal this one afterwards. Steps that may change names are only checked against
    // the plain read.
    auto before = store().chatNames(account);
    step.change();
    EXPECT_EQ(keptNames(), plainNames()) << step.what;
    EXPECT_EQ(keptUnread(), plainUnread()) << step.what;
    {
      // Each chat row's unread count is the kept one.
      auto counts = plainUnread();
      for (const auto& chat : store().chats(account)) {
        auto found = counts.find(chat.jid);
        EXPECT_EQ(chat.unreadCount, found == counts.end() ? 0 : found->second)
            << step.what << ": " << chat.jid;
      }
    }
    EXPECT_EQ(keptUnreadChats(), plainUnreadChats()) << step.what;
    EXPECT_EQ(store().unreadChats(account), store().unreadChats(account)) << step.what;
    // Unchanged since: the list kept, not read again.
    auto now = store().chatNames(account);
    EXPECT_EQ(store().chatNames(account), now) << step.what;
    if (!step.names) {
      EXPECT_EQ(now, before) << step.what;
    }
  }
}

// A file of an earlier build has no unread counts, or lost a trigger that
// keeps them: opening counts them afresh.
TEST_F(StoreChatNames, AFileWithoutTheUnreadCountsOrTheirTriggersHasThemCountedAtOpening) {
  store().ingest(account,
                 {text("a1", alice, alice, 100, "hi"), text("a2", alice, alice, 101, "?"),
                  text("b1", bob, bob, 102, "yo")},
                 "live");
  auto unread = [&] { return storedUnread(raw()); };
  const std::map<std::string, std::int64_t> expected{{alice, 2}, {bob, 1}};
  ASSERT_EQ(unread(), expected);
  // A file that has them is not counted again at opening (the count of the
  // rows' comings and goings stays).
  auto moved = [&] {
    return count("SELECT version FROM rx_row_version WHERE name = 'rx_unread' AND account = '" +
                 account.text() + "'");
  };
  auto before = moved();
  reopen();
  EXPECT_EQ(moved(), before);
  int fresh = 0;
  for (const char* script :
       {"DROP TRIGGER rx_unread_insert; DROP TRIGGER rx_unread_update; "
        "DROP TRIGGER rx_unread_delete; DROP TABLE rx_unread;",
        // Without its trigger a read went uncounted.
        "DROP TRIGGER rx_unread_update; UPDATE wa_message SET isRead = 1 WHERE id = 'b1';"}) {
    // Closed first, so the change is made to a file this store no longer holds open and the next
    // opening has to notice it.
    store_.reset();
    sql(script);
    reopen();
    auto want = expected;
    // The second script marks b1 as read with the trigger gone, so rx_unread still says 1 for bob.
    // Counting the messages afresh finds none, and the expected counts shrink from alice 2 and bob
    // 1 to alice 2.
    if (std::string(script).find("b1") != std::string::npos) want.erase(bob);
    EXPECT_EQ(unread(), want) << script;
    auto id = numbered("new", ++fresh);
    store().ingest(account, {text(id, alice, alice, 103, "!")}, "live");
    // A new message shows that the triggers are back and not just the numbers: alice goes from 2
    // to 3.
    ++want[alice];
    EXPECT_EQ(unread(), want) << script;
    // Read again so that alice starts the next round at 2, as expected says.
    store().markRead(account, alice, {id});
  }
}

// A file of an earlier build keeps the unread counts of new messages with
// upserts, which cost every message of a history batch a statement journal:
// opening it puts the plain update-then-insert triggers in their place, with
// its counts as they were, and they count every way a message arrives.
TEST_F(StoreChatNames, TheEarlierBuildsUnreadTriggersAreReplacedWithTheCountsKept) {
  store().ingest(account, {text("a1", alice, alice, 100, "hi"), text("b1", bob, bob, 101, "yo")},
                 "live");
  store_.reset();
  // Puts upsert forms in the place of the current insert triggers. The first adds a message to its
  // chat's count; the second raises the account's version when a chat gains a row in rx_unread,
  // which happens at its first unread message and not at the ones that follow.
  sql("DROP TRIGGER rx_unread_insert; DROP TRIGGER rx_unread_chat_insert;"
      "CREATE TRIGGER rx_unread_insert AFTER INSERT ON wa_message"
      "  WHEN new.fromMe = 0 AND new.isRead = 0 BEGIN"
      "  INSERT INTO rx_unread (account, chat, unread)"
      "    SELECT account, jid, 1 FROM wa_chat_key WHERE key = new.chatKey"
      "    ON CONFLICT (account, chat) DO UPDATE SET unread = unread + 1;"
      "END;"
      "CREATE TRIGGER rx_unread_chat_insert AFTER INSERT ON rx_unread BEGIN"
      "  INSERT INTO rx_row_version (name, account, version) VALUES ('rx_unread', new.account, 1)"
      "    ON CONFLICT (name, account) DO UPDATE SET version = version + 1;"
      "END;");
  auto moved = [&] {
    return count("SELECT version FROM rx_row_version WHERE name = 'rx_unread' AND account = '" +
                 account.text() + "'");
  };
  const auto before = moved();
  reopen();
  // sqlite_master holds each trigger's source, so 2 means that both exist and neither uses an
  // upsert any more.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                  "('rx_unread_insert', 'rx_unread_chat_insert') AND sql NOT LIKE '%CONFLICT%'"),
            2);
  std::map<std::string, std::int64_t> want{{alice, 1}, {bob, 1}};
  EXPECT_EQ(storedUnread(raw()), want);
  EXPECT_EQ(moved(), before);

  // A chat with unread messages counts one more and leaves the account's
  // count of chats with unread messages; a chat that had none moves it.
  struct Arrival {
    const char* how;
    std::function<void()> arrive;
    std::string chat;
    bool unread;
    std::int64_t moves;
  };
  const std::vector<Arrival> arrivals{
      {"ingest, a chat with unread messages",
       [&] { store().ingest(account, {text("a2", alice, alice, 102, "!")}, "live"); }, alice, true,
       0},
      {"ingest, a chat without",
       [&] { store().ingest(account, {text("c1", carol, carol, 103, "hey")}, "live"); }, carol,
       true, 1},
      {"another connection's plain insert",
       [&] {
         // The sender gets its number before the message row that refers to it. The triggers live
         // in the file, so they fire for this connection's insert as well.
         sql(numberSender(account, bob) +
             "INSERT INTO wa_message (accountKey, chatKey, id, senderKey, fromMe, timestamp, "
             "kind, isRead) VALUES (" +
             accountKeyValue(account) + ", " + chatKeyValue(account, bob) + ", 'b2', " +
             senderKeyValue(account, bob) + ", 0, 104, 'text', 0)");
       },
       bob, true, 0},
      {"a message read already",
       [&] { store().ingest(account, {text("a3", alice, alice, 105, "seen")}, "history"); }, alice,
       false, 0},
  };
  // From alice 1 and bob 1 the counts go to alice 2, then carol 1, then bob 2, and stay there for
  // a3, which comes from history as read. Only carol's arrival raises the version, as hers is the
  // only chat that had no unread row.
  for (const auto& each : arrivals) {
    const auto was = moved();
    each.arrive();
    if (each.unread) ++want[each.chat];
    EXPECT_EQ(storedUnread(raw()), want) << each.how;
    EXPECT_EQ(moved(), was + each.moves) << each.how;
  }
  // Opened again, the triggers are left as they are.
  const auto schema = count("PRAGMA schema_version");
  // SQLite raises schema_version with each schema change, so an equal number after reopening shows
  // that no trigger was dropped and created again.
  reopen();
  EXPECT_EQ(count("PRAGMA schema_version"), schema);
}

}  // namespace
}  // namespace parlorix::testing
