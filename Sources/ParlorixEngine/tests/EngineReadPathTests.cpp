// The read tools on a filled store against the same tools worked out the
// plain way: the original chat-list and message statements, and the rules,
// contacts and push names read chat by chat. Same chats, messages, order,
// counts and names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixCore/Redactor.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/corpus/HeavyUser.hpp"
#include "ParlorixStore/corpus/Reference.hpp"

namespace parlorix::testing {
namespace {

namespace reference = corpus::reference;
using corpus::HeavyUser;
using hublet::JSON;

using PlainEngine = Engine;

// Holds one filled store, one engine on it and two sessions. The plain functions work out what a
// tool should answer row by row, and the expect functions call the tool and compare. The
// constructor's steps build on each other: contents first, then the engine, then sessions and
// rules that refer to chats by their place in the list.
class ReadToolsAtScale : public ToolFixture {
 protected:
  ReadToolsAtScale() {
    corpus::Shape shape;
    shape.messages = 3'000;
    shape.chatsPerAccount = 80;
    shape.peoplePerAccount = 160;
    HeavyUser user(shape);
    path_ = (h.root / "filled.db").string();
    // Takes the place of the fixture's store before the engine is made. Indexing is manual so that
    // the tests decide which texts are indexed and which still wait in the queue.
    h.store = std::make_shared<Store>(path_, Store::Clock{}, Store::TextIndexing::manual);
    user.fill(*h.store);
    // Chats the list must order as a stable sort by time does: never active
    // in both accounts, and active in the very same second in both accounts
    // and twice in one.
    Connection filled(path_, true);
    // Read from the first account alone and used for both, so that the tied messages below get the
    // very same second in each.
    double newest = *reference::chats(filled, HeavyUser::accounts()[0]).front().lastMessageAt;
    for (const auto& id : HeavyUser::accounts()) {
      // Chats without a message have no last activity at all, and the plain list sorts them as
      // time 0, behind the active ones.
      h.store->upsertChats(id, {Wire::Chat{"4917700000002@s.whatsapp.net"},
                                Wire::Chat{"4917700000001@s.whatsapp.net"}});
      for (const char* jid : {"4917800000002@s.whatsapp.net", "4917800000001@s.whatsapp.net"}) {
        Wire::Message message;
        message.chat = jid;
        message.sender = jid;
        message.id = std::string("TIE") + jid;
        message.timestamp = static_cast<std::int64_t>(newest) + 60;
        message.kind = "text";
        message.text = "At the same second";
        h.store->ingest(id, {message}, "live");
      }
    }
    // Some of it indexed, the rest still queued.
    h.store->indexQueuedTexts(1'000);
    // Some chats ask, so that search leaves some out.
    PrivacyDefaults defaults = h.store->privacyDefaults();
    // Set before the sessions are used, so chats without a rule start as ask and archived ones as
    // hidden.
    defaults.chatReach = Reach::ask;
    defaults.hideArchived = true;
    h.store->setPrivacyDefaults(defaults);
    plain_ = h.makeEngine<PlainEngine>();
    // Both pointers hold the same engine, so the plain lists use the very rules, names and
    // sessions that the tools use. What the comparison tests is therefore how the lists are put
    // together, not the rules themselves.
    engine = plain_;
    for (const auto& id : HeavyUser::accounts()) {
      Engine::AccountStatus status;
      status.account = id.text();
      status.state = ConnectionState::connected;
      engine->linking().accounts()[id] = status;
    }
    raw_ = std::make_unique<Connection>(path_, true);
    token_ = session();
    // Two ask chats allowed for this session, as a read card would.
    auto chats = h.store->chats(HeavyUser::accounts()[0]);
    auto& record = *plain_->sessions().find(digestOf(token_));
    record.allowedChats.push_back(ChatKey(HeavyUser::accounts()[0], chats[0].jid));
    record.allowedChats.push_back(ChatKey(HeavyUser::accounts()[0], chats[5].jid));
    // A session kept to a few chats of both accounts, one of them allowed.
    limited_ = session("Only a few chats");
    auto& kept = *plain_->sessions().find(digestOf(limited_));
    auto others = h.store->chats(HeavyUser::accounts()[1]);
    // The last chat of the second account is included on purpose, so the limited session also
    // reaches the far end of the list.
    kept.limitedTo = std::vector<ChatKey>{ChatKey(HeavyUser::accounts()[0], chats[2].jid),
                                          ChatKey(HeavyUser::accounts()[0], chats[5].jid),
                                          ChatKey(HeavyUser::accounts()[1], others[1].jid),
                                          ChatKey(HeavyUser::accounts()[1], others.back().jid)};
    kept.allowedChats.push_back(ChatKey(HeavyUser::accounts()[0], chats[5].jid));
    // Rules of each reach on both kinds of chat, so that under any defaults
    // some chats are decided by their own rule: an allowed chat that asks, a
    // chat that asks and one only listed, archived chats readable and asking.
    const auto& first = HeavyUser::accounts()[0];
    h.store->setChatRule(first, chats[5].jid, Reach::ask);
    std::vector<std::string> plain;  // chats of no rule, archived or not
    std::vector<std::string> archived;
    // Starts behind the places 0 to 5, since several of those chats already have a part in the
    // sessions above.
    for (std::size_t i = 6; i < chats.size(); ++i) {
      if (h.store->chatRule(first, chats[i].jid)) continue;
      (chats[i].archived ? archived : plain).push_back(chats[i].jid);
    }
    // A constructor cannot use the ASSERT macros, so the failure is recorded and the setup ends
    // here. Going on would index past the end of these lists.
    if (plain.size() < 2 || archived.size() < 2) {
      ADD_FAILURE() << "the filled store has too few chats without a rule";
      return;
    }
    h.store->setChatRule(first, plain[0], Reach::ask);
    h.store->setChatRule(first, plain[1], Reach::listed);
    h.store->setChatRule(first, archived[0], Reach::readable);
    h.store->setChatRule(first, archived[1], Reach::ask);
    // The newest messages, in both accounts at one time, in chats readable
    // under any defaults: their order across accounts decides the first page.
    const auto& second = HeavyUser::accounts()[1];
    std::string readable;
    for (const auto& chat : h.store->chats(second)) {
      // Takes the first chat that is neither archived nor ruled, so the new rule replaces nothing
      // and hideArchived has no say in it.
      if (!chat.archived && !h.store->chatRule(second, chat.jid)) {
        readable = chat.jid;
        break;
      }
    }
    h.store->setChatRule(second, readable, Reach::readable);
    auto tie = [&](const Account& account, const std::string& chat, const std::string& id) {
      Wire::Message message;
      message.id = id;
      message.chat = chat;
      message.sender = chat;
      // Own messages skip the hidden-sender check, so these stay in the results whoever the chat
      // belongs to.
      message.fromMe = true;
      message.timestamp = 2'000'000'000;
      message.kind = "text";
      message.text = "the same time";
      h.store->ingest(account, {message}, "live");
    };
    // Stored in turns, second account, first, then second again, so storing order and account
    // order disagree and the way ties are broken becomes visible.
    tie(second, readable, "TIE-B1");
    tie(first, chats[0].jid, "TIE-A1");
    tie(second, readable, "TIE-B2");
  }

  const HandleRecord& me() { return record(token_); }

  struct Listed {
    ChatKey key;
    Store::ChatRow row;
    Reach reach;
    std::string name;
  };
  // The chats tool's list, chat by chat.
  std::vector<Listed> plainChats(const std::optional<std::string>& query, bool unreadOnly = false,
                                 const std::string& token = {}) {
    const auto& who = token.empty() ? me() : record(token);
    auto defaults = h.store->privacyDefaults();
    auto folded = Store::fold(query);
    std::vector<Listed> kept;
    for (const auto& id : engine->readTools().knownAccounts()) {
      for (const auto& row : reference::chats(*raw_, id)) {
        ChatKey key(id, row.jid);
        auto reach = engine->reach().reachFor(key, row, who, defaults);
        // A chat with no reach is left out completely, so it does not add to the total either.
        if (!reach) continue;
        if (unreadOnly && row.unreadCount == 0) continue;
        // The filter runs on the name as shown to this session, not on the stored one, so a hidden
        // number cannot be found by searching for it.
        auto name = engine->reach().chatName(key, row, defaults);
        if (folded) {
          auto foldedName = Store::fold(name);
          if (!foldedName || foldedName->find(*folded) == std::string::npos) continue;
        }
        kept.push_back(Listed{key, row, *reach, name});
      }
    }
    // The chats were collected account by account. Being stable, the sort keeps that order for
    // chats active in the same second, and chats never active count as 0 and come last.
    std::stable_sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
      return a.row.lastMessageAt.value_or(0) > b.row.lastMessageAt.value_or(0);
    });
    return kept;
  }

  static bool shows(const std::optional<std::string>& text, const std::string& query) {
    if (!text) return false;
    // Codes are hidden before the text is folded and compared, so a query that matches nothing but
    // a hidden code finds nothing.
    auto folded = Store::fold(Redactor::hideCodes(*text).text);
    return folded && folded->find(query) != std::string::npos;
  }

  struct Searched {
    std::vector<std::string> ids;
    std::int64_t notSearched = 0;
  };
  // The search tool across every chat, chat by chat.
  Searched plainSearch(const std::string& text, std::int64_t limit) {
    auto defaults = h.store->privacyDefaults();
    auto query = *Store::fold(text);
    Searched result;
    std::vector<Store::MessageRow> found;
    for (const auto& id : engine->readTools().knownAccounts()) {
      std::vector<std::string> chats;
      for (const auto& row : reference::chats(*raw_, id)) {
        auto reach = engine->reach().reachFor(ChatKey(id, row.jid), row, me(), defaults);
        if (!reach) continue;
        // A chat that can be seen but not read is counted as not searched. One that cannot be seen
        // at all was skipped above and is not counted, so the number does not give it away.
        if (*reach == Reach::readable) {
          chats.push_back(row.jid);
        } else {
          ++result.notSearched;
        }
      }
      if (chats.empty()) continue;
      auto hidden = h.store->hiddenPeople(id);
      Store::MessageQuery q;
      q.chats = chats;
      q.text = text;
      // More rows than the limit are fetched because the checks below drop some of them.
      q.limit = 3 * limit;
      for (auto& row : reference::messages(*raw_, id, q)) {
        // A sender may be stored under two ids, and a hidden person must match under either. The
        // person's own messages are never dropped here.
        if (!row.fromMe &&
            (hidden.contains(row.sender) || (row.rawSender && hidden.contains(*row.rawSender)))) {
          continue;
        }
        // The statement's match is not enough, since the text may match only before its codes are
        // hidden. The media text then has to show the query, which needs it to be finished and the
        // message not deleted.
        if (!shows(row.text, query)) {
          if (row.isDeleted) continue;
          auto media = h.store->mediaText(id, row.chat, row.id);
          if (!media || !media->done || !shows(media->text, query)) continue;
        }
        found.push_back(std::move(row));
      }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    // Cut after both accounts are merged and sorted, so the limit covers the whole search and not
    // each account.
    if (static_cast<std::int64_t>(found.size()) > limit) found.resize(limit);
    for (const auto& row : found)
      result.ids.push_back(row.id);
    return result;
  }

  void expectChatsAsPlain(const char* when, const std::optional<std::string>& query = {}) {
    struct Case {
      std::optional<std::string> query;
      std::string cursor;
      bool unreadOnly = false;
      bool limited = false;
    };
    // The cursors cover the first page, a start in the middle of a page and one far down the list.
    // "GROUP" in capitals needs folding to match, and "zzz" is there for an empty list.
    std::vector<Case> cases{{std::nullopt, "0"},
                            {std::nullopt, "37"},
                            {std::nullopt, "150"},
                            {std::string("GROUP"), "0"},
                            {std::string("maria"), "0"},
                            {std::string("zzz"), "0"},
                            {std::nullopt, "0", true},
                            {std::nullopt, "3", true},
                            {std::string("a"), "0", true},
                            {std::nullopt, "0", false, true},
                            {std::nullopt, "1", true, true}};
    // The query of a change is tried among all chats and among the unread ones, as the two filters
    // have to work together.
    if (query) {
      cases.push_back({query, "0"});
      cases.push_back({query, "0", true});
    }
    for (const auto& c : cases) {
      const auto& token = c.limited ? limited_ : token_;
      hublet::JSONObject arguments{{"session", token}, {"limit", 50}, {"cursor", c.cursor}};
      if (c.query) arguments.set("query", *c.query);
      if (c.unreadOnly) arguments.set("unread_only", true);
      auto result = call("parlorix_chats", arguments);
      ASSERT_TRUE(result.ok) << result.summary;
      auto expected = plainChats(c.query, c.unreadOnly, token);
      auto label = std::string(when) + " " + c.query.value_or("<none>") + " @" + c.cursor +
                   (c.unreadOnly ? " unread" : "") + (c.limited ? " limited" : "");
      // The filled store must make the comparison mean something.
      if (!c.query && !c.unreadOnly && !c.limited) {
        EXPECT_GT(expected.size(), 100u);
      }
      if (c.query == "maria") {
        EXPECT_GT(expected.size(), 3u);
      }
      // The query of a change is left out of this lower bound, because it may rightly find one
      // unread chat or none.
      if (c.unreadOnly && !c.limited && c.query != query) {
        EXPECT_GT(expected.size(), 5u);
      }
      if (c.limited && !c.unreadOnly) {
        EXPECT_GE(expected.size(), 2u);
      }
      // The total counts all matches, not just those on the page.
      EXPECT_EQ(*(*result.data)["total"], JSON(static_cast<std::int64_t>(expected.size())))
          << label;
      const auto& chats = *(*result.data)["chats"]->arrayValue();
      auto start = static_cast<std::size_t>(std::stoll(c.cursor));
      // The inner min keeps the unsigned subtraction from wrapping when the cursor lies past the
      // end. With 120 chats and cursor 150 it takes 120 from 120 and expects an empty page.
      ASSERT_EQ(chats.size(),
                std::min<std::size_t>(50, expected.size() - std::min(start, expected.size())))
          << label;
      for (std::size_t i = 0; i < chats.size(); ++i) {
        const auto& want = expected[start + i];
        auto ref = h.store->chatRef(want.key.account, want.key.jid);
        EXPECT_EQ(*chats[i]["ref"], JSON(ref)) << label << " " << i;
        EXPECT_EQ(*chats[i]["reach"], JSON(std::string(rawValue(want.reach)))) << label;
        EXPECT_EQ(*chats[i]["unread"], JSON(want.row.unreadCount)) << label;
        // A chat never active must lack the field, rather than carry a zero time.
        EXPECT_EQ(chats[i].objectValue()->has("lastActive"), want.row.lastMessageAt.has_value())
            << label << " " << i;
        // Names travel outside the data, in a map keyed by reference, so they are looked up there.
        EXPECT_EQ(*(*(*result.chat)["names"])[ref], JSON(want.name)) << label;
      }
    }
  }

  struct Person {
    Account account;
    std::string jid;
    std::string name;
  };
  // The people tool's list, contact by contact: the page and the total.
  std::pair<std::vector<Person>, std::int64_t> plainPeople(const std::optional<std::string>& query,
                                                           std::int64_t limit) {
    auto defaults = h.store->privacyDefaults();
    auto folded = Store::fold(query);
    // Digits are taken from the folded query and are empty for a query of letters alone.
    auto digits = folded ? WhatsAppID::digits(*folded) : std::string();
    std::vector<Person> page;
    std::int64_t total = 0;
    for (const auto& id : engine->readTools().knownAccounts()) {
      auto hidden = h.store->hiddenPeople(id);
      for (const auto& contact : h.store->contacts(id)) {
        // Hidden people are skipped before counting, so the total does not reveal them.
        if (hidden.contains(contact.jid)) continue;
        // The contact's own name comes first, then the business name, then the push name. A
        // contact with none of them is not listed.
        auto name = contact.name           ? contact.name
                    : contact.businessName ? contact.businessName
                                           : contact.pushName;
        if (!name) continue;
        if (folded) {
          auto foldedName = Store::fold(name);
          bool byName = foldedName && foldedName->find(*folded) != std::string::npos;
          // The check for empty digits is needed because an empty string is found in every number,
          // so "mar" would match everyone while numbers are shown.
          bool byNumber =
              defaults.showPhoneNumbers && !digits.empty() &&
              WhatsAppID::digits(contact.phone ? *contact.phone : contact.jid).find(digits) !=
                  std::string::npos;
          if (!byName && !byNumber) continue;
        }
        ++total;
        // The page stops growing at the limit while the total goes on counting.
        if (static_cast<std::int64_t>(page.size()) < limit)
          page.push_back(Person{id, contact.jid, *name});
      }
    }
    return {page, total};
  }

  void expectPeopleAsPlain(const char* when) {
    struct Case {
      std::optional<std::string> query;
      std::int64_t limit;
    };
    // The limits lie on both sides of the result sizes, so full and partly filled pages both
    // occur. "4915" can match by number only when numbers are shown, and the third and fourth
    // queries differ in capitals and in a marked letter.
    for (const auto& c : std::vector<Case>{{std::nullopt, 50},
                                           {std::nullopt, 200},
                                           {std::string("mar"), 10},
                                           {std::string("M\xc3\x84R"), 200},
                                           {std::string("gmbh"), 50},
                                           {std::string("4915"), 50},
                                           {std::string("zzz"), 50}}) {
      hublet::JSONObject arguments{{"session", token_}, {"limit", c.limit}};
      if (c.query) arguments.set("query", *c.query);
      auto result = call("parlorix_people", arguments);
      ASSERT_TRUE(result.ok) << result.summary;
      auto [page, total] = plainPeople(c.query, c.limit);
      auto label = std::string(when) + " " + c.query.value_or("<none>");
      // Keeps the comparison meaningful: with more than 200 people even the largest page has to be
      // cut, and "mar" has to overflow its limit of 10.
      if (!c.query) {
        EXPECT_GT(total, 200) << label;
      }
      if (c.query == "mar") {
        EXPECT_GT(total, 10) << label;
      }
      EXPECT_EQ(result.summary, page.empty() ? std::string("No one found.")
                                             : std::to_string(page.size()) + " of " +
                                                   std::to_string(total) + " people.")
          << label;
      const auto& listed = *(*result.data)["people"]->arrayValue();
      ASSERT_EQ(listed.size(), page.size()) << label;
      for (std::size_t i = 0; i < page.size(); ++i) {
        auto ref = h.store->personRef(page[i].account, page[i].jid);
        EXPECT_EQ(*listed[i]["ref"], JSON(ref)) << label << " " << i;
        EXPECT_EQ(*(*(*result.chat)["names"])[ref], JSON(page[i].name)) << label << " " << i;
      }
    }
  }

  // Kept so that tests can open further connections to the same file and change it without going
  // through the store.
  std::string path_;
  std::shared_ptr<PlainEngine> plain_;
  // A read-only connection for the reference statements, so the expected lists do not come from
  // the store's own queries.
  std::unique_ptr<Connection> raw_;
  std::string token_;
  std::string limited_;
};

TEST_F(ReadToolsAtScale, ChatsListsWhatTheChatByChatWayLists) {
  expectChatsAsPlain("as filled");
  // A chat archived from WhatsApp and one by another connection, one
  // unarchived, a new chat, a message in an old chat and a chat moved from
  // its LID: each is seen at the next call.
  const auto& first = HeavyUser::accounts()[0];
  // Taken before any change, so the places used below keep meaning the same chats even after the
  // order has moved.
  auto chats = h.store->chats(first);
  Wire::Chat archived;
  archived.jid = chats[1].jid;
  archived.archived = true;
  h.store->upsertChats(first, {archived});
  {
    // Writing through another connection bypasses the store's methods, so anything the engine
    // remembers from the first round must notice a change it was not told about.
    Connection writer(path_, false);
    // The store's own threads (the bookkeeping of the calls above) may be
    // writing: wait for them as the store's connections do.
    writer.setBusyTimeout(5000);
    writer.prepare("UPDATE wa_chat SET archived = 1 WHERE account = ? AND jid = ?")
        .with(first, chats[4].jid)
        .run();
    // Brings back all other archived chats of this account and leaves out the two archived just
    // above, which would otherwise be undone at once.
    writer
        .prepare(
            "UPDATE wa_chat SET archived = 0 WHERE account = ? AND archived = 1 "
            "AND jid NOT IN (?, ?)")
        .with(first, chats[1].jid, chats[4].jid)
        .run();
  }
  Wire::Message fresh;
  fresh.chat = "4917900000001@s.whatsapp.net";
  fresh.sender = fresh.chat;
  fresh.id = "FRESH1";
  // Later than the first account's newest chat, so the new messages also change the order between
  // the two accounts.
  fresh.timestamp = static_cast<std::int64_t>(*chats[0].lastMessageAt) + 120;
  fresh.kind = "text";
  fresh.text = "Hello again";
  auto older = fresh;
  older.chat = chats.back().jid;
  older.sender = older.chat;
  older.id = "FRESH2";
  older.timestamp = fresh.timestamp + 1;
  h.store->ingest(HeavyUser::accounts()[1], {fresh, older}, "live");
  // Moves what is stored under the LID to the person's own jid, so the list must stop showing the
  // old id.
  h.store->refile(first, {{HeavyUser::lidOf(0, 7), HeavyUser::person(0, 7)}});
  expectChatsAsPlain("changed");
}

TEST_F(ReadToolsAtScale, ChatsByNameOrUnreadListWhatTheChatByChatWayListsAfterEveryChange) {
  const auto& first = HeavyUser::accounts()[0];
  const auto& second = HeavyUser::accounts()[1];
  auto chats = h.store->chats(first);
  // Chats the session sees by the defaults: a named group and a person chat
  // named by its contact.
  std::string group, person;
  for (const auto& chat : chats) {
    // Chats with a rule or in the archive are passed over, so these two are visible through the
    // defaults and their names can be searched for.
    if (h.store->chatRule(first, chat.jid) || chat.archived) continue;
    if (WhatsAppID::isGroup(chat.jid)) {
      if (chat.name) group = chat.jid;
    } else if (auto contact = h.store->contact(first, chat.jid);
               contact && contact->name && !h.store->personRule(first, chat.jid)) {
      person = chat.jid;
    }
  }
  ASSERT_FALSE(group.empty() || person.empty());
  // A person chat with no contact name and no push name of its own, so that
  // a push name sent only in a group names it.
  const std::string quiet = "4917600000009@s.whatsapp.net";
  const std::string fresh = "4917600000001@s.whatsapp.net";
  // Stored without a message, so this chat is never unread, which the step that names it relies
  // on.
  h.store->upsertChats(first, {Wire::Chat{quiet}});
  auto live = [&](const Account& account, const std::string& chat, const std::string& sender,
                  const std::string& id, std::optional<std::string> pushName) {
    Wire::Message message;
    message.chat = chat;
    message.sender = sender;
    message.isGroup = WhatsAppID::isGroup(chat);
    message.id = id;
    // The time grows with the length of the id: "P22" gets 103 seconds on top and "P333" gets 104.
    // Each longer id used below is thus a newer message.
    message.timestamp = 2'000'000'100 + static_cast<std::int64_t>(id.size());
    message.kind = "text";
    message.text = "news";
    message.pushName = std::move(pushName);
    h.store->ingest(account, {message}, "live");
  };
  // Only the jid and the archived flag are set; the later search for "ocarina" relies on the name
  // surviving this.
  auto archive = [&](const std::string& jid, bool archived) {
    Wire::Chat chat;
    chat.jid = jid;
    chat.archived = archived;
    h.store->upsertChats(first, {chat});
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    // A query the change makes find something, and whether among unread
    // chats too.
    std::optional<std::string> finds;
    bool unread = false;
  };
  // The steps build on one another and nothing is reset between them, so their order matters. The
  // fresh chat, for example, is made by one step and renamed by two later ones.
  for (const auto& step : std::vector<Step>{
           {"as filled", [] {}, std::nullopt},
           {"a group renamed",
            [&] {
              Wire::Chat renamed;
              renamed.jid = group;
              renamed.isGroup = true;
              renamed.name = "Ocarina Club";
              h.store->upsertChats(first, {renamed});
            },
            "ocarina"},
           {"a contact renamed by another connection",
            [&] {
              Connection writer(path_, false);
              writer.setBusyTimeout(5000);
              writer.prepare("UPDATE rx_contact SET name = 'Zebulon' WHERE account = ? AND jid = ?")
                  .with(first, person)
                  .run();
            },
            "zebulon"},
           {"a push name sent in a group only",
            [&] { live(first, group, quiet, "P22", "Quentin"); }, "quentin"},
           {"a new chat with its first message",
            [&] { live(second, fresh, fresh, "P333", "Marianne"); }, "marianne", true},
           {"a new push name in a person chat",
            [&] { live(second, fresh, fresh, "P4444", "Xaver"); }, "xaver", true},
           {"a chat archived", [&] { archive(group, true); }, std::nullopt},
           {"chats read",
            [&] {
              for (const auto& id : HeavyUser::accounts()) {
                for (const auto& row : h.store->chats(id)) {
                  // One unread chat in each account is read, since the loop stops after the first
                  // it finds. The group received a message earlier, and the step that unarchives
                  // it expects it not to be among the unread chats, so it has to be read by then.
                  if (row.unreadCount == 0) continue;
                  Store::MessageQuery unread;
                  unread.chat = row.jid;
                  unread.unreadOnly = true;
                  std::vector<std::string> ids;
                  for (const auto& message : h.store->messages(id, unread))
                    ids.push_back(message.id);
                  h.store->markRead(id, row.jid, ids);
                  break;
                }
              }
            },
            std::nullopt},
           {"new messages in old chats",
            [&] {
              live(first, chats[7].jid, chats[7].jid, "P55555", std::nullopt);
              // A newer message makes the fresh chat unread again, which the last step counts on
              // when it looks for "yolanda" among unread chats.
              live(second, fresh, fresh, "P666666", "Xaver");
            },
            std::nullopt},
           {"a chat unarchived", [&] { archive(group, false); }, "ocarina"},
           {"contacts replaced",
            [&] {
              Wire::Contact renamed;
              renamed.jid = fresh;
              renamed.fullName = "Yolanda";
              // Replaces all contacts of this account with this one, so its other chats lose their
              // contact names too. The new name has to rank above the push name "Xaver".
              h.store->replaceContacts(second, {renamed});
            },
            "yolanda", true},
       }) {
    step.change();
    if (step.finds) {
      // The plain list itself must find the changed chat, or the comparison would pass with both
      // lists empty.
      EXPECT_FALSE(plainChats(step.finds).empty()) << step.what;
      // Checked in both directions: a step not marked unread must find nothing among the unread
      // chats.
      EXPECT_EQ(!plainChats(step.finds, true).empty(), step.unread) << step.what;
    }
    expectChatsAsPlain(step.what, step.finds);
  }
}

TEST_F(ReadToolsAtScale, PeopleListsWhatTheContactByContactWayListsAndSeesEveryChange) {
  expectPeopleAsPlain("as filled");
  // With numbers shown a query of digits matches numbers too.
  auto defaults = h.store->privacyDefaults();
  defaults.showPhoneNumbers = true;
  h.store->setPrivacyDefaults(defaults);
  expectPeopleAsPlain("numbers shown");
  // Contacts renamed by another connection, a person hidden and one made
  // visible again, and the other account's contacts replaced: each is seen
  // at the next call.
  const auto& first = HeavyUser::accounts()[0];
  // Read before the changes, so the places used below do not shift when people are renamed or
  // hidden.
  auto contacts = h.store->contacts(first);
  {
    Connection writer(path_, false);
    // The store's own threads (the bookkeeping of the calls above) may be
    // writing: wait for them as the store's connections do.
    writer.setBusyTimeout(5000);
    writer
        .prepare(
            "UPDATE rx_contact SET name = 'Marvin Zed', foldedName = 'marvin zed' "
            "WHERE account = ? AND jid = ?")
        .with(first, contacts[3].jid)
        .run();
  }
  auto hidden = h.store->hiddenPeople(first);
  ASSERT_FALSE(hidden.empty());
  h.store->setPersonRule(first, contacts[0].jid, PersonReach::hidden);
  // Passing no rule removes the one that was set, which makes this person visible again. The list
  // of hidden people was read before the new one was added, so this cannot undo the line above.
  h.store->setPersonRule(first, *hidden.begin(), std::nullopt);
  const auto& second = HeavyUser::accounts()[1];
  auto others = h.store->contacts(second);
  std::vector<Wire::Contact> kept;
  // Keeps every second contact under a new name and drops the rest. The names begin with "Mara",
  // so the queries for "mar" must find the new ones and lose the old.
  for (std::size_t i = 0; i < others.size(); i += 2) {
    Wire::Contact contact;
    contact.jid = others[i].jid;
    contact.fullName = "Mara " + std::to_string(i);
    kept.push_back(contact);
  }
  h.store->replaceContacts(second, kept);
  // Hiding numbers again also has to end the matches by number at the next call.
  defaults.showPhoneNumbers = false;
  h.store->setPrivacyDefaults(defaults);
  expectPeopleAsPlain("changed");
}

TEST_F(ReadToolsAtScale, SearchFindsWhatTheChatByChatWayFinds) {
  // Chats asking by default (few searched), and readable by default with
  // and without archived chats hidden (most searched).
  struct Defaults {
    Reach reach;
    bool hideArchived;
  };
  for (auto [reach, hideArchived] : {Defaults{Reach::ask, true}, Defaults{Reach::readable, false},
                                     Defaults{Reach::readable, true}}) {
    PrivacyDefaults defaults = h.store->privacyDefaults();
    defaults.chatReach = reach;
    defaults.hideArchived = hideArchived;
    h.store->setPrivacyDefaults(defaults);
    auto label = std::string(rawValue(reach)) + (hideArchived ? ", archived hidden: " : ": ");
    // These stress the matching in different ways: a word in many texts and one in few, a marked
    // letter, a query shorter than a trigram, and a percent sign, which is a wildcard in SQL LIKE
    // but must match as itself here.
    for (const auto& text : {std::string(corpus::commonWord), std::string(corpus::rareWord),
                             std::string("café"), std::string("ok"), std::string("50%")}) {
      for (std::int64_t limit : {1, 20, 100}) {
        auto result =
            call("parlorix_search", {{"session", token_}, {"text", text}, {"limit", limit}});
        ASSERT_TRUE(result.ok) << result.summary;
        auto expected = plainSearch(text, limit);
        if (text == corpus::commonWord) {
          // The common word has to fill each limit, so that cutting the merged list is really
          // tested.
          EXPECT_EQ(static_cast<std::int64_t>(expected.ids.size()), limit) << label;
        }
        // The setup gave some chats their own ask and listed rules, so some remain unsearched even
        // when the default is readable.
        EXPECT_GT(expected.notSearched, 0) << label << text;
        std::vector<std::string> ids;
        for (const auto& message : *(*result.data)["messages"]->arrayValue())
          ids.push_back(*message["id"]->stringValue());
        // The ids are compared in order, so a wrong choice among messages of the same second fails
        // as well.
        EXPECT_EQ(ids, expected.ids) << label << text << " limit " << limit;
        auto warning = "W_NOT_SEARCHED: " + std::to_string(expected.notSearched) +
                       " chats you cannot read were not searched";
        ASSERT_FALSE(result.warnings.empty()) << label << text;
        EXPECT_EQ(result.warnings.front(), warning) << label << text;
      }
    }
  }
}

// A phrase whose trigrams thousands of texts hold is looked for newest first
// by time, the index's candidates, the queue and the media matches shared by
// both accounts' searches. Rows stored out of time order in both accounts,
// the phrase inside a word and across a word join, in capitals and with
// marks the fold takes off, only in a photo's reading, and sent by hidden
// people; queued and then indexed: the pages are the chat-by-chat ones.
TEST_F(ReadToolsAtScale, APhraseWalkedNewestFirstFindsWhatTheChatByChatWayFinds) {
  // "ensee youth club" holds "see you" inside words and across the space between them. The last
  // text lacks the phrase, so those messages can match only through their photo's reading.
  const char* const texts[] = {"See you at noon",  "SÉE YOU soon",     "you see, yours",
                               "see ya, you know", "ensee youth club", "Seé-you? no, see  you",
                               "a photo"};
  const auto& accounts = HeavyUser::accounts();
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    const auto& id = accounts[a];
    auto chats = h.store->chats(id);
    auto hidden = h.store->hiddenPeople(id);
    ASSERT_FALSE(hidden.empty());
    std::vector<Wire::Message> batch;
    std::vector<std::pair<std::string, std::string>> photos;  // chat, id
    for (int i = 0; i < 1'400; ++i) {
      Wire::Message m;
      m.id = "PHRASE" + std::to_string(a) + "-" + std::to_string(i);
      m.chat = chats[static_cast<std::size_t>(i * 7) % chats.size()].jid;
      // Each ninth message comes from a hidden person and each eleventh is an own one. Number 18
      // is therefore dropped for its sender, while number 99 is both and passes, because own
      // messages skip that check.
      m.sender = i % 9 == 0 ? *hidden.begin() : m.chat;
      m.fromMe = i % 11 == 0;
      // Times scattered over the corpus's and past them, unlike the storing
      // order.
      m.timestamp = 1'600'000'000 + (static_cast<std::int64_t>(i) * 7'919) % 400'000;
      m.text = texts[i % 7];
      m.kind = "text";
      if (i % 7 == 6) {
        m.kind = "image";
        m.media = Wire::Message::Media{};
        m.media->mimeType = "image/jpeg";
        photos.emplace_back(m.chat, m.id);
      }
      batch.push_back(std::move(m));
    }
    h.store->ingest(id, batch, "history");
    for (std::size_t p = 0; p < photos.size(); ++p) {
      // The readings alternate between one that holds "see you" once folded and one that has the
      // words apart.
      h.store->saveMediaText(id, photos[p].first, photos[p].second, Store::MediaTextKind::imageText,
                             p % 2 == 0 ? "Sée you by the lake" : "seen by you", std::nullopt,
                             std::nullopt);
    }
  }
  // The queued round has to come first, since the texts leave the queue in the second round and
  // are not put back. The answers must be the same in both.
  for (bool indexed : {false, true}) {
    if (indexed) {
      while (h.store->indexQueuedTexts()) {
      }
    }
    for (auto [reach, hideArchived] :
         {std::pair{Reach::ask, true}, std::pair{Reach::readable, false}}) {
      PrivacyDefaults defaults = h.store->privacyDefaults();
      defaults.chatReach = reach;
      defaults.hideArchived = hideArchived;
      h.store->setPrivacyDefaults(defaults);
      // The queries differ in capitals, in starting or ending in the middle of a word, and in a
      // doubled space.
      for (const char* text : {"see you", "SEE YOU", "e you", "ee  yo"}) {
        for (std::int64_t limit : {1, 20, 100}) {
          const auto label = std::string(text) + " limit " + std::to_string(limit) +
                             (indexed ? " indexed " : " queued ") + std::string(rawValue(reach));
          auto result =
              call("parlorix_search", {{"session", token_}, {"text", text}, {"limit", limit}});
          ASSERT_TRUE(result.ok) << result.summary;
          auto expected = plainSearch(text, limit);
          // An empty expected list would let a search that finds nothing pass.
          ASSERT_FALSE(expected.ids.empty()) << label;
          std::vector<std::string> ids;
          for (const auto& message : *(*result.data)["messages"]->arrayValue())
            ids.push_back(*message["id"]->stringValue());
          EXPECT_EQ(ids, expected.ids) << label;
        }
      }
    }
  }
}

}  // namespace
}  // namespace parlorix::testing
