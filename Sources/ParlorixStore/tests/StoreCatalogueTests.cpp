/*
 * Checks the small tables the store keeps beside the messages: references such as c1 and p1, reach
 * rules for chats and people, settings kept as JSON, and refile, which moves rows from a LID to a
 * phone JID. Tests write and read back through the typed calls; raw SQL plants values those calls
 * would not write, or removes rows behind the store. Reference numbers depend on the order of the
 * calls that issue them, so that order must be kept.
 */
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

using StoreCatalogue = StoreTest;

TEST_F(StoreCatalogue, ReferencesAreIssuedOncePerChatAndNeverReused) {
  EXPECT_EQ(store().chatRef(account, alice), "c1");
  EXPECT_EQ(store().chatRef(account, alice), "c1");
  EXPECT_EQ(store().chatRef(Account("+19990000"), alice), "c2");
  EXPECT_EQ(store().personRef(account, alice), "p1");
  // Removes the highest number. An id taken as the largest one plus one would be 2 again, and an
  // old c2 would then name bob's chat; c3 shows that the number stays spent.
  sql("DELETE FROM rx_chat_ref WHERE id = 2");
  EXPECT_EQ(store().chatRef(account, bob), "c3");
}

TEST_F(StoreCatalogue, ResolvingAcceptsOnlyTheLetterAndADecimalNumber) {
  store().chatRef(account, alice);
  store().personRef(account, bob);
  const Store::RefTarget chat{account, alice};
  // The number may have a plus sign or leading zeros, while a space, a minus sign, zero or
  // trailing text makes it unresolvable. Range goes by value, not length: the long run of nines
  // does not fit 64 bits and fails, while the long run of zeros ending in 1 is still 1.
  struct Case {
    const char* reference;
    bool resolves;
  } cases[] = {
      {"c1", true},
      {"c01", true},
      {"c+1", true},
      {"C1", false},
      {"p1", false},
      {"c", false},
      {"", false},
      {"c 1", false},
      {"c1 ", false},
      {" c1", false},
      {"cx", false},
      {"c+", false},
      {"c-", false},
      {"c-1", false},
      {"c0", false},
      {"c+-1", false},
      {"c1.0", false},
      {"c99999999999999999999", false},
      {"c00000000000000000000001", true},
  };
  for (const auto& c : cases) {
    auto target = store().resolveChatRef(c.reference);
    EXPECT_EQ(target.has_value(), c.resolves) << "'" << c.reference << "'";
    if (target) {
      EXPECT_EQ(*target, chat) << c.reference;
    }
  }
  EXPECT_EQ(store().resolvePersonRef("p1"), (Store::RefTarget{account, bob}));
  // c1 exists but carries the wrong letter for a person; p2 is well formed but was never issued.
  EXPECT_EQ(store().resolvePersonRef("c1"), std::nullopt);
  EXPECT_EQ(store().resolvePersonRef("p2"), std::nullopt);
}

// A chat found by its reference in one read is what resolving the reference
// and reading that chat's own row give, for every kind of reference.
TEST_F(StoreCatalogue, AReferencedChatIsTheResolvedChatsOwnRow) {
  const Account other("+19990000");
  store().ingest(account, {text("a1", alice, alice, 100, "hi")}, "live");
  store().ingest(other, {text("b1", alice, alice, 200, "hello")}, "live");
  store().chatRef(account, alice);  // c1
  store().chatRef(other, alice);    // c2
  store().chatRef(account, bob);    // c3: no chat stored
  // c3 is issued but has no stored chat, c4 was never issued, and the last three are malformed or
  // of the other kind; both ways have to find nothing for them.
  for (const char* reference : {"c1", "c2", "c3", "c4", "c01", "p1", "c1 ", ""}) {
    auto found = store().referencedChat(reference);
    std::optional<Store::ChatRow> row;
    auto target = store().resolveChatRef(reference);
    if (target) row = store().chatAlone(target->account, target->jid);
    ASSERT_EQ(found.has_value(), row.has_value()) << "'" << reference << "'";
    if (!found) continue;
    EXPECT_EQ(found->target, *target) << reference;
    EXPECT_EQ(found->row, *row) << reference;
  }
  EXPECT_EQ(store().referencedChat("c2")->target.account, other);
}

TEST_F(StoreCatalogue, RulesAreSetReplacedDeletedAndUnknownValuesReadAsNone) {
  store().setChatRule(account, alice, std::nullopt);  // nothing to delete: fine
  EXPECT_EQ(store().chatRule(account, alice), std::nullopt);
  store().setChatRule(account, alice, Reach::listed);
  store().setChatRule(account, alice, Reach::readable);
  store().setChatRule(account, bob, Reach::hidden);
  store().setChatRule(Account("+19990000"), bob, Reach::ask);
  EXPECT_EQ(store().chatRule(account, alice), Reach::readable);
  // No Reach has this name. Such a row must read as no rule and also stay out of chatRules, like
  // the other account's rule for bob.
  sql("INSERT INTO rx_chat_rule VALUES ('" + account.text() + "', 'odd@s.whatsapp.net', 'secret')");
  EXPECT_EQ(store().chatRule(account, "odd@s.whatsapp.net"), std::nullopt);
  EXPECT_EQ(store().chatRules(account),
            (std::map<std::string, Reach>{{alice, Reach::readable}, {bob, Reach::hidden}}));
  store().setChatRule(account, alice, std::nullopt);
  EXPECT_EQ(store().chatRule(account, alice), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_chat_rule WHERE reach = 'hidden'"), 1);

  store().setPersonRule(account, alice, PersonReach::hidden);
  store().setPersonRule(account, bob, PersonReach::visible);
  store().setPersonRule(Account("+19990000"), me, PersonReach::hidden);
  // Reach names are matched by exact case, so Hidden with a capital is unknown and hides nobody.
  sql("INSERT INTO rx_person_rule VALUES ('" + account.text() + "', 'odd', 'Hidden')");
  EXPECT_EQ(store().personRule(account, alice), PersonReach::hidden);
  EXPECT_EQ(store().personRule(account, "odd"), std::nullopt);
  EXPECT_EQ(store().hiddenPeople(account), std::set<std::string>{alice});
  store().setPersonRule(account, alice, std::nullopt);
  EXPECT_TRUE(store().hiddenPeople(account).empty());
}

TEST_F(StoreCatalogue, SettingsThatDoNotDecodeReadAsUnset) {
  EXPECT_EQ(store().privacyDefaults(), PrivacyDefaults::standard());
  PrivacyDefaults defaults;
  defaults.chatReach = Reach::readable;
  defaults.hideArchived = true;
  defaults.actions[Action::send] = ActionRule::block;
  store().setPrivacyDefaults(defaults);
  EXPECT_EQ(store().privacyDefaults(), defaults);

  store().setSetting("idleLimit", std::string("week"));
  // Settings are stored as JSON, so the text keeps its quotes in the column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rx_setting WHERE key = 'idleLimit' AND value = '\"week\"'"),
            1);
  EXPECT_EQ(store().setting<std::string>("idleLimit"), "week");
  EXPECT_EQ(store().setting<std::int64_t>("idleLimit"), std::nullopt);     // wrong shape
  EXPECT_EQ(store().setting<std::string>("chatLanguages"), std::nullopt);  // absent

  sql("UPDATE rx_setting SET value = 'not json' WHERE key = 'idleLimit'");
  EXPECT_EQ(store().setting<std::string>("idleLimit"), std::nullopt);
  // Valid JSON this time, but with a reach that does not exist: the defaults fall back to the
  // standard ones instead of failing the call.
  sql("UPDATE rx_setting SET value = '{\"chatReach\":\"everything\"}' WHERE key = 'privacy'");
  EXPECT_EQ(store().privacyDefaults(), PrivacyDefaults::standard());
  // Read at every call, whoever wrote them last.
  store().setPrivacyDefaults(defaults);
  // A copy kept from an earlier read would fail here or after the raw deletion below.
  EXPECT_EQ(store().privacyDefaults(), defaults);
  defaults.showPhoneNumbers = true;
  store().setPrivacyDefaults(defaults);
  EXPECT_EQ(store().privacyDefaults(), defaults);
  sql("DELETE FROM rx_setting WHERE key = 'privacy'");
  EXPECT_EQ(store().privacyDefaults(), PrivacyDefaults::standard());

  std::map<std::string, std::int64_t> refs{{"+15550001", 1}, {"+15550002", 2}};
  store().setSetting("accountRefs", refs);
  // The outer parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((store().setting<std::map<std::string, std::int64_t>>("accountRefs")), refs);
}

TEST_F(StoreCatalogue, AFailedSettingEncodingLeavesTheOldValue) {
  store().setSetting("x", 1.5);
  // JSON has no form for infinity, so encoding throws, and it has to do so before the old row is
  // touched.
  EXPECT_THROW(store().setSetting("x", std::numeric_limits<double>::infinity()), EncodingError);
  EXPECT_EQ(store().setting<double>("x"), 1.5);
}

TEST_F(StoreCatalogue, RefilingMovesReferencesAndKeepsTheStricterRule) {
  const std::string l1 = "1@lid", l2 = "2@lid";
  EXPECT_EQ(store().chatRef(account, l1), "c1");
  store().chatRef(account, l2);
  EXPECT_EQ(store().chatRef(account, bob), "c3");

  // The stricter of the two rules survives under the phone JID: ask wins over readable, and so
  // does hidden. Where one side has no rule, the other's is taken as it is.
  struct Case {
    std::optional<Reach> lid;
    std::optional<Reach> phone;
    std::optional<Reach> result;
  } chatCases[] = {
      {Reach::readable, Reach::ask, Reach::ask},
      {Reach::hidden, Reach::readable, Reach::hidden},
      {Reach::listed, std::nullopt, Reach::listed},
      {std::nullopt, Reach::readable, Reach::readable},
  };
  int n = 10;
  for (const auto& c : chatCases) {
    // Both names use the same number, as the second declarator runs after the first has raised n.
    // Each case gets a fresh pair, starting at 11, so no rule is left over from the case before.
    std::string lid = numbered("", ++n) + "@lid", phone = numbered("", n) + "@s.whatsapp.net";
    store().setChatRule(account, lid, c.lid);
    store().setChatRule(account, phone, c.phone);
    store().refile(account, {{lid, phone}});
    EXPECT_EQ(store().chatRule(account, phone), c.result) << n;
    EXPECT_EQ(store().chatRule(account, lid), std::nullopt) << n;
  }
  struct PersonCase {
    PersonReach lid;
    PersonReach phone;
    PersonReach result;
  } personCases[] = {
      {PersonReach::visible, PersonReach::hidden, PersonReach::hidden},
      {PersonReach::hidden, PersonReach::visible, PersonReach::hidden},
      {PersonReach::visible, PersonReach::visible, PersonReach::visible},
  };
  for (const auto& c : personCases) {
    std::string lid = numbered("", ++n) + "@lid", phone = numbered("", n) + "@s.whatsapp.net";
    store().setPersonRule(account, lid, c.lid);
    store().setPersonRule(account, phone, c.phone);
    store().refile(account, {{lid, phone}});
    EXPECT_EQ(store().personRule(account, phone), c.result) << n;
    EXPECT_EQ(store().personRule(account, lid), std::nullopt) << n;
  }

  // Only the LID has a reference: it keeps its number and names the phone
  // JID. Both have one: each keeps its own.
  store().refile(account, {{l1, alice}, {l2, bob}});
  EXPECT_EQ(store().resolveChatRef("c1"), (Store::RefTarget{account, alice}));
  EXPECT_EQ(store().resolveChatRef("c2"), (Store::RefTarget{account, l2}));
  EXPECT_EQ(store().resolveChatRef("c3"), (Store::RefTarget{account, bob}));
}

TEST_F(StoreCatalogue, RefilingMovesContactsDraftsMediaTextsAndScheduledMessages) {
  const std::string lid = "1@lid";
  store().ingest(account, {text("M1", lid, lid, 1, "x")}, "live");
  store().saveMediaText(account, lid, "M1", Store::MediaTextKind::imageText, "sign", std::nullopt,
                        std::nullopt);
  Wire::Contact contact;
  contact.jid = lid;
  contact.pushName = "Al";
  store().replaceContacts(account, {contact});
  store().setDraft(account, lid, "reply", "agent", "h1");
  store().addScheduled("s1", account, lid, {'{', '}'}, at(5), std::nullopt);

  // The result is 1 for the one pair given, not a count of the five kinds of row that move with
  // it.
  EXPECT_EQ(store().refile(account, {{lid, alice}}), 1);
  EXPECT_TRUE(store().contact(account, alice));
  EXPECT_EQ(store().draft(account, alice)->text, "reply");
  EXPECT_EQ(store().mediaText(account, alice, "M1")->text, "sign");
  // Looked up by its own id, so this shows that the chat named inside the row was rewritten.
  EXPECT_EQ(store().scheduled("s1")->chat, alice);
}

}  // namespace
}  // namespace parlorix::testing
