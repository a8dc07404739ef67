// What the store keeps between reads against a plain read of the same rows,
// after every kind of change to them.
#include "StoreFixture.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace parlorix::testing {
namespace {

using StoreKept = StoreTest;

// One change to the rows a kept answer is made from.
struct Change {
  const char* what;
  std::function<void()> change;
};

// Makes each change in turn and compares the kept answer about messages of
// `group` with the plain one for every set of them asked about, and about
// the LID's message in `phone`'s chat (asked about before it moves there).
template <class Kept, class Plain>
void expectKeptAsPlain(Kept kept, Plain plain, const std::vector<Change>& changes,
                       const std::string& phone) {
  const std::vector<std::vector<std::string>> asks = {{"M1"}, {"M1", "M2", "M3"}, {"M3", "M2"}};
  for (const auto& step : changes) {
    step.change();
    for (const auto& ids : asks)
      EXPECT_EQ(kept(group, ids), plain(group, ids)) << step.what << " " << ids.size();
    EXPECT_EQ(kept(phone, {"L1"}), plain(phone, {"L1"})) << step.what;
  }
}

// The kept rules are always those a plain read of the rules gives, whoever
// changed them and however, and are kept while nothing of the account's
// rules changed.
TEST_F(StoreKept, KeptRulesFollowEveryChangeOfTheAccountsRules) {
  const std::string lid = "4@lid", phone = "4@s.whatsapp.net";
  const Account other{"+15559999"};
  auto plain = [&] {
    return std::make_pair(store().chatRules(account), store().hiddenPeople(account));
  };
  auto kept = [&] {
    auto rules = store().ruleSet(account);
    return std::make_pair(rules->chats, rules->hiddenPeople);
  };
  store().setChatRule(other, alice, Reach::readable);
  const auto otherRules = store().ruleSet(other);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool keeps;
  };
  for (const auto& step : std::vector<Step>{
           {"first read", [] {}, true},
           {"a chat's rule", [&] { store().setChatRule(account, group, Reach::ask); }, false},
           {"the rule replaced", [&] { store().setChatRule(account, group, Reach::listed); },
            false},
           {"a person hidden", [&] { store().setPersonRule(account, bob, PersonReach::hidden); },
            false},
           {"a person made visible",
            [&] { store().setPersonRule(account, bob, PersonReach::visible); }, false},
           {"a rule removed", [&] { store().setChatRule(account, group, std::nullopt); }, false},
           {"another account's rule", [&] { store().setChatRule(other, bob, Reach::hidden); },
            true},
           {"a contact written",
            [&] {
              Wire::Contact ann;
              ann.jid = alice;
              ann.fullName = "Ann";
              store().replaceContacts(account, {ann});
            },
            true},
           {"a LID hidden", [&] { store().setPersonRule(account, lid, PersonReach::hidden); },
            false},
           {"the LID refiled",
            [&] {
              store().refile(account, {{lid, phone}});
            },
            false},
           {"another connection's write",
            [&] {
              sql("INSERT INTO rx_chat_rule (account, jid, reach) VALUES ('" + account.text() +
                  "', '" + alice + "', 'hidden')");
            },
            false},
           {"another connection's update",
            [&] { sql("UPDATE rx_person_rule SET reach = 'visible' WHERE jid = '" + phone + "'"); },
            false},
           {"a value this build cannot read",
            [&] {
              sql("UPDATE rx_chat_rule SET reach = 'later' WHERE account = '" + account.text() +
                  "' AND jid = '" + alice + "'");
            },
            false},
           {"the account deleted", [&] { store().deleteAccount(account); }, false},
       }) {
    auto before = store().ruleSet(account);
    step.change();
    EXPECT_EQ(kept(), plain()) << step.what;
    EXPECT_EQ(store().ruleSet(account) == before, step.keeps) << step.what;
  }
  EXPECT_TRUE(store().ruleSet(account)->chats.empty());
  // Only the step that wrote the other account's rules read them again.
  EXPECT_EQ(store().ruleSet(other)->chats.size(), 2u);
  EXPECT_NE(store().ruleSet(other), otherRules);
}

// A file of an earlier build has no count of the rules: opening adds it, and
// rules read before the first change are read again after it.
TEST_F(StoreKept, KeptRulesOfAFileWithoutTheirCountFollowChanges) {
  store().setPersonRule(account, alice, PersonReach::hidden);
  store_.reset();
  for (const char* table : {"rx_chat_rule", "rx_person_rule"}) {
    for (const char* what : {"insert", "update", "delete"})
      sql(std::string("DROP TRIGGER ") + table + "_version_" + what);
  }
  sql("DELETE FROM rx_row_version WHERE name = 'rules'");
  reopen();
  EXPECT_EQ(store().ruleSet(account)->hiddenPeople, (std::set<std::string>{alice}));
  store().setPersonRule(account, bob, PersonReach::hidden);
  EXPECT_EQ(store().ruleSet(account)->hiddenPeople, (std::set<std::string>{alice, bob}));
}

// Reactions kept for the messages asked about are those a plain read gives
// for any set of them, after every change of the account's reactions.
TEST_F(StoreKept, KeptReactionsFollowEveryChangeOfTheAccountsReactions) {
  const std::string lid = "5@lid", phone = "5@s.whatsapp.net";
  store().ingest(account,
                 {text("M1", group, alice, 10, "one"), text("M2", group, bob, 11, "two"),
                  text("M3", group, alice, 12, "three"), text("L1", lid, lid, 13, "hi")},
                 "live");
  store().ingest(account, {change("reaction", "M1", group, bob, 20, "a")}, "live");
  using Ids = const std::vector<std::string>&;
  expectKeptAsPlain(
      [&](const std::string& chat, Ids ids) { return store().keptReactions(account, chat, ids); },
      [&](const std::string& chat, Ids ids) { return store().reactions(account, chat, ids); },
      {
          {"first read", [] {}},
          {"a reaction",
           [&] {
             store().ingest(account, {change("reaction", "M2", group, alice, 21, "b")}, "live");
           }},
          {"a reaction changed",
           [&] {
             store().ingest(account, {change("reaction", "M1", group, bob, 22, "c")}, "live");
           }},
          {"a second one on the message",
           [&] {
             store().ingest(account, {change("reaction", "M1", group, alice, 23, "d")}, "live");
           }},
          {"a reaction taken back",
           [&] { store().ingest(account, {change("reaction", "M1", group, bob, 24)}, "live"); }},
          {"a reaction in another chat",
           [&] {
             store().ingest(account, {change("reaction", "L1", lid, alice, 25, "e")}, "live");
           }},
          {"the LID refiled",
           [&] {
             store().refile(account, {{lid, phone}});
           }},
          {"another connection's write",
           [&] {
             sql("INSERT INTO wa_reaction (account, chat, messageId, sender, emoji, timestamp) "
                 "VALUES ('" +
                 account.text() + "', '" + group + "', 'M3', '" + bob + "', 'f', 30)");
           }},
          {"the account deleted", [&] { store().deleteAccount(account); }},
      },
      phone);
  // Another account's reactions of a chat of the same JID are its own.
  EXPECT_TRUE(store().keptReactions(Account("+15559999"), group, {"M1"}).empty());
}

// A tool call's reads share one snapshot and ask each count once in it: a
// kept answer there is that snapshot's, another thread's write leaves it,
// and the thread's own write (which ends the snapshot) shows at once, as
// does every change between two runs.
TEST_F(StoreKept, KeptAnswersFollowTheSnapshotTheyAreReadIn) {
  store().ingest(account, {text("M1", group, alice, 10, "one"), text("M2", group, bob, 11, "two")},
                 "live");
  const std::vector<std::string> ids = {"M1", "M2"};
  auto kept = [&] { return store().keptReactions(account, group, ids); };
  auto plain = [&] { return store().reactions(account, group, ids); };
  auto react = [&](const char* target, std::int64_t at, std::optional<std::string> emoji) {
    store().ingest(account, {change("reaction", target, group, bob, at, emoji)}, "live");
  };
  std::map<std::string, std::vector<Store::ReactionRow>> first, meanwhile, afterOwn;
  store().readTogether([&] {
    first = kept();
    std::thread([&] { react("M1", 20, "a"); }).join();
    meanwhile = kept();
    EXPECT_EQ(meanwhile, plain()) << "another thread's write showed inside the snapshot";
    react("M2", 21, "b");
    afterOwn = kept();
    EXPECT_EQ(afterOwn, plain());
  });
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(meanwhile, first);
  EXPECT_EQ(afterOwn.size(), 2u) << "the thread's own write did not show";
  for (int run = 0; run < 3; ++run) {
    store().readTogether([&] { EXPECT_EQ(kept(), plain()) << run; });
    // The second change takes the reaction back.
    react("M1", 30 + run, run == 1 ? std::nullopt : std::optional<std::string>("c"));
  }
  EXPECT_EQ(kept(), plain());
}

// Only an open transaction's snapshot holds answers: outside one, a
// statement still stepping holds a read of its own that ends with it.
TEST_F(StoreKept, OnlyAnOpenTransactionIsASnapshot) {
  auto& db = raw();
  db.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
  {
    auto stepping = db.prepare("SELECT x FROM t");
    ASSERT_TRUE(stepping.step());
    EXPECT_FALSE(db.inReadSnapshot());
  }
  Transaction transaction(db, Transaction::Mode::deferred);
  EXPECT_FALSE(db.inReadSnapshot()) << "nothing read yet";
  {
    auto read = db.prepare("SELECT x FROM t");
    ASSERT_TRUE(read.step());
  }
  EXPECT_TRUE(db.inReadSnapshot());
  db.execute("INSERT INTO t VALUES (3)");
  EXPECT_FALSE(db.inReadSnapshot()) << "a transaction that wrote";
}

// References read before answer again only while their rows stand as they
// were: a refile moves one, a deletion gives the JID a new number, and the
// numbers issued meanwhile stay as a plain read gives them.
TEST_F(StoreKept, KnownReferencesFollowRefilesAndDeletions) {
  const std::string lid = "6@lid", phone = "6@s.whatsapp.net";
  auto plain = [&](const char* table, const std::string& jid) {
    auto select =
        raw().prepare(std::string("SELECT id FROM ") + table + " WHERE account = ? AND jid = ?");
    select.with(account, jid);
    return select.step() ? select.int64(0) : -1;
  };
  EXPECT_EQ(store().personRefs({{account, alice}, {account, lid}}),
            (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(store().chatRefs({{account, lid}}), std::vector<std::string>{"c1"});
  // Asked again, and beside a new one.
  EXPECT_EQ(store().personRefs({{account, bob}, {account, lid}, {account, alice}}),
            (std::vector<std::string>{"p3", "p2", "p1"}));

  store().ingest(account, {text("L1", lid, lid, 10, "hi")}, "live");
  store().refile(account, {{lid, phone}});
  ASSERT_EQ(plain("rx_person_ref", phone), 2);
  EXPECT_EQ(store().personRefs({{account, phone}, {account, lid}}),
            (std::vector<std::string>{"p2", "p4"}));
  EXPECT_EQ(store().chatRefs({{account, phone}, {account, lid}}),
            (std::vector<std::string>{"c1", "c2"}));

  sql("DELETE FROM rx_person_ref WHERE id = 1");
  EXPECT_EQ(store().personRefs({{account, alice}, {account, bob}}),
            (std::vector<std::string>{"p5", "p3"}));
  store().deleteAccount(account);
  EXPECT_EQ(store().personRefs({{account, bob}}), std::vector<std::string>{"p6"});
}

// The kept rows handed out in place answer in the order asked (an id asked
// twice twice, an unknown one with none), and stay what they were while a
// later change replaces the kept answers they point into.
TEST_F(StoreKept, KeptRowsInPlaceOutliveTheAnswersTheyWereKeptIn) {
  store().ingest(account, {text("M1", group, alice, 10, "one"), text("M2", group, bob, 11, "two")},
                 "live");
  store().ingest(account, {change("reaction", "M2", group, alice, 20, "a")}, "live");
  const std::vector<std::string_view> ids = {"M2", "M9", "M1", "M2"};
  auto emojis = [](const Store::KeptRows<std::vector<Store::ReactionRow>>& kept) {
    std::vector<std::string> seen;
    for (const auto* row : kept.rows)
      seen.push_back(row ? row->at(0).emoji : "-");
    return seen;
  };
  // Read fresh, then found kept: the same answers.
  auto first = store().keptReactions(account, std::string_view(group), ids);
  auto again = store().keptReactions(account, std::string_view(group), ids);
  const std::vector<std::string> expected = {"a", "-", "-", "a"};
  EXPECT_EQ(emojis(first), expected);
  EXPECT_EQ(emojis(again), expected);
  // Each change moves the count; the next read drops the answers kept.
  for (const char* emoji : {"b", "c"}) {
    store().ingest(account, {change("reaction", "M2", group, alice, 21, emoji)}, "live");
    EXPECT_EQ(emojis(store().keptReactions(account, std::string_view(group), ids)),
              (std::vector<std::string>{emoji, "-", "-", emoji}));
  }
  EXPECT_EQ(emojis(first), expected);
  EXPECT_EQ(emojis(again), expected);
}

// The privacy defaults, kept between reads while no setting changed, are
// always those the stored setting gives, whoever wrote it; inside one
// snapshot they are that snapshot's.
TEST_F(StoreKept, KeptPrivacyDefaultsFollowEveryWriteOfTheSettings) {
  PrivacyDefaults shown;
  shown.showPhoneNumbers = true;
  PrivacyDefaults hiding;
  hiding.hideArchived = true;
  hiding.chatReach = Reach::readable;
  const std::string hidingText = encodeJSON(hiding);
  struct Step {
    const char* what;
    std::function<void()> change;
    PrivacyDefaults expected;
  };
  for (const auto& step : std::vector<Step>{
           {"none stored", [] {}, PrivacyDefaults::standard()},
           {"the person's write", [&] { store().setPrivacyDefaults(shown); }, shown},
           {"another setting", [&] { store().setSetting("other", 1); }, shown},
           {"another connection's write",
            [&] {
              sql("UPDATE rx_setting SET value = '" + hidingText + "' WHERE key = 'privacy'");
            },
            hiding},
           {"a value that cannot be read",
            [&] { sql("UPDATE rx_setting SET value = '[' WHERE key = 'privacy'"); },
            PrivacyDefaults::standard()},
           {"written again", [&] { store().setPrivacyDefaults(shown); }, shown},
           {"removed", [&] { sql("DELETE FROM rx_setting WHERE key = 'privacy'"); },
            PrivacyDefaults::standard()},
       }) {
    step.change();
    EXPECT_EQ(store().privacyDefaults(), step.expected) << step.what;
    EXPECT_EQ(store().privacyDefaults(), step.expected) << step.what << ", kept";
  }
  store().setPrivacyDefaults(shown);
  store().readTogether([&] {
    EXPECT_EQ(store().privacyDefaults(), shown);
    std::thread([&] { store().setPrivacyDefaults(hiding); }).join();
    EXPECT_EQ(store().privacyDefaults(), shown) << "another thread's write inside the snapshot";
  });
  EXPECT_EQ(store().privacyDefaults(), hiding);
}

// Media readings kept for the messages asked about are those a plain read
// gives, after every change of the account's readings.
TEST_F(StoreKept, KeptMediaTextsFollowEveryChangeOfTheAccountsReadings) {
  const std::string lid = "7@lid", phone = "7@s.whatsapp.net";
  store().ingest(account,
                 {text("M1", group, alice, 10, "one"), text("M2", group, bob, 11, "two"),
                  text("L1", lid, lid, 12, "hi")},
                 "live");
  auto save = [&](const std::string& chat, const std::string& id, const char* reading,
                  std::optional<std::string> failure = std::nullopt) {
    store().saveMediaText(account, chat, id, Store::MediaTextKind::transcript,
                          failure ? std::nullopt : std::optional<std::string>(reading), "en",
                          failure);
  };
  save(group, "M1", "first");
  using Ids = const std::vector<std::string>&;
  expectKeptAsPlain(
      [&](const std::string& chat, Ids ids) { return store().keptMediaTexts(account, chat, ids); },
      [&](const std::string& chat, Ids ids) { return store().mediaTexts(account, chat, ids); },
      {
          {"first read", [] {}},
          {"a reading stored", [&] { save(group, "M2", "second"); }},
          {"a reading replaced", [&] { save(group, "M1", "again"); }},
          {"a reading that failed", [&] { save(group, "M2", "", std::string("unreadable")); }},
          {"a reading in another chat", [&] { save(lid, "L1", "lid's"); }},
          {"the LID refiled",
           [&] {
             store().refile(account, {{lid, phone}});
           }},
          {"another connection's write",
           [&] { sql("UPDATE rx_media_text SET text = 'changed' WHERE messageId = 'M1'"); }},
          {"the account deleted", [&] { store().deleteAccount(account); }},
      },
      phone);
}

}  // namespace
}  // namespace parlorix::testing
