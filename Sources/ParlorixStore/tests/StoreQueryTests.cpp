/*
 * Checks what the store's read methods return for small, known sets of messages: folding of text,
 * search, filters and paging, the chat list, reactions, the walk over several accounts' chats and
 * the set of chats kept between reads. Most tests ingest a few messages and compare ids or whole
 * rows in order, newest first. The walk and the kept set have no fixed answers; they are compared
 * with what chats() gives at that moment. Times are small numbers, so the expected order can be
 * read off the test data.
 */
#include "StoreFixture.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace parlorix::testing {
namespace {

using StoreQuery = StoreTest;

// Keeps the order of the rows, so a comparison of ids checks sorting as well as filtering.
std::vector<std::string> ids(const std::vector<Store::MessageRow>& rows) {
  std::vector<std::string> result;
  for (const auto& row : rows)
    result.push_back(row.id);
  return result;
}

// Folding needs no open store, so this is a plain test without the fixture.
TEST(StoreFold, FoldsCaseDiacriticsAndWidthOnly) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"Crème Brûlée", "creme brulee"},
      {"ÉCOLE", "ecole"},
      {"ＡＢＣ", "abc"},
      {"ｶﾀｶﾅ", "カタカナ"},      // half-width katakana become ordinary ones
      {"カタカナ", "カタカナ"},  // and ordinary katakana stay as they are
      {"１２３　ｘ", "123 x"},   // full-width digits and space
      {"50% off, a_b\\c!", "50% off, a_b\\c!"},
      {"Straße İstanbul", "strasse istanbul"},
      {"Ωμέγα", "ωμεγα"},
      {"한국어", "한국어"},
      {"Zoë ✨ ＯＫ 👍🏽", "zoe ✨ ok 👍🏽"},  // runs around wide forms and marks
      {"Cafe\u0301 ｱ", "cafe ア"},                          // a combining mark after plain letters
  };
  for (const auto& c : cases)
    EXPECT_EQ(Store::fold(std::string(c.text)), c.folded) << c.text;
  EXPECT_EQ(Store::fold(std::nullopt), std::nullopt);
  // An empty text folds to none, the same as a missing one.
  EXPECT_EQ(Store::fold(std::string()), std::nullopt);
}

// In an SQL LIKE pattern % and _ are wildcards: "50%" would also match "500 off", and "a_b" would
// match "axb". Each pair of messages holds one text that must match and one that matches only if
// the sign is not taken literally.
TEST_F(StoreQuery, TextSearchIsLiteralAndFoldedAndReachesMediaTexts) {
  std::vector<Wire::Message> batch = {
      text("P1", alice, alice, 1, "50% off"),  text("P2", alice, alice, 2, "500 off"),
      text("U1", alice, alice, 3, "a_b"),      text("U2", alice, alice, 4, "axb"),
      text("B1", alice, alice, 5, "C:\\temp"), text("B2", alice, alice, 6, "C:temp"),
      text("E1", alice, alice, 7, "L'École"),
  };
  // The message's own text is empty, so a search can reach it only through the transcript saved
  // after it was stored.
  auto voice = text("V1", bob, bob, 8, "");
  voice.kind = "voice";
  voice.media = Wire::Message::Media{};
  batch.push_back(voice);
  store().ingest(account, batch, "live");
  store().saveMediaText(account, bob, "V1", Store::MediaTextKind::transcript, "à l'école demain",
                        std::nullopt, std::nullopt);

  // V1 comes before E1 because its time, 8, is later than 7. Both spellings of the word give the
  // same rows, since case and accent do not count.
  struct Case {
    const char* search;
    std::vector<std::string> found;
  } cases[] = {
      {"50%", {"P1"}},         {"a_b", {"U1"}},         {"\\", {"B1"}},
      {"ecole", {"V1", "E1"}}, {"ÉCOLE", {"V1", "E1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(store().messages(account, {.text = c.search})), c.found) << c.search;
  }
  // An empty search filters nothing: all 8 messages come back, including those without a match for
  // any word above.
  EXPECT_EQ(store().messages(account, {.text = ""}).size(), batch.size());
}

TEST_F(StoreQuery, ATextFoundThroughAnyOfItsTrigramsLookupsIsFoundAlike) {
  // "theory" is looked up by "ory" first (its letters the rarest), which
  // the 300 "story" texts hold too: too many, so the cover ("the", "ory")
  // leads; "the story" holds both and is turned down by the text. The
  // spoken "theory" is found by its transcript alone. Queued texts and
  // indexed ones must give the same rows.
  std::vector<Wire::Message> batch;
  // Times 0 to 299 put these before the other messages, so the texts that should be found are all
  // newer.
  for (int i = 0; i < 300; ++i)
    batch.push_back(text("S" + std::to_string(i), alice, alice, i, "a story"));
  batch.push_back(text("T1", alice, alice, 400, "theory"));
  batch.push_back(text("T2", bob, bob, 401, "A THEORY of it"));
  batch.push_back(text("T3", bob, bob, 402, "the story"));
  auto voice = text("V1", bob, bob, 403, "");
  voice.kind = "voice";
  voice.media = Wire::Message::Media{};
  batch.push_back(voice);
  store().ingest(account, batch, "live");
  store().saveMediaText(account, bob, "V1", Store::MediaTextKind::transcript, "my theory",
                        std::nullopt, std::nullopt);

  // The limit must count rows whose text really matches. "the story" at 402 lies between V1 at 403
  // and T2 at 401, yet a limit of 2 gives V1 and T2, and an offset of 1 skips V1 alone. Each query
  // here sets a text, which the failure message reads without checking.
  struct Case {
    Store::MessageQuery query;
    std::vector<std::string> found;
  } cases[] = {
      {{.text = "theory"}, {"V1", "T2", "T1"}},
      {{.text = "Theory", .limit = 2}, {"V1", "T2"}},
      {{.text = "theory", .limit = 2, .offset = 1}, {"T2", "T1"}},
      {{.chat = bob, .text = "theory"}, {"V1", "T2"}},
      {{.text = "the story"}, {"T3"}},
  };
  // The queued round has to come first, because indexing the texts is not undone within the test.
  for (bool indexed : {false, true}) {
    if (indexed) {
      // Repeats until the call reports that nothing is left to do; the work is in the condition
      // and the body stays empty.
      while (store().indexQueuedTexts(4096)) {
      }
    }
    for (const auto& c : cases) {
      EXPECT_EQ(ids(store().messages(account, c.query)), c.found)
          << *c.query.text << (indexed ? ", indexed" : ", queued");
    }
  }
}

TEST_F(StoreQuery, FiltersCombineAndPage) {
  // The sender is set to bob while the raw address stays the LID, so this message must be found
  // under either one.
  auto fromLid = text("M4", group, "9@lid", 40, "lid sender");
  fromLid.rawSender = "9@lid";
  fromLid.sender = bob;
  store().ingest(account,
                 {text("M1", alice, alice, 10, "a"), text("M2", alice, me, 20, "b", true),
                  text("M3", bob, bob, 30, "c"), fromLid},
                 "live");
  // A message from the history is not counted as unread, so with unreadOnly alice's chat gives M1
  // alone: M2 is an own message and H1 is history.
  store().ingest(account, {text("H1", alice, alice, 5, "old")}, "history");

  // An empty list means different things: no chats gives no rows, while no kinds leaves the kinds
  // unfiltered. At the boundary of 20, M2 belongs to "since" and not to "before". With limit 2 and
  // offset 1, M4 is skipped and M3 and M2 are returned.
  struct Case {
    const char* what;
    Store::MessageQuery query;
    std::vector<std::string> found;
  } cases[] = {
      {"everything", {}, {"M4", "M3", "M2", "M1", "H1"}},
      {"one chat", {.chat = alice}, {"M2", "M1", "H1"}},
      {"chat list", {.chats = std::vector<std::string>{bob, group}}, {"M4", "M3"}},
      {"empty chat list", {.chats = std::vector<std::string>{}}, {}},
      {"empty kinds filter nothing",
       {.kinds = std::vector<MessageKind>{}},
       {"M4", "M3", "M2", "M1", "H1"}},
      {"kinds", {.kinds = std::vector<MessageKind>{MessageKind::voice}}, {}},
      {"sender by raw address", {.sender = "9@lid"}, {"M4"}},
      {"sender", {.sender = bob}, {"M4", "M3"}},
      {"from me", {.fromMe = true}, {"M2"}},
      {"not from me", {.chat = alice, .fromMe = false}, {"M1", "H1"}},
      {"unread only", {.chat = alice, .unreadOnly = true}, {"M1"}},
      {"since is inclusive", {.since = at(20)}, {"M4", "M3", "M2"}},
      {"before is exclusive", {.before = at(20)}, {"M1", "H1"}},
      {"page", {.limit = 2, .offset = 1}, {"M3", "M2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(store().messages(account, c.query)), c.found) << c.what;
  }
  // Another account sees none of these messages, even with no filter set.
  EXPECT_TRUE(store().messages(Account("+19990000"), {}).empty());
}

// Covers a tie inside one batch and a tie with a later batch; in both, the message stored last
// comes first.
TEST_F(StoreQuery, EqualTimesComeInReverseInsertionOrder) {
  store().ingest(account,
                 {text("first", alice, alice, 10, "a"), text("second", alice, alice, 10, "b")},
                 "live");
  store().ingest(account, {text("third", alice, alice, 10, "c")}, "live");
  EXPECT_EQ(ids(store().messages(account, {.chat = alice})),
            (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(StoreQuery, ChatListShowsCountsAndTheNewestMessage) {
  auto named = text("A1", alice, alice, 10, "hi");
  named.pushName = "Ali";
  store().ingest(
      account,
      {named, text("A2", alice, alice, 20, "there"), text("A3", alice, me, 30, "ok", true)},
      "live");
  store().ingest(account, {text("B1", bob, bob, 40, "gone")}, "history");
  store().ingest(account, {change("revoke", "B1", bob, bob, 41)}, "live");
  // Stored without any message, so the group has no time and stands last in the list.
  store().upsertChats(account, {Wire::Chat{group, "Team", true, std::nullopt, std::nullopt}});

  auto chats = store().chats(account);
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(chats[0].jid, bob);
  // A revoked newest message still gives the chat its place and its kind, but its text is no
  // longer shown.
  EXPECT_TRUE(chats[0].lastDeleted);
  EXPECT_EQ(chats[0].lastText, std::nullopt);
  EXPECT_EQ(chats[0].lastKind, MessageKind::text);

  // The whole row is compared, so fields not set here must have their default values. The unread
  // count is 2 for A1 and A2, as the own message A3 does not count. The push name comes from A1,
  // though A3 is the newest message.
  Store::ChatRow expected;
  expected.jid = alice;
  expected.lastMessageAt = 30;
  expected.unreadCount = 2;
  expected.lastKind = MessageKind::text;
  expected.lastText = "ok";
  expected.lastFromMe = true;
  expected.pushName = "Ali";
  EXPECT_EQ(chats[1], expected);

  Store::ChatRow team;
  team.jid = group;
  team.name = "Team";
  team.isGroup = true;
  EXPECT_EQ(chats[2], team);
  EXPECT_EQ(store().chat(account, group), team);

  EXPECT_EQ(store().chat(account, "nobody@s.whatsapp.net"), std::nullopt);
  EXPECT_FALSE(store().chatExists(account, "nobody@s.whatsapp.net"));
  EXPECT_TRUE(store().chatExists(account, group));
  EXPECT_FALSE(store().chatExists(Account("+19990000"), group));
}

TEST_F(StoreQuery, MessageAndReactionsLookups) {
  store().ingest(account, {text("M1", alice, alice, 10, "a"), text("M2", alice, alice, 11, "b")},
                 "live");
  // The later reaction is listed first here, yet the result below has alice's at 20 before bob's
  // at 30. The one for M9 belongs to bob's chat, where no such message is stored.
  store().ingest(account,
                 {change("reaction", "M1", alice, bob, 30, "👍"),
                  change("reaction", "M1", alice, alice, 20, "❤️"),
                  change("reaction", "M9", bob, bob, 20, "x")},
                 "live");
  EXPECT_EQ(store().message(account, alice, "M1")->text, "a");
  // An id is looked up within its chat, so M1 is not found under bob.
  EXPECT_EQ(store().message(account, bob, "M1"), std::nullopt);
  auto reactions = store().reactions(account, alice, {"M1", "M2", "M9"});
  // M2 has no reactions and gets no entry, rather than an empty list. The size is checked before
  // the lookup below, because operator[] on a map would add a missing key.
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(reactions["M1"],
            (std::vector<Store::ReactionRow>{{"M1", alice, "❤️"}, {"M1", bob, "👍"}}));
  EXPECT_TRUE(store().reactions(account, alice, {}).empty());
}

// The chat list's walk against a stable sort of each account's chats by
// time, never-active chats standing at time 0: before chats of earlier
// times, after those of time 0, equal times by account.
TEST_F(StoreQuery, TheChatWalkOrdersAsAStableSortByTimeAndStopsWhenAsked) {
  const Account other{"+15550009"};
  const std::string carol = "15550004@s.whatsapp.net";
  store().upsertChats(account, {Wire::Chat{"15550090@s.whatsapp.net"}});
  store().upsertChats(other, {Wire::Chat{"15550091@s.whatsapp.net"}});
  store().ingest(account,
                 {text("a1", alice, alice, 200, "hi"), text("b1", bob, bob, -5, "long ago"),
                  text("c1", carol, carol, 0, "at the epoch"), text("g1", group, alice, 300, "x")},
                 "live");
  store().ingest(other, {text("o1", alice, alice, 200, "hi"), text("o2", bob, bob, 0, "zero")},
                 "live");
  const std::vector<Account> accounts = {account, other};
  using Listed = std::tuple<std::size_t, std::string, double>;
  std::vector<Listed> expected;
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    // A chat without a time counts as 0 here, so it stands above a chat whose time is negative.
    for (const auto& row : store().chats(accounts[a]))
      expected.emplace_back(a, row.jid, row.lastMessageAt.value_or(0));
  }
  // The strict comparison leaves equal times in the order they were added, by account. This gives
  // the group at 300, alice at 200 in the first account and then in the second, four chats at 0
  // (two of the first account, then two of the second), and bob at -5 last.
  std::stable_sort(expected.begin(), expected.end(), [](const Listed& x, const Listed& y) {
    return std::get<2>(x) > std::get<2>(y);
  });
  std::vector<Listed> walked;
  // The callback returns true to go on. The JID arrives as a view, so it is copied into the list
  // that outlives the call.
  store().walkChats(accounts, [&](std::size_t a, std::string_view jid, bool, double time) {
    walked.emplace_back(a, std::string(jid), time);
    return true;
  });
  EXPECT_EQ(walked, expected);
  // Stopped after the third chat: the first three.
  walked.clear();
  store().walkChats(accounts, [&](std::size_t a, std::string_view jid, bool, double time) {
    walked.emplace_back(a, std::string(jid), time);
    // The chat is added before the count is tested, so the third one is still in the list when the
    // walk is told to stop.
    return walked.size() < 3;
  });
  EXPECT_EQ(walked, std::vector<Listed>(expected.begin(), expected.begin() + 3));
}

// The chats kept between reads against the rows read afresh after each way a
// chat may be added, removed or (un)archived; a new message in a stored chat
// keeps them.
TEST_F(StoreQuery, TheKeptChatsAreReadAgainOnlyWhenAChatIsAddedRemovedOrArchived) {
  const std::string lid = "99887766@lid";
  // The reference: JIDs and archive marks taken from the chat list, without their order.
  auto plain = [&] {
    std::set<std::pair<std::string, bool>> rows;
    for (const auto& row : store().chats(account))
      rows.emplace(row.jid, row.archived);
    return rows;
  };
  auto kept = [&] {
    auto set = store().chatSet(account);
    std::set<std::pair<std::string, bool>> rows;
    for (const auto& chat : set->chats)
      rows.emplace(std::string(set->jid(chat)), chat.archived);
    // A std::set drops duplicates silently, so the sizes are compared to show that the kept chats
    // hold no chat twice.
    EXPECT_EQ(rows.size(), set->chats.size());
    return rows;
  };
  store().ingest(account, {text("a1", alice, alice, 100, "hi"), text("l1", lid, lid, 110, "x")},
                 "live");
  auto archiveAlice = [&] {
    Wire::Chat chat;
    chat.jid = alice;
    chat.archived = true;
    store().upsertChats(account, {chat});
  };
  // keeps says whether the chats read before the change must still be the ones handed out after
  // it.
  struct Step {
    const char* what;
    std::function<void()> change;
    bool keeps;
  };
  // The steps run in order on one store and build on each other. Alice is archived, marked again
  // with no effect, then unarchived through the other connection, so that write is a real change
  // which the store did not make itself. The refile needs the LID chat stored above.
  for (const auto& step : std::vector<Step>{
           {"first read", [] {}, true},
           {"a message in a stored chat",
            [&] { store().ingest(account, {text("a2", alice, alice, 120, "again")}, "live"); },
            true},
           {"a chat archived", archiveAlice, false},
           {"the same archive mark again", archiveAlice, true},
           {"another connection's write",
            [&] { sql("UPDATE wa_chat SET archived = 0 WHERE jid = '" + alice + "'"); }, false},
           {"a new chat",
            [&] { store().ingest(account, {text("b1", bob, bob, 130, "new")}, "live"); }, false},
           {"a LID refiled",
            [&] {
              store().refile(account, {{lid, "15550004@s.whatsapp.net"}});
            },
            false},
           {"the account deleted", [&] { store().deleteAccount(account); }, false},
       }) {
    // Read before the change and held through it, so there is an earlier set to compare with.
    auto before = store().chatSet(account);
    step.change();
    // Two separate demands: the contents must match a fresh read, and the set must be the same one
    // exactly when the step keeps it. Reading again without need would pass the first check but
    // fail the second.
    EXPECT_EQ(kept(), plain()) << step.what;
    EXPECT_EQ(store().chatSet(account) == before, step.keeps) << step.what;
  }
  // The deletion was the last step, so an existing but empty set is left.
  EXPECT_TRUE(store().chatSet(account)->chats.empty());
}

}  // namespace
}  // namespace parlorix::testing
