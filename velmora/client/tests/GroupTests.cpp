#include <gtest/gtest.h>

#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeDirectory.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using binary::AttrMap;
using binary::NodeList;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;

JID jid(std::string user, std::string_view server = types::DefaultUserServer) {
  return types::NewJID(std::move(user), server);
}

const JID Group = jid("120363-1", types::GroupServer);

// A group as the server describes it: A admin (by LID, with a phone),
// B super admin, C plain member.
WireNode groupNode(bool announce, bool defaultSub) {
  std::vector<WireNode> children{
      WireNode("participant", {{"jid", "100@lid"},
                               {"type", "admin"},
                               {"phone_number", "1555@s.whatsapp.net"},
                               {"display_name", "+1 555 ••• 01"}}),
      WireNode("participant", {{"jid", "1666@s.whatsapp.net"}, {"type", "superadmin"}}),
      WireNode("participant", {{"jid", "1777@s.whatsapp.net"}, {"type", "owner-ish"}}),
  };
  if (announce) children.emplace_back("announcement");
  if (defaultSub) children.emplace_back("default_sub_group");
  return WireNode("group", {{"id", "120363-1"}, {"subject", "Team"}, {"addressing_mode", "lid"}},
                  std::move(children));
}

std::string errorOf(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
  return {};
}

TEST(GroupQueries, ServerRefusalsBecomeTheirReadableErrors) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.groupErrors["120363-9"] = 403;
    directory.install(w.server);
    struct Case {
      JID group;
      std::string text;
      const Error* human;
      const Error* server;
    };
    const std::vector<Case> cases{
        {jid("120363-2", types::GroupServer), "that group does not exist", &ErrGroupNotFound,
         &ErrIQNotFound},
        {jid("120363-9", types::GroupServer), "you're not participating in that group",
         &ErrNotInGroup, &ErrIQForbidden},
    };
    for (const auto& c : cases) {
      std::string text;
      bool human = false, server = false;
      try {
        co_await w.client->GetGroupInfo(Context(), c.group);
      } catch (const Error& e) {
        text = e.what();
        human = e.is(*c.human);
        server = e.is(*c.server);
      }
      EXPECT_EQ(text, c.text);
      EXPECT_TRUE(human) << c.text;
      EXPECT_TRUE(server) << c.text;
    }
    const auto sent = w.server.sent("iq", "w:g2").back();
    EXPECT_EQ(sent.attr("to"), "120363-9@g.us");
    EXPECT_EQ(sent.child("query")->attr("request"), "interactive");
    const auto cache = co_await w.client->groups().cache().snapshot();
    EXPECT_TRUE(cache.empty());
    co_await w.shutdown();
  });
}

TEST(GroupQueries, GroupInfoFillsTheCacheAndMissesQueryOnce) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    FakeDirectory directory;
    directory.groups["120363-1"] = groupNode(true, true);
    directory.install(w.server);

    auto first = co_await w.client->groups().getCachedGroupData(Context(), Group);
    auto second = co_await w.client->groups().getCachedGroupData(Context(), Group);
    EXPECT_EQ(directory.groupQueries, 1);
    EXPECT_EQ(first.Members,
              (std::vector<JID>{jid("100", types::LIDServer), jid("1666"), jid("1777")}));
    EXPECT_EQ(first.Admins, (std::vector<JID>{jid("100", types::LIDServer), jid("1666")}));
    EXPECT_EQ(second.Members, first.Members);
    EXPECT_EQ(first.AddressingMode, "lid");
    EXPECT_TRUE(first.ReadOnly);
    EXPECT_TRUE(first.CommunityAnnouncementGroup);
    // The member's phone pair reached the LID store.
    EXPECT_EQ(w.memory->lidToPN[jid("100", types::LIDServer)], jid("1555"));

    // Without the announcement flag it is no announcement group.
    directory.groups["120363-1"] = groupNode(false, true);
    auto info = co_await w.client->GetGroupInfo(Context(), Group);
    EXPECT_EQ(info->Name, "Team");
    EXPECT_EQ(info->Participants[0].DisplayName, "+1 555 ••• 01");
    EXPECT_TRUE(info->Participants[1].IsSuperAdmin && info->Participants[1].IsAdmin);
    EXPECT_FALSE(info->Participants[2].IsAdmin);
    auto replaced = co_await w.client->groups().getCachedGroupData(Context(), Group);
    EXPECT_FALSE(replaced.ReadOnly);
    EXPECT_FALSE(replaced.CommunityAnnouncementGroup);

    auto joined = co_await w.client->GetJoinedGroups(Context());
    CO_REQUIRE(joined.size() == 1);
    EXPECT_EQ(joined[0]->JID, Group);
    const auto list = w.server.sent("iq", "w:g2").back();
    EXPECT_EQ(list.attr("to"), "@g.us");
    EXPECT_TRUE(list.child("participating")->child("participants"));
    EXPECT_TRUE(list.child("participating")->child("description"));
    co_await w.shutdown();
  });
}

TEST(GroupQueries, OnlyAdminsPostInReadOnlyGroups) {
  groupMetaCache cache;
  cache.ReadOnly = true;
  cache.Admins = {jid("1666")};
  WAWebProtobufsE2E::Message text;
  text.set_conversation("hi");
  WAWebProtobufsE2E::Message reaction;
  reaction.mutable_reactionmessage()->set_text("+");
  const JID adminDevice{"1666", 0, 4, 0, "s.whatsapp.net"};
  EXPECT_TRUE(groupMetaCache::CanSend(nullptr, jid("1777"), text));
  EXPECT_FALSE(groupMetaCache::CanSend(&cache, jid("1777"), text));
  EXPECT_TRUE(groupMetaCache::CanSend(&cache, jid("1777"), reaction));
  EXPECT_TRUE(groupMetaCache::CanSend(&cache, adminDevice, text));
  cache.ReadOnly = false;
  EXPECT_TRUE(groupMetaCache::CanSend(&cache, jid("1777"), text));
}

Node notification(NodeList children) {
  return Node("notification",
              AttrMap{{"from", Group},
                      {"type", "w:gp2"},
                      {"id", "n1"},
                      {"t", "1700000000"},
                      {"participant", jid("1666")},
                      {"notify", "Bo"}},
              std::move(children));
}

Node participants(std::string tag, NodeList list, AttrMap attrs = {}) {
  return Node(std::move(tag), std::move(attrs), std::move(list));
}

Node participant(JID who, AttrMap extra = {}) {
  extra.emplace("jid", std::move(who));
  return Node("participant", std::move(extra));
}

TEST(GroupChanges, ChangeNotificationsBecomeEventsAndPatchTheCache) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    // A change for a group nobody cached creates no entry.
    Node note0 = notification({participants("add", {participant(jid("1888"))})});
    auto uncached = co_await c.groups().parseGroupNotification(std::move(note0));
    auto cache = co_await c.groups().cache().snapshot();
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(std::any_cast<events::GroupInfo>(uncached.event).Join,
              (std::vector<JID>{jid("1888")}));

    // A create notification caches the group and is a JoinedGroup.
    Node note1 =
        notification({Node("create", AttrMap{{"reason", "invite"}, {"key", "k1"}},
                           NodeList{Node("group", AttrMap{{"id", "120363-1"}, {"subject", "Team"}},
                                         NodeList{participant(jid("1666"), {{"type", "admin"}}),
                                                  participant(jid("1777"))})})});
    auto created = co_await c.groups().parseGroupNotification(std::move(note1));
    const auto* joined = std::any_cast<events::JoinedGroup>(&created.event);
    CO_REQUIRE(joined);
    EXPECT_EQ(joined->Reason, "invite");
    EXPECT_EQ(joined->CreateKey, "k1");
    EXPECT_EQ(joined->Name, "Team");
    EXPECT_EQ(joined->Sender, jid("1666"));
    cache = co_await c.groups().cache().snapshot();
    CO_REQUIRE(cache.count(Group) == 1);

    // Joins of known members change nothing; a leaving admin leaves both lists.
    const JID lidMember = jid("200", types::LIDServer);
    Node note2 = notification(
        {participants(
             "add",
             {participant(jid("1777")), participant(lidMember, {{"phone_number", jid("1999")}})},
             {{"reason", "linked_group_join"}, {"v_id", "5"}}),
         participants("remove", {participant(jid("1666"))}),
         participants("promote",
                      {participant(jid("1777"), {{"lid", jid("300", types::LIDServer)}})},
                      {{"v_id", "7"}, {"prev_v_id", "6"}}),
         Node("unlocked"), Node("not_ephemeral"),
         Node("description", AttrMap{{"id", "d1"}}, NodeList{Node("delete")})});
    auto change = co_await c.groups().parseGroupNotification(std::move(note2));
    const auto& event = std::any_cast<events::GroupInfo&>(change.event);
    EXPECT_EQ(event.JoinReason, "linked_group_join");
    // The last membership child's versions stand.
    EXPECT_EQ(event.ParticipantVersionID, "7");
    EXPECT_EQ(event.PrevParticipantVersionID, "6");
    CO_REQUIRE(event.Locked && event.Ephemeral && event.Topic);
    EXPECT_FALSE(event.Locked->IsLocked);
    EXPECT_FALSE(event.Ephemeral->IsEphemeral);
    EXPECT_TRUE(event.Topic->TopicDeleted);
    EXPECT_EQ(event.Topic->TopicSetBy, jid("1666"));
    EXPECT_FALSE(event.Announce.has_value());
    // The pairs of every membership child are kept, not only the last one's.
    EXPECT_EQ(change.pairs,
              (std::vector<store::LIDMapping>{{lidMember, jid("1999")},
                                              {jid("300", types::LIDServer), jid("1777")}}));
    cache = co_await c.groups().cache().snapshot();
    const auto& entry = cache.at(Group);
    EXPECT_EQ(entry.Members, (std::vector<JID>{jid("1777"), lidMember}));
    EXPECT_EQ(entry.Admins, (std::vector<JID>{jid("1777")}));

    // An announcement change makes the group read-only.
    Node note3 = notification({Node("announcement", AttrMap{{"v_id", "9"}}),
                               participants("demote", {participant(jid("1777"))})});
    co_await c.groups().parseGroupNotification(std::move(note3));
    cache = co_await c.groups().cache().snapshot();
    EXPECT_TRUE(cache.at(Group).ReadOnly);
    EXPECT_TRUE(cache.at(Group).Admins.empty());

    // "create" beside another child is a change with an unknown child.
    Node note4 =
        notification({Node("create"), Node("ephemeral", AttrMap{{"expiration", "604800"}})});
    auto mixed = co_await c.groups().parseGroupNotification(std::move(note4));
    const auto& mixedEvent = std::any_cast<events::GroupInfo&>(mixed.event);
    CO_REQUIRE(mixedEvent.UnknownChanges.size() == 1 && mixedEvent.Ephemeral);
    EXPECT_EQ(mixedEvent.UnknownChanges[0].Tag, "create");
    EXPECT_EQ(mixedEvent.Ephemeral->DisappearingTimer, 604800u);
  });
}

TEST(GroupChanges, BrokenNotificationsFailWholeAndTouchNothing) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    Client& c = *w.client;
    auto empty = c.groups().parseGroupNode(Node("group", AttrMap{{"id", "120363-1"}})).first;
    co_await c.groups().cacheGroupInfo(empty, nullptr);
    struct Case {
      Node node;
      std::string text;
    };
    std::vector<Case> cases{
        {Node("notification", AttrMap{{"from", Group}}),
         "group change doesn't contain required attributes: [didn't find required attribute 't']"},
        {notification({participants("add", {participant(jid("1888"))}),
                       Node("subject", AttrMap{{"subject", "x"}})}),
         "group change subject element doesn't contain required attributes: [didn't find "
         "required attribute 's_t']"},
        {notification({Node("description", AttrMap{{"id", "d"}},
                            NodeList{Node("body", AttrMap{}, std::string("text"))})}),
         "group change description has unexpected body: <body>text</body>"},
        {notification({Node("link", AttrMap{{"link_type", "sub_group"}})}),
         "missing <group> element in group link"},
        {notification({Node("create")}), "group create notification didn't contain group info"},
    };
    for (auto& cs : cases) {
      std::exception_ptr failure;
      try {
        co_await c.groups().parseGroupNotification(cs.node);
      } catch (...) {
        failure = std::current_exception();
      }
      EXPECT_EQ(errorOf(failure), cs.text);
    }
    const auto cache = co_await c.groups().cache().snapshot();
    EXPECT_TRUE(cache.at(Group).Members.empty());
  });
}

}  // namespace
}  // namespace velmora
