/*
 * Checks that a page of one chat, read by chatPage, holds the same rows in the same order as the
 * general messages query gives for that chat. The messages query serves as the reference: its rows
 * are turned into views and compared whole, so a column that the two reads fill differently fails
 * the test. A shared fixture stores a group chat with varied rows, and a new one is built for each
 * test. Other tests cover a page's life after later writes, the single chat row, and sender names
 * after refiles.
 */
#include "StoreFixture.hpp"

#include <string>
#include <utility>
#include <vector>

namespace parlorix::testing {
namespace {

using StorePage = StoreTest;

// Callers keep the rows in a named variable until the comparison is done, so the views are never
// compared after their rows are gone.
std::vector<Store::MessageView> viewsOf(const std::vector<Store::MessageRow>& rows) {
  std::vector<Store::MessageView> views;
  for (const auto& row : rows)
    views.push_back(row.view());
  return views;
}

// A chat whose rows use every column a page shows, with another chat's
// rows between them in time and a text longer than the page's first block
// of memory.
class StorePageOfAGroup : public StorePage {
 protected:
  // Everything is stored in the constructor, so the base fixture must already have an open store
  // when this runs.
  StorePageOfAGroup() {
    std::vector<Wire::Message> batch;
    auto fromLid = text("G1", group, bob, 10, "from a lid");
    fromLid.rawSender = "9@lid";
    fromLid.pushName = "Bob";
    batch.push_back(fromLid);
    batch.push_back(text("A1", alice, alice, 11, "elsewhere"));
    auto photo = text("G2", group, alice, 12, "");
    // The text is taken away altogether, so the row has no text rather than an empty one.
    photo.text.reset();
    photo.kind = "image";
    photo.media = Wire::Message::Media{.mimeType = "image/jpeg",
                                       .fileName = "beach.jpg",
                                       .fileSize = 123456,
                                       .width = 800,
                                       .height = 600,
                                       .raw = Bytes{1, 2, 3}};
    batch.push_back(photo);
    auto voice = text("G3", group, bob, 13, "");
    voice.text.reset();
    voice.kind = "voice";
    voice.media = Wire::Message::Media{.mimeType = "audio/ogg", .seconds = 7};
    batch.push_back(voice);
    auto reply = text("G4", group, me, 14, "mine, a reply", true);
    reply.quotedId = "G1";
    batch.push_back(reply);
    // 20,005 characters, at the same time as G6, so the order of the two rests on which was stored
    // later.
    batch.push_back(text("G5", group, alice, 15, std::string(20'000, 'x') + " long"));
    batch.push_back(text("G6", group, alice, 15, "same time, stored later"));
    batch.push_back(text("G7", group, bob, 16, "to be edited"));
    batch.push_back(text("G8", group, bob, 17, "to be deleted"));
    batch.push_back(text("A2", alice, alice, 18, "elsewhere again"));
    store().ingest(account, batch, "live");
    // Stored after the live batch though its time is the earliest, so storing order and time order
    // differ in this chat.
    store().ingest(account, {text("G0", group, alice, 5, "from the history")}, "history");
    store().ingest(account,
                   {change("edit", "G7", group, bob, 20, std::string("edited")),
                    change("revoke", "G8", group, bob, 21)},
                   "live");
    // Leaves one received message marked read among the unread ones.
    store().markRead(account, group, {"G3"});
  }
};

// Pages run newest first. For "between", times 12 up to but not including 16 hold G6, G5, G4, G3,
// G2; offset 1 and limit 2 leave G5 and G4.
TEST_F(StorePageOfAGroup, GivesWhatTheMessagesQueryGivesForOneChat) {
  struct Case {
    const char* what;
    Store::PageQuery page;
    std::string chat = group;
  } cases[] = {
      {"the newest of a chat", {}},
      {"a page after an offset", {.limit = 3, .offset = 2}},
      {"fewer than asked", {.limit = 100}},
      {"no limit", {.limit = -1}},
      {"no limit after an offset", {.limit = -1, .offset = 4}},
      {"none asked", {.limit = 0}},
      {"past the last", {.limit = 5, .offset = 50}},
      {"since is inclusive", {.since = at(15)}},
      {"before is exclusive", {.before = at(15)}},
      {"between", {.since = at(12), .before = at(16), .limit = 2, .offset = 1}},
      {"another chat", {}, alice},
      {"a chat not stored", {}, bob},
  };
  for (const auto& c : cases) {
    // The limit is taken from the page query even where a case leaves it out, so both reads ask
    // for the same number of rows.
    const auto expected = store().messages(account, {.chat = c.chat,
                                                     .since = c.page.since,
                                                     .before = c.page.before,
                                                     .limit = c.page.limit,
                                                     .offset = c.page.offset});
    const auto page = store().chatPage(account, c.chat, c.page);
    EXPECT_EQ(page.rows(), viewsOf(expected)) << c.what;
  }
  EXPECT_TRUE(store().chatPage(Account("+19990000"), group, {}).rows().empty());
}

TEST_F(StorePageOfAGroup, ItsTextsOutliveTheReadAndMovesAndLaterWrites) {
  auto page = store().chatPage(account, group, {.limit = -1});
  // Read before the writes below, so the moved page must still show the long G5 and no G9.
  const auto expected = store().messages(account, {.chat = group, .limit = -1});
  // Moved as a tool's result moves, then the rows it read changed.
  auto moved = std::move(page);
  store().ingest(account, {change("edit", "G5", group, alice, 30, std::string("short now"))},
                 "live");
  store().ingest(account, {text("G9", group, alice, 31, "newer")}, "live");
  EXPECT_EQ(moved.rows(), viewsOf(expected));
  moved.truncate(2);
  ASSERT_EQ(moved.rows().size(), 2u);
  // G8 at 17 comes first and G7 at 16 second: the edit at 20 did not move G7 in time.
  EXPECT_EQ(moved.rows()[1].id, "G7");
}

TEST_F(StorePageOfAGroup, TheChatAloneIsTheChatListsRowWithoutCountsOrNewestMessage) {
  for (const auto& jid : {group, alice}) {
    auto expected = store().chat(account, jid);
    ASSERT_TRUE(expected) << jid;
    // Without a newest message and unread ones, clearing these fields would change nothing and the
    // comparison would prove less.
    ASSERT_TRUE(expected->lastKind && expected->unreadCount > 0) << jid;
    expected->unreadCount = 0;
    expected->lastKind.reset();
    expected->lastText.reset();
    expected->lastDeleted = false;
    expected->lastFromMe = false;
    EXPECT_EQ(store().chatAlone(account, jid), expected) << jid;
  }
  EXPECT_EQ(store().chatAlone(account, bob), std::nullopt);
  EXPECT_EQ(store().chatAlone(Account("+19990000"), group), std::nullopt);
}

// The senders' JIDs are kept by number between pages: each change that
// gives a row another sender shows at the next page.
TEST_F(StorePage, NamesEachSenderAsTheStoreNowDoesAfterRefilesAndAnAccountLinkedAgain) {
  auto matches = [&](const char* after) {
    const auto expected = store().messages(account, {.chat = group, .limit = -1});
    EXPECT_EQ(store().chatPage(account, group, {.limit = -1}).rows(), viewsOf(expected)) << after;
    return expected;
  };
  store().ingest(account,
                 {text("L1", group, "77@lid", 1, "from a lid"), text("L2", group, alice, 2, "hi")},
                 "live");
  matches("the first page");
  store().refile(account, {{"77@lid", bob}});
  const auto refiled = matches("a refile");
  ASSERT_FALSE(refiled.empty());
  // The last row is the oldest, L1, whose sender was the LID.
  EXPECT_EQ(refiled.back().sender, bob);
  store().deleteAccount(account);
  matches("the account deleted");
  // A sender's name kept from before the deletion would show up here as a difference from the
  // messages query.
  store().ingest(account, {text("L3", group, "88@lid", 3, "linked again")}, "live");
  matches("linked again");
  // A second store on the file keeps its own.
  reopen();
  matches("reopened");
}

}  // namespace
}  // namespace parlorix::testing
