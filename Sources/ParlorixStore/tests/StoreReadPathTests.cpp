// The tuned read paths against the statements they replaced, on a filled
// store: the same rows in the same order for every kind of query, and a
// file of an earlier build that opens, gains the indexes and answers the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/corpus/HeavyUser.hpp"
#include "ParlorixStore/corpus/Reference.hpp"
#include "StoreFixture.hpp"

namespace parlorix::testing {
namespace {

namespace reference = corpus::reference;
using corpus::HeavyUser;

corpus::Shape smallShape() {
  corpus::Shape shape;
  shape.messages = 4'000;
  shape.chatsPerAccount = 60;
  shape.peoplePerAccount = 120;
  shape.batchSize = 97;
  return shape;
}

const Account& firstAccount() {
  return HeavyUser::accounts()[0];
}

class ReadPaths : public ::testing::Test {
 protected:
  ReadPaths() : user_(smallShape()) {
    path_ = (folder_.path() / "parlorix.db").string();
    open();
    user_.fill(*store_);
  }
  void open() {
    raw_.reset();
    store_.reset();
    store_ = std::make_unique<Store>(path_, Store::Clock{}, Store::TextIndexing::manual);
    raw_ = std::make_unique<Connection>(path_, true);
  }

  // Every kind of message query on the filled store: texts that are rare,
  // common, shorter than a trigram, with LIKE's and FTS's own characters,
  // in every scope and with the other filters.
  std::vector<Store::MessageQuery> queries() const {
    std::vector<std::optional<std::string>> texts = {
        std::nullopt, corpus::rareWord, corpus::commonWord, "CAFÉ", "ecole", "50%", "a_b",
        "back\\slash", "ab", "ＡＢＣ", "grüße", "zzqqxx", " the ", "\"then\"", "* OR ^ NEAR(",
        "meeting tomorrow", "✨", "é",
        // Too long to be looked up.
        std::string(300, 'x'), "the " + std::string(297, 'e')};
    std::vector<std::string> all;
    for (const auto& chat : store_->chats(firstAccount()))
      all.push_back(chat.jid);
    std::vector<Store::MessageQuery> list;
    for (const auto& text : texts) {
      for (int scope = 0; scope < 4; ++scope) {
        Store::MessageQuery q;
        q.text = text;
        q.limit = 60;
        if (scope == 1) q.chats = all;
        if (scope == 2) q.chat = user_.bigGroup();
        if (scope == 3) q.chats = std::vector<std::string>(all.begin() + 1, all.begin() + 9);
        list.push_back(q);
        auto paged = q;
        paged.limit = 7;
        paged.offset = 11;
        list.push_back(paged);
        auto mine = q;
        mine.fromMe = true;
        list.push_back(mine);
        auto unread = q;
        unread.unreadOnly = true;
        list.push_back(unread);
        auto media = q;
        media.kinds = std::vector<MessageKind>{MessageKind::image, MessageKind::voice};
        list.push_back(media);
        auto window = q;
        window.since = at(1'600'000'000 + 20'000);
        window.before = at(1'600'000'000 + 80'000);
        list.push_back(window);
        auto from = q;
        from.sender = HeavyUser::person(0, 3 + scope);
        list.push_back(from);
      }
    }
    return list;
  }

  // Rows of another account without text, enough to push the first
  // account's rows out of the newest rows a search of 50 reads first.
  void fillAnotherAccount() {
    Connection db(path_, false);
    db.execute(numberChat("+19990000", "1@s.whatsapp.net") +
               numberSender("+19990000", "1@s.whatsapp.net") +
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 101000) "
               "INSERT INTO wa_message (accountKey, chatKey, id, senderKey, fromMe, timestamp, "
               "kind) SELECT " +
               accountKeyValue("+19990000") + ", " + chatKeyValue("+19990000", "1@s.whatsapp.net") +
               ", 'F' || i, " + senderKeyValue("+19990000", "1@s.whatsapp.net") +
               ", 1, i, 'text' FROM n");
  }

  TempFolder folder_;
  HeavyUser user_;
  std::string path_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Connection> raw_;
};

// Once the queue is worked off, the trigram index holds exactly the
// trigrams of each stored text's fold, row by row: the same terms and rows
// as an index made afresh from the texts.
void expectIndexHoldsTheStoredTexts(const std::string& path) {
  Connection db(path, false);
  db.execute(
      "CREATE VIRTUAL TABLE temp.afresh USING fts5(text, content = '', detail = none, "
      "columnsize = 0, tokenize = 'trigram');"
      "INSERT INTO temp.afresh (rowid, text) SELECT rowid, parlorix_fold(text) FROM wa_message "
      "WHERE parlorix_fold(text) IS NOT NULL;"
      "CREATE VIRTUAL TABLE temp.kept USING fts5vocab(main, wa_message_trigrams, instance);"
      "CREATE VIRTUAL TABLE temp.made USING fts5vocab(temp, afresh, instance);");
  auto count = [&](const char* sql) {
    auto select = db.prepare(sql);
    return select.step() ? select.int64(0) : -1;
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message_trigrams_queue"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM kept"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT term, doc FROM kept EXCEPT "
                  "SELECT term, doc FROM made)"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT term, doc FROM made EXCEPT "
                  "SELECT term, doc FROM kept)"),
            0);
  db.execute(
      "INSERT INTO wa_message_trigrams (wa_message_trigrams, rank) VALUES ('integrity-check', 1)");
}

std::string describe(const Store::MessageQuery& q) {
  std::string text = "text=" + q.text.value_or("<none>");
  text += q.chat ? " chat" : "";
  text += q.chats ? " chats:" + std::to_string(q.chats->size()) : "";
  text += q.sender ? " sender" : "";
  text += q.fromMe ? " fromMe" : "";
  text += q.kinds ? " kinds" : "";
  text += q.unreadOnly ? " unread" : "";
  text += q.since ? " window" : "";
  text += " limit=" + std::to_string(q.limit) + " offset=" + std::to_string(q.offset);
  return text;
}

TEST_F(ReadPaths, MessageQueriesGiveTheReferenceRowsInTheReferenceOrder) {
  // Nothing indexed yet, half of it, and all of it: how far the indexer has
  // come never changes a result.
  for (int step = 0; step < 3; ++step) {
    if (step == 1) store_->indexQueuedTexts(store_->queuedTexts(1'000'000) / 2);
    if (step == 2) {
      while (store_->indexQueuedTexts()) {
      }
      ASSERT_EQ(store_->queuedTexts(1), 0);
    }
    // Chats decided as the store meets them: two in three, each by its JID
    // and its archive mark, against the same chats listed.
    std::map<std::string, bool> archived;
    std::vector<std::string> keptChats;
    for (const auto& chat : store_->chats(firstAccount())) {
      archived[chat.jid] = chat.archived;
      if (archived.size() % 3 != 0) keptChats.push_back(chat.jid);
    }
    std::map<std::string, int> asked;
    Store::SearchedChat searched = [&](const std::string& jid, bool isArchived) {
      ++asked[jid];
      return archived.at(jid) == isArchived &&
             std::find(keptChats.begin(), keptChats.end(), jid) != keptChats.end();
    };
    std::size_t nonEmpty = 0;
    for (const auto& q : queries()) {
      auto expected = reference::messages(*raw_, firstAccount(), q);
      auto got = store_->messages(firstAccount(), q);
      nonEmpty += expected.empty() ? 0 : 1;
      ASSERT_EQ(got.size(), expected.size()) << describe(q) << " step " << step;
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == expected[i]) << describe(q) << " step " << step << " row " << i;
      // The other filters are conditions of the same statement either way.
      if (step == 1 || q.chats || q.fromMe || q.unreadOnly || q.kinds || q.sender) continue;
      auto listed = q;
      listed.chats = keptChats;
      expected = reference::messages(*raw_, firstAccount(), listed);
      asked.clear();
      got = store_->messages(firstAccount(), q, searched);
      ASSERT_EQ(got.size(), expected.size()) << describe(q) << " decided, step " << step;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i] == expected[i])
            << describe(q) << " decided, step " << step << " row " << i;
      }
      for (const auto& [jid, times] : asked)
        ASSERT_EQ(times, 1) << jid;
      // Decided by the JID alone, as a caller that knows the chats decides.
      asked.clear();
      got = store_->messages(
          firstAccount(), q, Store::SearchedKnownChat([&](const std::string& jid) {
            ++asked[jid];
            return std::find(keptChats.begin(), keptChats.end(), jid) != keptChats.end();
          }));
      ASSERT_EQ(got.size(), expected.size()) << describe(q) << " known, step " << step;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i] == expected[i])
            << describe(q) << " known, step " << step << " row " << i;
      }
      for (const auto& [jid, times] : asked)
        ASSERT_EQ(times, 1) << jid;
    }
    // The corpus must make the comparison mean something.
    EXPECT_GT(nonEmpty, 200u);
  }
}

// A walk newest first reads only the candidates among the newest stored
// rows and decides older rows by their text: with rows on both sides of
// that window, and rows of either side among the newest by time, the rows
// found are the reference ones.
TEST_F(ReadPaths, TextFoundOnBothSidesOfTheNewestRowsWindowIsTheReferenceRows) {
  // Another account's rows without text push the first account's stored
  // rows out of the window of a search that wants 50.
  fillAnotherAccount();
  // Then rows of the first account inside the window, older and newer by
  // time than those outside it.
  std::vector<Wire::Message> later;
  for (int i = 0; i < 200; ++i) {
    later.push_back(text(numbered("W", i), user_.bigGroup(), HeavyUser::person(0, 3),
                         1'600'000'000 + (i % 2 == 0 ? -i : 200'000 + i),
                         i % 3 == 0 ? "see you there" : "the other one"));
  }
  store_->ingest(firstAccount(), later, "history");
  while (store_->indexQueuedTexts(4096)) {
  }
  for (const char* word : {"see you", corpus::commonWord, corpus::rareWord, "other one", "CAFÉ"}) {
    for (bool oneChat : {false, true}) {
      Store::MessageQuery q;
      q.text = std::string(word);
      q.limit = 50;
      if (oneChat) q.chat = user_.bigGroup();
      auto expected = reference::messages(*raw_, firstAccount(), q);
      EXPECT_FALSE(expected.empty()) << word;
      EXPECT_TRUE(store_->messages(firstAccount(), q) == expected) << word << " " << oneChat;
      EXPECT_TRUE(store_->messages(firstAccount(), q,
                                   [](const std::string&, bool) { return true; }) == expected)
          << word << " " << oneChat << " decided";
    }
  }
}

// A walk decides the first rows it meets by their text, then reads only
// candidates among the newest stored rows, then decides older rows by their
// text again. Texts found only in the media text of their message, of
// either account, in each of those parts, and in a chat named, listed
// alone, listed with another or decided, a page or every row: the rows
// found are the reference ones.
TEST_F(ReadPaths, MediaTextsFoundInEveryPartOfTheWalkAreTheReferenceRows) {
  const auto& second = HeavyUser::accounts()[1];
  const auto big = user_.bigGroup();
  const auto otherChat = HeavyUser::person(0, 7);
  auto photo = [](std::string id, std::string chat, std::int64_t timestamp) {
    auto m = text(std::move(id), chat, chat, timestamp, "a photo");
    m.kind = "image";
    m.media = Wire::Message::Media{};
    m.media->mimeType = "image/jpeg";
    return m;
  };
  // Photos read as `reading`, every other one in the big group, in rows
  // stored now at times from `from` on.
  auto photos = [&](const Account& account, const char* prefix, std::int64_t from,
                    const std::string& chat, const char* reading) {
    std::vector<Wire::Message> batch;
    for (int i = 0; i < 10; ++i)
      batch.push_back(photo(numbered(prefix, i), i % 2 == 0 ? big : chat, from + i));
    store_->ingest(account, batch, "history");
    for (const auto& m : batch) {
      store_->saveMediaText(account, m.chat, m.id, Store::MediaTextKind::imageText,
                            std::string(reading), std::nullopt, std::nullopt);
    }
  };
  // Older than the window by row, newer than the corpus by time.
  photos(firstAccount(), "B", 1'600'200'000, otherChat, "See you at the lake");
  photos(second, "S", 1'600'200'000, HeavyUser::person(1, 3), "see you at the lake");
  fillAnotherAccount();
  // Inside the window and older than the newest rows, and the newest rows,
  // which hold the texts too rarely to fill a page.
  photos(firstAccount(), "L", 1'600'300'000, otherChat, "see you at the lake");
  photos(second, "T", 1'600'300'000, HeavyUser::person(1, 3), "See you at the lake");
  std::vector<Wire::Message> newest;
  for (int i = 0; i < 400; ++i) {
    newest.push_back(text(numbered("N", i), i % 2 == 0 ? big : otherChat, otherChat,
                          1'600'400'000 + i, i % 50 == 0 ? "see you then" : "nothing new"));
  }
  store_->ingest(firstAccount(), newest, "history");
  photos(firstAccount(), "P", 1'600'500'000, otherChat, "see you at the lake");

  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed) {
      while (store_->indexQueuedTexts(4096)) {
      }
    }
    for (const char* word : {"see you", "lake", corpus::commonWord}) {
      for (int scope = 0; scope < 5; ++scope) {
        for (const auto& account : {firstAccount(), second}) {
          Store::MessageQuery q;
          q.text = std::string(word);
          q.limit = 50;
          if (scope == 1) q.chat = big;
          if (scope == 2) q.chats = std::vector<std::string>{big};
          if (scope == 3) q.chats = std::vector<std::string>{big, otherChat};
          if (scope == 4) q.limit = -1;
          auto context = std::string(word) + " scope " + std::to_string(scope) + " " +
                         account.text() + (indexed ? " indexed" : " queued");
          auto expected = reference::messages(*raw_, account, q);
          ASSERT_FALSE(expected.empty()) << context;
          EXPECT_TRUE(store_->messages(account, q) == expected) << context;
          if (scope != 0) continue;
          EXPECT_TRUE(store_->messages(account, q, [](const std::string&, bool) { return true; }) ==
                      expected)
              << context << " decided";
        }
      }
    }
  }
  // The fixture reaches every part: for the phrase the first account's page
  // holds media matches from the newest rows, the window and older rows.
  Store::MessageQuery phrase;
  phrase.text = std::string("see you");
  phrase.limit = 50;
  std::set<char> parts;
  for (const auto& row : store_->messages(firstAccount(), phrase)) {
    if (row.kind == MessageKind::image) parts.insert(row.id.front());
  }
  EXPECT_EQ(parts, (std::set<char>{'B', 'L', 'P'}));
}

// A text in many rows is looked for newest first and the walk stops at the
// page. Rows stored long before rows older than them (a clock ahead, then a
// history sync), rows of equal times across chats, the newest matches in a
// chat not searched (left out after the index's match), another account's
// matches between them, queued and indexed, pages of every size and past an
// offset: the pages are the reference ones.
TEST_F(ReadPaths, TextsStoredOutOfTimeOrderTiedOrInChatsNotSearchedAreTheReferenceRows) {
  const auto& second = HeavyUser::accounts()[1];
  const auto big = user_.bigGroup();
  const auto notSearched = HeavyUser::person(0, 9);
  const auto other = HeavyUser::person(0, 11);
  auto batch = [&](const Account& account, const char* prefix, int count,
                   const std::function<std::string(int)>& chatOf,
                   const std::function<std::int64_t(int)>& timeOf,
                   const std::function<std::string(int)>& textOf) {
    std::vector<Wire::Message> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back(text(numbered(prefix, i), chatOf(i), chatOf(i), timeOf(i), textOf(i)));
    store_->ingest(account, rows, "history");
  };
  // Stored first, newest by time: most in a chat that is not searched.
  batch(
      firstAccount(), "A", 40, [&](int i) { return i % 4 == 0 ? big : notSearched; },
      [](int i) { return 1'700'000'000 + i; }, [](int) { return "see you early"; });
  batch(
      second, "Z", 40, [&](int) { return HeavyUser::person(1, 4); },
      [](int i) { return 1'700'000'000 + i; }, [](int) { return "see you early"; });
  // Then many candidates of the phrase, older, one in three holding it.
  batch(
      firstAccount(), "B", 1'500, [&](int i) { return i % 2 == 0 ? big : other; },
      [](int i) { return 1'600'100'000 + i; },
      [](int i) { return i % 3 == 0 ? "see you later" : "see ya, you know"; });
  // Equal times across chats.
  batch(
      firstAccount(), "C", 30,
      [&](int i) { return i % 3 == 0   ? big
                          : i % 3 == 1 ? other
                                       : notSearched; },
      [](int) { return 1'650'000'000; }, [](int) { return "see you at noon"; });
  // Stored last, oldest by time.
  batch(
      firstAccount(), "D", 300, [&](int i) { return i % 2 == 0 ? big : other; },
      [](int i) { return 1'500'000'000 + i; }, [](int) { return "see you back then"; });
  // The newest stored rows: matches older than some stored long before.
  batch(
      firstAccount(), "E", 20, [&](int) { return other; }, [](int i) { return 1'660'000'000 + i; },
      [](int) { return "see you soon"; });

  auto keptChat = [&](const std::string& jid) { return jid != notSearched; };
  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed) {
      while (store_->indexQueuedTexts(4096)) {
      }
    }
    for (const char* word : {"see you", "see ya"}) {
      for (auto [limit, offset] : {std::pair{1, 0}, {5, 0}, {50, 0}, {50, 30}, {400, 0}, {-1, 0}}) {
        for (int scope = 0; scope < 3; ++scope) {
          for (const auto& account : {firstAccount(), second}) {
            Store::MessageQuery q;
            q.text = std::string(word);
            q.limit = limit;
            q.offset = offset;
            if (scope == 1) q.chat = big;
            if (scope == 2) q.chats = std::vector<std::string>{big, other};
            const auto context = std::string(word) + " limit " + std::to_string(limit) +
                                 " offset " + std::to_string(offset) + " scope " +
                                 std::to_string(scope) + " " + account.text() +
                                 (indexed ? " indexed" : " queued");
            auto expected = reference::messages(*raw_, account, q);
            if (account == firstAccount()) {
              ASSERT_FALSE(expected.empty()) << context;
            }
            EXPECT_TRUE(store_->messages(account, q) == expected) << context;
            if (scope != 0) continue;
            // Decided row by row, a chat left out after the index's match.
            std::vector<std::string> listed;
            for (const auto& chat : store_->chats(account)) {
              if (keptChat(chat.jid)) listed.push_back(chat.jid);
            }
            auto listedQuery = q;
            listedQuery.chats = listed;
            expected = reference::messages(*raw_, account, listedQuery);
            EXPECT_TRUE(store_->messages(account, q, Store::SearchedKnownChat(keptChat)) ==
                        expected)
                << context << " known";
            EXPECT_TRUE(store_->messages(account, q,
                                         [&](const std::string& jid, bool) {
                                           return keptChat(jid);
                                         }) == expected)
                << context << " decided";
          }
        }
      }
    }
  }
}

// The searches of one snapshot work out the index's candidates once for
// every account: each account still gets its own rows, and a search after
// any change of the rows found (a new text, its indexing, a media reading,
// an edit, each inside a shared snapshot by the thread's own write or
// outside any) finds what a plain read finds.
TEST_F(ReadPaths, SearchesSharingASnapshotFindWhatAPlainReadFindsAfterEveryChange) {
  const auto& second = HeavyUser::accounts()[1];
  const std::string word = corpus::rareWord;
  const auto chat = HeavyUser::person(0, 5);
  auto searchBoth = [&](const std::string& context) {
    for (const auto& account : {firstAccount(), second}) {
      for (int scope = 0; scope < 3; ++scope) {
        Store::MessageQuery q;
        q.text = word;
        q.limit = scope == 2 ? 5 : 60;
        auto expected = reference::messages(*raw_, account, q);
        auto found = scope == 1 ? store_->messages(account, q)
                                : store_->messages(account, q,
                                                   [](const std::string&, bool) { return true; });
        EXPECT_TRUE(found == expected)
            << context << ", " << account.text() << " scope " << scope << ": " << found.size()
            << " rows, a plain read " << expected.size();
      }
    }
  };
  auto bothWays = [&](const std::string& context) {
    searchBoth(context);
    store_->readTogether([&] { searchBoth(context + " together"); });
  };
  std::int64_t next = 1'700'000'000;
  auto holding = [&](const char* id) {
    return text(id, chat, chat, ++next, "now with " + word + " in it");
  };
  std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a new text", [&] { store_->ingest(firstAccount(), {holding("W1")}, "live"); }},
      {"its indexing",
       [&] {
         while (store_->indexQueuedTexts(4096)) {
         }
       }},
      {"a new text of the other account", [&] { store_->ingest(second, {holding("W2")}, "live"); }},
      {"a media reading",
       [&] {
         auto photo = text("W3", chat, chat, ++next, "a photo");
         photo.kind = "image";
         photo.media = Wire::Message::Media{};
         photo.media->mimeType = "image/jpeg";
         store_->ingest(firstAccount(), {photo}, "live");
         store_->saveMediaText(firstAccount(), chat, "W3", Store::MediaTextKind::imageText,
                               "a sign saying " + word, std::nullopt, std::nullopt);
       }},
      {"an edit that gives a text the word",
       [&] {
         store_->ingest(firstAccount(), {text("W4", chat, chat, ++next, "nothing here")}, "live");
         while (store_->indexQueuedTexts(4096)) {
         }
         bothWays("before the edit");
         store_->ingest(firstAccount(), {change("edit", "W4", chat, chat, ++next, word)}, "live");
       }},
  };
  bothWays("at first");
  for (const auto& change : changes) {
    // Named copies: the lambda below captures them, which a structured
    // binding cannot portably be.
    const auto& name = change.first;
    const auto& make = change.second;
    // Made inside a shared snapshot that has already searched, and looked
    // for in it; then outside it.
    store_->readTogether([&] {
      searchBoth("before " + name);
      make();
      searchBoth("after " + name + " in the snapshot that searched");
    });
    bothWays("after " + name);
  }
}

// The walks of one snapshot share what they asked of the indexes: a text
// in many rows, walked for both accounts in one snapshot, then changed by
// the thread's own write inside it (a text of either account, its
// indexing, a media reading, each older than the rows a walk reads first)
// and walked again there and outside it: each walk finds what a plain read
// finds.
TEST_F(ReadPaths, WalksSharingASnapshotFindWhatAPlainReadFindsAfterEveryChange) {
  const auto& second = HeavyUser::accounts()[1];
  const auto chat = HeavyUser::person(0, 5);
  std::vector<Wire::Message> many;
  for (int i = 0; i < 1'200; ++i) {
    many.push_back(text(numbered("M", i), chat, chat, 1'700'000'000 + i * 37 % 5'000,
                        i % 20 == 0 ? "see you there" : "see ya, you know"));
  }
  store_->ingest(firstAccount(), many, "history");
  auto walkBoth = [&](const std::string& context) {
    for (const auto& account : {firstAccount(), second}) {
      for (std::int64_t limit : {5, 60}) {
        Store::MessageQuery q;
        q.text = std::string("see you");
        q.limit = limit;
        auto expected = reference::messages(*raw_, account, q);
        EXPECT_TRUE(store_->messages(account, q, [](const std::string&, bool) { return true; }) ==
                    expected)
            << context << ", " << account.text() << " limit " << limit;
      }
    }
  };
  // Past the first 240 rows a walk of 60 reads whole, within its page.
  std::int64_t next = 1'700'002'900;
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a text",
       [&] {
         store_->ingest(firstAccount(), {text("N1", chat, chat, --next, "See you soon")}, "live");
       }},
      {"a text of the other account",
       [&] {
         store_->ingest(
             second,
             {text("N2", HeavyUser::person(1, 3), HeavyUser::person(1, 3), --next, "see you soon")},
             "live");
       }},
      {"its indexing",
       [&] {
         while (store_->indexQueuedTexts(4096)) {
         }
       }},
      {"a media reading",
       [&] {
         auto photo = text("N3", chat, chat, --next, "a photo");
         photo.kind = "image";
         photo.media = Wire::Message::Media{};
         photo.media->mimeType = "image/jpeg";
         store_->ingest(firstAccount(), {photo}, "live");
         store_->saveMediaText(firstAccount(), chat, "N3", Store::MediaTextKind::imageText,
                               "see you at the lake", std::nullopt, std::nullopt);
       }},
  };
  store_->readTogether([&] { walkBoth("at first, together"); });
  for (const auto& [name, make] : changes) {
    store_->readTogether([&, &name = name, &make = make] {
      walkBoth("before " + name);
      make();
      walkBoth("after " + name + " in the snapshot that walked");
    });
    walkBoth("after " + name);
  }
}

TEST_F(ReadPaths, ChatListsAndPushNamesAreTheReferenceOnes) {
  for (const auto& account : HeavyUser::accounts()) {
    auto expected = reference::chats(*raw_, account);
    auto got = store_->chats(account);
    ASSERT_EQ(got.size(), expected.size());
    // The unread filter's chats: every chat with unread messages, no other.
    std::map<std::string, bool> unread;
    for (const auto& [jid, archived] : store_->unreadChats(account)->chats)
      unread.emplace(jid, archived);
    std::map<std::string, bool> withUnread;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == expected[i]) << account.text() << " " << expected[i].jid;
      if (expected[i].unreadCount > 0) withUnread.emplace(expected[i].jid, expected[i].archived);
    }
    EXPECT_EQ(unread, withUnread) << account.text();
    EXPECT_FALSE(withUnread.empty()) << account.text();
    auto one = store_->chat(account, expected[3].jid);
    ASSERT_TRUE(one);
    EXPECT_TRUE(*one == reference::chats(*raw_, account, expected[3].jid).front());

    for (int n = 0; n < 120; ++n) {
      auto sender = HeavyUser::person(account == firstAccount() ? 0 : 1, n);
      auto names = reference::lastPushNames(*raw_, account, sender);
      auto got = store_->lastPushName(account, sender);
      if (names.empty()) {
        EXPECT_FALSE(got) << sender;
      } else {
        ASSERT_TRUE(got) << sender;
        EXPECT_NE(std::find(names.begin(), names.end(), *got), names.end()) << sender;
      }
    }
  }
}

TEST_F(ReadPaths, ChangedRevokedAndReReadTextsAreFoundAsTheirRowsNowSay) {
  // Edited and revoked after they were indexed.
  while (store_->indexQueuedTexts()) {
  }
  auto chat = user_.bigGroup();
  auto rows = store_->messages(firstAccount(), Store::MessageQuery{.chat = chat, .limit = 3});
  ASSERT_EQ(rows.size(), 3u);
  // An edit, a revocation, a media text read twice: the index follows.
  Wire::Message edit = text(rows[0].id + "E2", chat, rows[0].sender, 1'700'000'000, "xylophone");
  edit.kind = "edit";
  edit.targetId = rows[0].id;
  edit.fromMe = rows[0].fromMe;
  Wire::Message revoke = edit;
  revoke.kind = "revoke";
  revoke.id = rows[1].id + "X2";
  revoke.targetId = rows[1].id;
  revoke.sender = rows[1].sender;
  revoke.fromMe = rows[1].fromMe;
  revoke.text.reset();
  store_->ingest(firstAccount(), {edit, revoke}, "live");
  store_->saveMediaText(firstAccount(), chat, rows[2].id, Store::MediaTextKind::transcript,
                        std::string("marimba"), std::nullopt, std::nullopt);
  store_->saveMediaText(firstAccount(), chat, rows[2].id, Store::MediaTextKind::transcript,
                        std::string("vibraphone"), std::nullopt, std::nullopt);
  for (const char* word : {"xylophone", "marimba", "vibraphone", corpus::commonWord}) {
    Store::MessageQuery q;
    q.text = std::string(word);
    q.chat = chat;
    auto expected = reference::messages(*raw_, firstAccount(), q);
    EXPECT_TRUE(store_->messages(firstAccount(), q) == expected) << word;
  }
  Store::MessageQuery gone;
  gone.text = std::string("marimba");
  EXPECT_TRUE(store_->messages(firstAccount(), gone).empty());
  // Once the queue is worked off, the index holds exactly the stored texts.
  while (store_->indexQueuedTexts()) {
  }
  expectIndexHoldsTheStoredTexts(path_);
  Connection writable(path_, false);
  writable.execute(
      "INSERT INTO rx_media_text_trigrams (rx_media_text_trigrams, rank) "
      "VALUES ('integrity-check', 1);");
}

TEST_F(ReadPaths, AFileOfAnEarlierBuildOpensGainsTheIndexesAndAnswersTheSame) {
  // What the earlier build left: the same tables without the read paths.
  {
    store_.reset();
    raw_.reset();
    Connection db(path_, false);
    db.execute(
        "DROP TRIGGER wa_message_trigrams_insert; DROP TRIGGER wa_message_trigrams_delete; "
        "DROP TRIGGER wa_message_trigrams_update; DROP TRIGGER rx_media_text_trigrams_insert; "
        "DROP TRIGGER rx_media_text_trigrams_delete; DROP TRIGGER rx_media_text_trigrams_update; "
        "DROP TABLE wa_message_trigrams; DROP TABLE wa_message_trigrams_queue; "
        "DROP TABLE rx_media_text_trigrams; "
        "DROP TABLE wa_sender_push; DROP TABLE wa_chat_push; "
        "DROP INDEX idx_wa_message_unread; DROP INDEX idx_rx_contact_order; "
        "DROP INDEX idx_wa_chat_recent;");
    // A message stored by the earlier build, never seen by any trigger (in
    // the rows' numbered form, which files of every build have once opened).
    db.execute(numberSender("+15550001", "4915100000003@s.whatsapp.net") +
               "INSERT INTO wa_message (accountKey, chatKey, id, senderKey, fromMe, timestamp, "
               "kind, text, foldedText) VALUES (" +
               accountKeyValue("+15550001") + ", " + chatKeyValue("+15550001", user_.bigGroup()) +
               ", 'OLD1', " + senderKeyValue("+15550001", "4915100000003@s.whatsapp.net") +
               ", 0, 1800000000, 'text', 'Ocarina', 'ocarina')");
  }
  open();
  {
    auto tables = raw_->prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
        "('wa_message_trigrams', 'rx_media_text_trigrams')");
    ASSERT_TRUE(tables.step());
    EXPECT_EQ(tables.int64(0), 2);
    auto applied = raw_->prepare("SELECT COUNT(*) FROM migrations");
    ASSERT_TRUE(applied.step());
    EXPECT_EQ(applied.int64(0), 5);
  }
  for (const char* word : {"ocarina", corpus::rareWord, corpus::commonWord}) {
    Store::MessageQuery q;
    q.text = std::string(word);
    EXPECT_TRUE(store_->messages(firstAccount(), q) ==
                reference::messages(*raw_, firstAccount(), q))
        << word;
  }
  Store::MessageQuery old;
  old.text = std::string("ocarina");
  EXPECT_EQ(store_->messages(firstAccount(), old).size(), 1u);
  // Opening again builds nothing twice and keeps answering, as does
  // working off the queue of texts stored before.
  open();
  EXPECT_EQ(store_->messages(firstAccount(), old).size(), 1u);
  while (store_->indexQueuedTexts()) {
  }
  for (const char* word : {"ocarina", corpus::rareWord}) {
    Store::MessageQuery q;
    q.text = std::string(word);
    EXPECT_TRUE(store_->messages(firstAccount(), q) ==
                reference::messages(*raw_, firstAccount(), q))
        << word;
  }
}

// What the build before kept: each text's fold in its row, an index of the
// folds with positions, its own queue and triggers, and the media index
// under another name. Opening a file, it makes them where missing and, when
// the media index was missing, indexes the media texts and queues every
// message (`earlierBuildOpens`).
const char* const positionalIndexes = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS wa_message_fts
  USING fts5(foldedText, content = 'wa_message', content_rowid = 'rowid', tokenize = 'trigram');
CREATE TABLE IF NOT EXISTS wa_message_fts_pending (message INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS wa_message_fts_insert AFTER INSERT ON wa_message BEGIN
  INSERT OR IGNORE INTO wa_message_fts_pending (message) VALUES (new.rowid);
END;
CREATE TRIGGER IF NOT EXISTS wa_message_fts_delete AFTER DELETE ON wa_message BEGIN
  INSERT INTO wa_message_fts (wa_message_fts, rowid, foldedText)
    SELECT 'delete', old.rowid, old.foldedText
    WHERE NOT EXISTS (SELECT 1 FROM wa_message_fts_pending WHERE message = old.rowid);
  DELETE FROM wa_message_fts_pending WHERE message = old.rowid;
END;
CREATE TRIGGER IF NOT EXISTS wa_message_fts_update AFTER UPDATE OF foldedText ON wa_message
  WHEN NOT EXISTS (SELECT 1 FROM wa_message_fts_pending WHERE message = old.rowid) BEGIN
  INSERT INTO wa_message_fts (wa_message_fts, rowid, foldedText)
    VALUES ('delete', old.rowid, old.foldedText);
  INSERT OR IGNORE INTO wa_message_fts_pending (message) VALUES (new.rowid);
END;
CREATE VIRTUAL TABLE IF NOT EXISTS rx_media_text_fts
  USING fts5(foldedText, content = 'rx_media_text', content_rowid = 'rowid',
             tokenize = 'trigram');
CREATE TRIGGER IF NOT EXISTS rx_media_text_fts_insert AFTER INSERT ON rx_media_text BEGIN
  INSERT INTO rx_media_text_fts (rowid, foldedText) VALUES (new.rowid, new.foldedText);
END;
CREATE TRIGGER IF NOT EXISTS rx_media_text_fts_delete AFTER DELETE ON rx_media_text BEGIN
  INSERT INTO rx_media_text_fts (rx_media_text_fts, rowid, foldedText)
    VALUES ('delete', old.rowid, old.foldedText);
END;
)sql";

void earlierBuildOpens(Connection& db) {
  bool present = db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'rx_media_text_fts'").step();
  db.execute(positionalIndexes);
  if (!present) {
    db.execute(
        "INSERT INTO rx_media_text_fts (rx_media_text_fts) VALUES ('rebuild');"
        "INSERT OR IGNORE INTO wa_message_fts_pending (message) SELECT rowid FROM wa_message;");
  }
}

// The earlier build's indexer, all at once.
void earlierBuildIndexes(Connection& db) {
  db.execute(
      "INSERT INTO wa_message_fts (rowid, foldedText) SELECT m.rowid, m.foldedText "
      "FROM wa_message_fts_pending p JOIN wa_message m ON m.rowid = p.message;"
      "DELETE FROM wa_message_fts_pending;");
}

TEST_F(ReadPaths, AFileOfTheBuildBeforeIsIndexedAfreshAndLosesItsStoredFolds) {
  // The rows in their numbered form: the earlier build stands for any
  // writer of the file that keeps the index its own way.
  const auto olderMessage = [&](const char* id, const char* text, const char* folded) {
    return numberSender("+15550001", "4915100000003@s.whatsapp.net") +
           "INSERT INTO wa_message (accountKey, chatKey, id, senderKey, fromMe, timestamp, "
           "kind, text, foldedText) VALUES (" +
           accountKeyValue("+15550001") + ", " + chatKeyValue("+15550001", user_.bigGroup()) +
           ", '" + id + "', " + senderKeyValue("+15550001", "4915100000003@s.whatsapp.net") +
           ", 0, 1800000000, " + "'text', '" + text + "', '" + folded + "')";
  };
  auto earlierBuildWrites = [&](const std::string& sql) {
    store_.reset();
    raw_.reset();
    Connection db(path_, false);
    earlierBuildOpens(db);
    earlierBuildIndexes(db);
    db.execute(sql);
  };
  {
    store_.reset();
    raw_.reset();
    Connection db(path_, false);
    db.execute(
        "DROP TRIGGER wa_message_trigrams_insert; DROP TRIGGER wa_message_trigrams_delete; "
        "DROP TRIGGER wa_message_trigrams_update; DROP TABLE wa_message_trigrams; "
        "DROP TABLE wa_message_trigrams_queue; DROP TRIGGER rx_media_text_trigrams_insert; "
        "DROP TRIGGER rx_media_text_trigrams_delete; DROP TRIGGER rx_media_text_trigrams_update; "
        "DROP TABLE rx_media_text_trigrams;"
        "UPDATE wa_message SET foldedText = parlorix_fold(text);");
  }
  // One more message, still in the earlier build's queue.
  earlierBuildWrites(olderMessage("OLD1", "Ocarina", "ocarina"));
  open();
  auto count = [&](const char* sql) {
    auto select = raw_->prepare(sql);
    return select.step() ? select.int64(0) : -1;
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_fts%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message_trigrams_queue"),
            count("SELECT COUNT(*) FROM wa_message"));
  // Before, during and after the indexer's work, the same answers.
  auto answersAsTheReference = [&](const char* when) {
    for (const char* word : {"ocarina", corpus::rareWord, corpus::commonWord, "see you", "CAFÉ"}) {
      Store::MessageQuery q;
      q.text = std::string(word);
      EXPECT_TRUE(store_->messages(firstAccount(), q) ==
                  reference::messages(*raw_, firstAccount(), q))
          << word << " " << when;
    }
  };
  answersAsTheReference("queued");
  store_->indexQueuedTexts(store_->queuedTexts(1'000'000) / 2);
  answersAsTheReference("half indexed");
  while (store_->indexQueuedTexts()) {
  }
  answersAsTheReference("indexed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message WHERE foldedText IS NOT NULL"), 0);
  expectIndexHoldsTheStoredTexts(path_);

  // The earlier build opens the file again, makes its indexes again and
  // stores, edits and deletes messages, older ones among them: this build's
  // triggers queue them, so its index follows without starting over.
  earlierBuildWrites(olderMessage("OLD2", "Theremin", "theremin") +
                     "; UPDATE wa_message SET text = 'Celesta', foldedText = 'celesta' "
                     "WHERE id = 'OLD1'; DELETE FROM wa_message WHERE rowid = "
                     "(SELECT MIN(rowid) FROM wa_message)");
  open();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_fts%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM wa_message_trigrams_queue"), 3);
  for (const auto& [word, rows] : std::vector<std::pair<const char*, std::size_t>>{
           {"theremin", 1}, {"celesta", 1}, {"ocarina", 0}}) {
    Store::MessageQuery q;
    q.text = std::string(word);
    EXPECT_EQ(store_->messages(firstAccount(), q).size(), rows) << word;
  }
  while (store_->indexQueuedTexts()) {
  }
  answersAsTheReference("indexed again");
  expectIndexHoldsTheStoredTexts(path_);
}

// Older builds answer name queries from the stored fold of a contact's
// shown name and trust it when present: every write keeps it exact.
TEST_F(ReadPaths, StoredFoldedNamesAreTheFoldOfTheShownName) {
  auto select =
      raw_->prepare("SELECT COALESCE(name, businessName, pushName), foldedName FROM rx_contact");
  std::size_t named = 0;
  while (select.step()) {
    auto folded = Store::fold(select.optionalText(0));
    EXPECT_EQ(select.optionalText(1), folded) << select.optionalText(0).value_or("<none>");
    if (folded) ++named;
  }
  EXPECT_GT(named, 100u);
}

// A store that indexes as it runs: a live message is found as soon as it is
// stored and indexed a moment later, beside a history batch the indexer is
// still working off.
TEST(LiveIndexing, ALiveEditOfAQueuedMessageAndAFailedIndexWriteLeaveTheIndexExact) {
  TempFolder folder;
  auto path = (folder.path() / "parlorix.db").string();
  Store store(path);
  const Account account{"+15550001"};
  const std::string chat = "4915100000001@s.whatsapp.net";
  auto found = [&](const char* word) {
    Store::MessageQuery q;
    q.text = std::string(word);
    q.limit = 500;
    return store.messages(account, q).size();
  };
  auto drained = [&] {
    for (int i = 0; i < 2'000 && store.queuedTexts(1) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return store.queuedTexts(1) == 0;
  };
  store.ingest(account, {text("L1", chat, chat, 1'700'000'000, "Theremin")}, "live");
  EXPECT_EQ(found("theremin"), 1u);
  ASSERT_TRUE(drained());
  EXPECT_EQ(found("theremin"), 1u);

  // A history batch too large to index at once, and an edit of one of its
  // messages that may still be queued.
  std::vector<Wire::Message> history;
  for (int i = 0; i < 300; ++i)
    history.push_back(
        text(numbered("H", i), chat, chat, 1'600'000'000 + i, "harp " + std::to_string(i)));
  store.ingest(account, history, "history");
  Wire::Message edit = text("H7E", chat, chat, 1'700'000'001, "Bassoon");
  edit.kind = "edit";
  edit.targetId = "H7";
  store.ingest(account, {edit}, "live");
  EXPECT_EQ(found("bassoon"), 1u);
  EXPECT_EQ(found("harp 7"), 10u);  // harp 70–79 only

  // An index write that fails leaves the message stored and queued, and
  // search finds it; the next ingest once the fault is gone has it indexed.
  // The history batch is indexed first, as the fault stops the indexer's
  // writes of it too.
  ASSERT_TRUE(drained());
  {
    Connection raw(path, false);
    raw.execute(
        "CREATE TRIGGER refuse_index BEFORE DELETE ON wa_message_trigrams_queue "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  store.ingest(account, {text("L2", chat, chat, 1'700'000'002, "Celesta")}, "live");
  EXPECT_EQ(found("celesta"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the indexer's try
  EXPECT_EQ(store.queuedTexts(2), 1);
  EXPECT_EQ(found("celesta"), 1u);
  {
    Connection raw(path, false);
    raw.execute("DROP TRIGGER refuse_index;");
  }
  store.ingest(account, {text("L3", chat, chat, 1'700'000'003, "Ocarina")}, "live");
  ASSERT_TRUE(drained());
  EXPECT_EQ(found("celesta"), 1u);
  EXPECT_EQ(found("ocarina"), 1u);

  EXPECT_EQ(found("harp 1"), 111u);  // harp 1, 10–19, 100–199
  expectIndexHoldsTheStoredTexts(path);
}

}  // namespace
}  // namespace parlorix::testing
