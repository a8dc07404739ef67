#include <gtest/gtest.h>

#include "velmora/types/events/Events.hpp"

namespace velmora::types::events {
namespace {

TEST(NewsletterEvents, ReadTheServiceJSON) {
  NewsletterJoin join;
  join.UnmarshalJSON(R"({"id":"120363@newsletter","state":{"type":"ACTIVE"},
    "thread_metadata":{"creation_time":"1700000000","invite":"AbC","name":{"text":"News",
    "id":"7","update_time":"1700000000123456"},"subscribers_count":"42","verification":"VERIFIED",
    "preview":{"url":"https://x","hash":"AQI="},"settings":{"reaction_codes":{"value":"ALL"}}},
    "viewer_metadata":{"mute":"ON","role":"Subscriber"}})");
  EXPECT_EQ(join.ID, NewJID("120363", NewsletterServer));
  EXPECT_EQ(join.State.Type, "active");
  EXPECT_EQ(Unix(join.ThreadMeta.CreationTime), 1700000000);
  EXPECT_EQ(join.ThreadMeta.Name.UpdateTime, UnixMicroTime(1700000000123456));
  EXPECT_EQ(join.ThreadMeta.SubscriberCount, 42);
  EXPECT_EQ(join.ThreadMeta.VerificationState, "verified");
  EXPECT_FALSE(join.ThreadMeta.Picture);
  EXPECT_EQ(join.ThreadMeta.Preview.Hash, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(join.ThreadMeta.Settings.ReactionCodes.Value, "ALL");
  ASSERT_TRUE(join.ViewerMeta);
  EXPECT_EQ(join.ViewerMeta->Role, "subscriber");

  NewsletterMilestone milestone;
  milestone.UnmarshalJSON(
      R"({"newsletter_id":"1@newsletter","message_server_id":"99","type":"views","value":1000})");
  EXPECT_EQ(milestone.MessageServerID, 99);
  EXPECT_EQ(milestone.Value, 1000);

  NotifyAccountReachoutTimelock lock;
  lock.UnmarshalJSON(R"({"enforcement_type":"X","is_active":true,"time_enforcement_ends":"60"})");
  EXPECT_TRUE(lock.IsActive);
  EXPECT_EQ(Unix(lock.TimeEnforcementEnds), 60);

  NewsletterLeave leave;
  EXPECT_THROW(leave.UnmarshalJSON(R"({"id":5})"), Error);
  EXPECT_THROW(leave.UnmarshalJSON(R"({"id":"a.b.c@x"})"), Error);
  EXPECT_ANY_THROW(leave.UnmarshalJSON("{"));
}

}  // namespace
}  // namespace velmora::types::events
