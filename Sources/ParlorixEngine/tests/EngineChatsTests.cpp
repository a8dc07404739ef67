/*
 * Calls the parlorix_chats tool from a session and checks what it lists. Apart from the empty
 * case, a test sets the default reach and fills the store, opens a session, then compares the two
 * halves of the reply: `data` with references, counts and states, and `chat` with the names.
 * Paging, the rules that hide chats or withhold numbers, and several linked accounts are covered.
 * The store's references tell the chats apart, so tests keep those returned during setup and
 * expect them back in order of activity.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

class EngineChats : public ReadSide {
 protected:
  Envelope chats(const std::string& token, JSONObject arguments = {}) {
    arguments.set("session", token);
    return call("parlorix_chats", std::move(arguments));
  }
  // Keeps the order of the reply, so comparing with it checks sorting as well as content. It
  // dereferences without a check: the reply must have a `chats` array whose entries each carry a
  // string `ref`.
  static std::vector<std::string> refs(const Envelope& result) {
    std::vector<std::string> found;
    for (const auto& chat : *at(result.data, {"chats"}).arrayValue())
      found.push_back(*(*chat["ref"]).stringValue());
    return found;
  }
  // A group with one message at the time.
  std::string active(int number, std::int64_t time, const std::string& name) {
    const auto jid = "1203630000000" + std::to_string(10000 + number) + "@g.us";
    auto reference = chat(jid, name);
    store({text("M" + std::to_string(number), jid, ana, time, "hi")});
    return reference;
  }
};

TEST_F(EngineChats, NothingLinkedNothingStored) {
  auto result = chats(session());
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "No WhatsApp account is linked yet.");
  // The whole object is compared: the empty list and the zero total are present, and a
  // `nextCursor` key would fail the test.
  EXPECT_EQ(*result.data, JSON(JSONObject{{"chats", JSON(JSON::Array{})}, {"total", 0}}));
  // With no chat to name, the `chat` half is absent rather than empty.
  EXPECT_FALSE(result.chat);
}

TEST_F(EngineChats, PagesThroughEveryVisibleChat) {
  defaultReach(Reach::readable);
  // Group 0 is active at 1000 and Group 119 at 1119, so the last one created has to be listed
  // first.
  for (int i = 0; i < 120; ++i)
    active(i, 1000 + i, "Group " + std::to_string(i));
  auto token = session();

  struct Case {
    std::optional<std::string> cursor;
    std::optional<int> limit;
    std::size_t shown;
    std::optional<std::string> next;
    std::string summary;
  };
  // The cursor is an offset into the sorted list, and the page size without a limit is 50. From 90
  // with limit 20 the page ends at 110, below 120, so "110" is the next cursor; from 100 it ends
  // exactly at 120 and there is none. A cursor at or past the end gives an empty page, not an
  // error.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 50, "50", "50 of 120 chats, most recently active first."},
      {"100", std::nullopt, 20, std::nullopt, "20 of 120 chats, most recently active first."},
      {"100", 20, 20, std::nullopt, "20 of 120 chats, most recently active first."},
      {"90", 20, 20, "110", "20 of 120 chats, most recently active first."},
      {"120", std::nullopt, 0, std::nullopt, "0 of 120 chats, most recently active first."},
      {"500", std::nullopt, 0, std::nullopt, "0 of 120 chats, most recently active first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor.value_or("<none>"));
    JSONObject arguments;
    if (c.cursor) arguments.set("cursor", *c.cursor);
    if (c.limit) arguments.set("limit", *c.limit);
    auto result = chats(token, arguments);
    ASSERT_TRUE(result.ok) << result.summary;
    EXPECT_EQ(result.summary, c.summary);
    EXPECT_EQ(size(at(result.data, {"chats"})), c.shown);
    EXPECT_EQ(at(result.data, {"total"}), JSON(120));
    auto next = (*result.data)["nextCursor"];
    EXPECT_EQ(next ? std::optional<std::string>(*next->stringValue()) : std::nullopt, c.next);
    EXPECT_EQ(result.chat.has_value(), c.shown > 0);
  }
  // Newest first: the first page starts with the last active.
  auto first = chats(token, {{"limit", 1}});
  EXPECT_EQ(at(first.chat, {"names"}).objectValue()->pairs()[0].second, JSON("Group 119"));
}

TEST_F(EngineChats, ReachFiltersAndNames) {
  // The order expected below is family at 500, quiet at 400, Ben at 200, then the chat without
  // messages. Secret drops out by its chat rule, Old because it is archived, and Ana's chat by the
  // rule on her as a person.
  defaultReach(Reach::ask, /*hideArchived=*/true);
  const auto family = active(1, 500, "Família Ávila");
  const auto quiet = active(2, 400, "Quiet");
  h.store->setChatRule(account, "120363000000010002@g.us", Reach::listed);
  const auto secret = active(3, 300, "Secret");
  h.store->setChatRule(account, "120363000000010003@g.us", Reach::hidden);
  chat("120363000000010004@g.us", "Old", /*archived=*/true);
  const auto anaChat = chat(ana);
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  const auto benChat = chat(ben);
  store({text("B1", ben, ben, 200, "hello")});
  h.store->markRead(account, ben, {"B1"});
  const auto silent = chat("15550009@s.whatsapp.net");  // no messages

  auto token = session();
  auto other = session("Other");
  // The read waits for the person's answer, hence start(), the answer, then finish(). The approval
  // counts for this session alone: family becomes `readable` for `token` but stays `ask` for
  // `other`.
  auto allowed = start("parlorix_read", {{"session", token}, {"chat", family}});
  ASSERT_TRUE(h.person->answerOldest(ApprovalAnswer::allow(false)));
  ASSERT_TRUE(finish(allowed).ok);

  auto all = chats(token);
  EXPECT_EQ(refs(all), (std::vector<std::string>{family, quiet, benChat, silent}));
  EXPECT_EQ(at(all.data, {"total"}), JSON(4));
  // Comparing the whole object also proves that no `account` or `number` key is present. The time
  // is 500 seconds after the epoch, which is 00:08:20.
  EXPECT_EQ(*at(all.data, {"chats", 0}).objectValue(),
            (JSONObject{{"ref", family},
                        {"group", true},
                        {"reach", "readable"},
                        {"unread", 1},
                        {"lastActive", "1970-01-01T00:08:20Z"}}));
  EXPECT_EQ(at(all.data, {"chats", 1, "reach"}), JSON("listed"));
  EXPECT_EQ(at(all.data, {"chats", 2, "unread"}), JSON(0));
  EXPECT_FALSE(at(all.data, {"chats", 3}).objectValue()->has("lastActive"));
  EXPECT_FALSE(at(all.data, {"chats", 3}).objectValue()->has("number"));
  EXPECT_EQ(
      at(all.chat, {"names"}),
      JSON(JSONObject{
          {family, "Família Ávila"}, {quiet, "Quiet"}, {benChat, "Unknown"}, {silent, "Unknown"}}));
  EXPECT_EQ(at(chats(other).data, {"chats", 0, "reach"}), JSON("ask"));

  EXPECT_EQ(refs(chats(token, {{"unread_only", true}})), (std::vector<std::string>{family, quiet}));
  // The stored name is "Família Ávila", so the search has to ignore both case and accents.
  EXPECT_EQ(refs(chats(token, {{"query", "FAMILIA AVILA"}})), std::vector<std::string>{family});
  auto byNumber = chats(token, {{"query", "15550009"}});
  // A search by number finds nothing while numbers are hidden; otherwise it would reveal what the
  // list withholds. Once the setting changes, the same query in the same session finds the chat.
  EXPECT_EQ(byNumber.summary, "No chats to show.");

  defaultReach(Reach::ask, /*hideArchived=*/true, /*showPhoneNumbers=*/true);
  auto shown = chats(token, {{"query", "15550009"}});
  EXPECT_EQ(refs(shown), std::vector<std::string>{silent});
  EXPECT_EQ(at(shown.data, {"chats", 0, "number"}), JSON("+15550009"));
  EXPECT_EQ(at(shown.chat, {"names", silent.c_str()}), JSON("+15550009"));
}

TEST_F(EngineChats, SeveralAccountsCarryTheirReferences) {
  defaultReach(Reach::readable);
  link(account);
  link(Account("+15550100"));
  const auto mine = active(1, 100, "Mine");
  // active() writes to the fixture's own account, so the second account's chat and message go
  // straight to the store.
  h.store->upsertChats(Account("+15550100"), {Wire::Chat{group, std::string("Theirs"), true}});
  h.store->ingest(Account("+15550100"), {text("T1", group, ana, 200, "hi")}, "history");
  const auto theirs = h.store->chatRef(Account("+15550100"), group);
  ASSERT_EQ(engine->reach().accountRef(account), "a1");
  auto token = session();

  auto both = chats(token);
  // Both accounts share one sorted list: theirs at 200 comes before mine at 100.
  EXPECT_EQ(refs(both), (std::vector<std::string>{theirs, mine}));
  EXPECT_EQ(at(both.data, {"chats", 0, "account"}), JSON("a2"));
  EXPECT_EQ(at(both.data, {"chats", 1, "account"}), JSON("a1"));

  auto one = chats(token, {{"account", "a2"}});
  EXPECT_EQ(refs(one), std::vector<std::string>{theirs});
  // When the call names one account, its entries no longer carry the key.
  EXPECT_FALSE(at(one.data, {"chats", 0}).objectValue()->has("account"));
  expectFailure(chats(token, {{"account", "a9"}}), ErrorCode::accountUnknown, "No account a9.");
}

}  // namespace
}  // namespace parlorix
