/*
 * Fills the store with contacts, chats and reach rules, then calls the people and group tools by
 * name and compares their replies. The data part of a reply carries refs, roles and flags, while
 * names and topics sit in the separate chat part. Expected refs are read back from the store, so
 * the tests do not depend on how a ref is built. The people tests work from stored contacts; the
 * group test also scripts a WhatsApp answer, which the tool asks for while it runs.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

// Keeps one session token that tool() adds to its calls. Assigning a new value to token moves
// later tool() calls to another session, which the end of the list test relies on.
class EnginePeople : public ReadSide {
 protected:
  EnginePeople() {
    // Chats without a rule of their own are readable unless archived. Tests set single chats or
    // people apart from this, and call it again to show phone numbers.
    defaultReach(Reach::readable, /*hideArchived=*/true);
    token = session();
  }
  Envelope tool(const std::string& name, JSONObject arguments) {
    arguments.set("session", token);
    return call(name, std::move(arguments));
  }
  // A phone or name that is not given stays unset instead of becoming an empty string, so a test
  // can tell a nameless contact from a named one.
  static Wire::Contact contact(std::string jid, std::optional<std::string> name,
                               std::optional<std::string> phone = std::nullopt) {
    Wire::Contact made;
    made.jid = std::move(jid);
    made.phone = std::move(phone);
    made.fullName = std::move(name);
    return made;
  }
  std::string token;
};

TEST_F(EnginePeople, ListsVisibleContactsByName) {
  const std::string carol = "15550004@s.whatsapp.net";
  const std::string dan = "15550005@s.whatsapp.net";
  const std::string eve = "15550006@s.whatsapp.net";
  // Eve has no full name but two others. The reply is expected to name her "Eve's Bakery", so the
  // business name goes before the push name.
  auto business = contact(eve, std::nullopt);
  business.businessName = "Eve's Bakery";
  business.pushName = "Eve";
  // Five contacts lead to three people: Carol is hidden by her rule below, and Dan has no name of
  // any kind.
  contacts({contact(ana, "Ana", "+15550002"), contact(ben, "Ben"), contact(carol, "Carol"),
            contact(dan, std::nullopt), business});
  h.store->setPersonRule(account, carol, PersonReach::hidden);
  const auto anaChat = chat(ana);
  // A chat that is merely listed, not readable, is still enough for Ana's entry to carry its chat
  // ref.
  h.store->setChatRule(account, ana, Reach::listed);
  chat(ben, std::nullopt, /*archived=*/true);  // hidden as archived
  const auto anaRef = h.store->personRef(account, ana);
  const auto benRef = h.store->personRef(account, ben);
  const auto eveRef = h.store->personRef(account, eve);

  auto all = tool("parlorix_people", {});
  EXPECT_EQ(all.summary, "3 of 3 people.");
  // The whole object is compared, so a name or number slipping into the data part would fail here.
  // Ben stays in the list although his chat is hidden; just the chat ref is missing.
  EXPECT_EQ(*all.data,
            JSON(JSONObject{{"people", JSON(JSON::Array{
                                           JSON(JSONObject{{"ref", anaRef}, {"chat", anaChat}}),
                                           JSON(JSONObject{{"ref", benRef}}),
                                           JSON(JSONObject{{"ref", eveRef}}),
                                       })}}));
  EXPECT_EQ(*all.chat,
            JSON(JSONObject{
                {"names",
                 JSON(JSONObject{{anaRef, "Ana"}, {benRef, "Ben"}, {eveRef, "Eve's Bakery"}})}}));
  // The first number counts the people returned, the second those that matched before the limit
  // cut the list.
  EXPECT_EQ(tool("parlorix_people", {{"limit", 1}}).summary, "1 of 3 people.");
  // Matching ignores case and looks at the business name too, as Eve has no full name to match.
  EXPECT_EQ(tool("parlorix_people", {{"query", "BAKERY"}}).summary, "1 of 1 people.");

  // Digits find by number only while numbers are shown.
  auto hiddenNumbers = tool("parlorix_people", {{"query", "0003"}});
  EXPECT_EQ(hiddenNumbers.summary, "No one found.");
  // With no one found the chat part is absent, not an empty object, so it must not be dereferenced
  // here.
  EXPECT_FALSE(hiddenNumbers.chat);
  defaultReach(Reach::readable, true, /*showPhoneNumbers=*/true);
  // Ben was added without a phone, yet "0003" now finds him as +15550003. The same query found no
  // one while numbers were hidden.
  auto shown = tool("parlorix_people", {{"query", "0003"}});
  EXPECT_EQ(*shown.data,
            JSON(JSONObject{{"people", JSON(JSON::Array{JSON(JSONObject{
                                           {"ref", benRef}, {"number", "+15550003"}})})}}));

  // A limited session sees no direct chat outside its limit.
  ASSERT_TRUE(call("parlorix_session_close", {{"session", token}}).ok);
  // This handle is limited to the group, so Ana's direct chat lies outside it.
  auto limited = h.run(
      engine->handOver(std::string("Limited"), std::vector<ChatKey>{ChatKey(account, group)}));
  token = limited;
  // The first person by name is Ana, whose entry had a chat ref in the first reply. She is still
  // listed, so the limit takes away the chat and not the person.
  EXPECT_FALSE(at(tool("parlorix_people", {}).data, {"people", 0}).objectValue()->has("chat"));
}

// Names in plain ASCII are matched by the store, the others by folding: both
// must find the same people, literal percent signs,
// underscores and backslashes included.
TEST_F(EnginePeople, NameQueriesMatchAsciiAndFoldedNamesAlike) {
  std::vector<Wire::Contact> list;
  // The returned reference points into the vector and is valid until the next add() may move the
  // elements. The calls below therefore set a field in the same statement and keep no reference.
  auto add = [&](std::optional<std::string> name) -> Wire::Contact& {
    // The list size gives each contact its own address: the first is 15550100, the ninth 15550108.
    list.push_back(contact("1555010" + std::to_string(list.size()) + "@s.whatsapp.net", name));
    return list.back();
  };
  add("Mario Rossi");
  add("M\xc3\x84RTA");                           // folds to "marta"
  add("\xef\xbc\xad\xef\xbd\x81\xef\xbd\x92k");  // full-width "Mar" and "k"
  add("Omar");
  add("100% Mar_k");
  // The name is M, a, a backslash and r. It does not contain "mar", so it is not among the seven.
  add("Ma\\r");
  add(std::nullopt).businessName = "Marble Co";
  add(std::nullopt).pushName = "marty";
  add(std::nullopt);  // no name at all
  contacts(list);
  chat(ana);  // makes the account known

  struct Case {
    std::string query;
    std::string summary;
  };
  // "mar" finds Mario, the accented and the full-width name, Omar, "100% Mar_k", Marble Co and
  // marty, which makes seven. Were % or _ taken as a wildcard, those queries would find more than
  // one person.
  for (const auto& [query, summary] : std::vector<Case>{
           {"mar", "7 of 7 people."},
           {"M\xc3\x84R", "7 of 7 people."},
           {"MAR", "7 of 7 people."},
           {"rta", "1 of 1 people."},
           {"%", "1 of 1 people."},
           {"_", "1 of 1 people."},
           {"\\r", "1 of 1 people."},
           {"zzz", "No one found."},
       }) {
    EXPECT_EQ(tool("parlorix_people", {{"query", query}}).summary, summary) << query;
  }
  // The total stays seven under a limit of two, so matches from both ways of matching are counted
  // before the cut.
  EXPECT_EQ(tool("parlorix_people", {{"query", "mar"}, {"limit", 2}}).summary, "2 of 7 people.");
}

TEST_F(EnginePeople, GroupDescribesParticipantsLive) {
  const std::string carol = "15550004@s.whatsapp.net";
  const auto family = chat(group, "Family");
  const auto anaChat = chat(ana);
  contacts({contact(ana, "Ana")});
  // Both hidden people come back under other addresses: Carol as 222@lid with her phone number,
  // the other as 333@lid with 999@lid as its lid. A rule has to hold for each address a
  // participant is known by.
  h.store->setPersonRule(account, carol, PersonReach::hidden);
  h.store->setPersonRule(account, "999@lid", PersonReach::hidden);

  // A direct chat is refused before the link is looked at: no account is linked yet, but the error
  // is about the argument.
  expectFailure(tool("parlorix_group", {{"chat", anaChat}}), ErrorCode::invalidArguments,
                anaChat + " is a chat with one person, not a group.");
  expectFailure(tool("parlorix_group", {{"chat", family}}), ErrorCode::notLinked);
  EXPECT_TRUE(h.whatsApp->calls().empty());

  link();
  // Optional fields are left out of the JSON when not given, so the tool meets participants with
  // no phone, lid or display name at all.
  auto participant = [](const char* jid, std::optional<std::string> phone, bool admin, bool owner,
                        std::optional<std::string> lid = std::nullopt,
                        std::optional<std::string> shown = std::nullopt) {
    JSONObject made{{"jid", jid}, {"isAdmin", admin}, {"isSuperAdmin", owner}};
    if (phone) made.set("phone", *phone);
    if (lid) made.set("lid", *lid);
    if (shown) made.set("displayName", *shown);
    return JSON(std::move(made));
  };
  h.whatsApp->answer(
      "group_info",
      JSON(JSONObject{
          {"jid", group},
          {"name", "Family"},
          {"topic", "Sunday lunch"},
          {"created", 1773480413},
          {"isAnnounce", true},
          {"isLocked", false},
          {"participantCount", 5},
          {"participants", JSON(JSON::Array{
                               participant("111@lid", "+15550002", true, true),
                               participant(ben, std::nullopt, true, false, std::nullopt, "Benny"),
                               participant("222@lid", "+15550004", false, false),
                               participant("333@lid", std::nullopt, false, false, "999@lid"),
                               participant("444@lid", std::nullopt, false, false),
                           })}}));

  auto result = tool("parlorix_group", {{"chat", family}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Group " + family + ": 5 participants.");
  // The two refused calls above sent nothing, so this is the first request. The assertion also
  // guards the indexing below.
  ASSERT_EQ(h.whatsApp->calls().size(), 1u);
  EXPECT_EQ(h.whatsApp->calls()[0].method, "group_info");
  EXPECT_EQ(h.whatsApp->calls()[0].arguments,
            JSON(JSONObject{{"account", "15550001"}, {"jid", group}}));
  // Ana is listed as 111@lid, but her phone number leads to the ref of her known address, so she
  // does not become a second person.
  const auto anaRef = h.store->personRef(account, ana);
  const auto benRef = h.store->personRef(account, ben);
  const auto lidRef = h.store->personRef(account, "444@lid");
  // Ana is both admin and super admin and gets the higher role, owner; a plain member gets no role
  // field. Five participants less three shown gives othersNotShown 2, while participantCount still
  // counts the hidden ones.
  EXPECT_EQ(
      *result.data,
      JSON(JSONObject{{"ref", family},
                      {"participantCount", 5},
                      {"participants", JSON(JSON::Array{
                                           JSON(JSONObject{{"ref", anaRef}, {"role", "owner"}}),
                                           JSON(JSONObject{{"ref", benRef}, {"role", "admin"}}),
                                           JSON(JSONObject{{"ref", lidRef}}),
                                       })},
                      {"onlyAdminsSend", true},
                      {"onlyAdminsEdit", false},
                      {"othersNotShown", 2},
                      {"created", "2026-03-14T09:26:53Z"}}));
  // Ana's name comes from the stored contact, Ben's from the display name in the group answer.
  // With neither, the person is called "Unknown".
  EXPECT_EQ(
      *result.chat,
      JSON(JSONObject{
          {"name", "Family"},
          {"topic", "Sunday lunch"},
          {"names", JSON(JSONObject{{anaRef, "Ana"}, {benRef, "Benny"}, {lidRef, "Unknown"}})}}));

  // Numbers are shown only for phone addresses, and only when allowed.
  defaultReach(Reach::readable, true, /*showPhoneNumbers=*/true);
  auto numbered = tool("parlorix_group", {{"chat", family}});
  EXPECT_EQ(at(numbered.data, {"participants", 0, "number"}), JSON("+15550002"));
  // Entry 2 is 444@lid, for which the answer gave no phone, so there is no number to show.
  EXPECT_FALSE(at(numbered.data, {"participants", 2}).objectValue()->has("number"));

  // The caller gets the engine's own sentence for this error code; the service's text "offline"
  // does not appear in it.
  h.whatsApp->fail("group_info", WireError("not_connected", "offline"));
  expectFailure(tool("parlorix_group", {{"chat", family}}), ErrorCode::whatsApp,
                "The account is not connected right now.");
}

}  // namespace
}  // namespace parlorix
