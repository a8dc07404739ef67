/*
 * Checks how a scheduled message survives being stored as JSON bytes, what a generated ID looks
 * like, and when an item counts as held by a stop. The encoding tests write a record with
 * `encoded` and read it back, while the last test builds its outbox rows in memory without a store
 * or engine. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {
namespace {

using hublet::JSON;
using State = Store::ScheduledState;

Bytes bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Comparing the whole parsed object makes the test fail if an unset field, such as the file or the
// handle, is written at all, even as null.
TEST(ScheduledSend, APersonsTextKeepsOnlyWhatItHas) {
  ScheduledSend record;
  record.text = "See you";
  record.actions = {Action::send};
  record.reachAtScheduling = Reach::readable;
  record.label = "Ana";
  auto encoded = record.encoded();
  EXPECT_EQ(JSON::parse(std::string(encoded.begin(), encoded.end())),
            JSON::object({{"text", "See you"},
                          {"actions", JSON::array({"send"})},
                          {"reachAtScheduling", "readable"},
                          {"label", "Ana"}}));
  EXPECT_EQ(ScheduledSend::decode(encoded), record);

  // Empty text is not kept as an empty string: after a round trip it reads as absent.
  record.text = "";
  auto empty = record.encoded();
  EXPECT_EQ(ScheduledSend::decode(empty).text, std::nullopt);
}

// Fills the fields that the person's record leaves unset, so the final equality covers the file,
// the reply and the handle. The JSON checks pin the spellings, which a round trip alone cannot: if
// writing and reading both changed "new_chat", the records would still match, but rows stored
// earlier would not read.
TEST(ScheduledSend, AnAgentsFileRoundTrips) {
  ScheduledSend record;
  record.text = "The plan";
  record.file =
      OutgoingFile{MessageKind::document, "/o/s1/plan.pdf", "plan.pdf", "application/pdf", 120};
  record.reply = Wire::ReplyReference{"M1", "15550002@s.whatsapp.net", "Hi"};
  record.handleDigest = "abc";
  record.handleID = "h1";
  record.agent = "Plan dinner";
  record.actions = {Action::newChat, Action::sendFile};
  record.reachAtScheduling = Reach::ask;
  record.label = "+15550002";
  auto encoded = record.encoded();
  auto json = JSON::parse(std::string(encoded.begin(), encoded.end()));
  EXPECT_EQ(*json["actions"], JSON::array({"new_chat", "send_file"}));
  EXPECT_EQ(*(*json["file"])["kind"], JSON("document"));
  EXPECT_EQ(ScheduledSend::decode(encoded), record);
}

// The cases lack, in turn, the label, the actions and the reach; the last is not JSON at all.
// `decoded` must report each as an empty result.
TEST(ScheduledSend, RecordsMissingARequiredKeyDoNotRead) {
  for (const auto* text : {
           R"({"actions":["send"],"reachAtScheduling":"readable"})",
           R"({"label":"Ana","reachAtScheduling":"readable"})",
           R"({"label":"Ana","actions":["send"]})",
           "not json",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ScheduledSend::decoded(bytes(text)), std::nullopt);
  }
}

// Repeats 200 times because a wrong character might turn up only in some IDs. The length check is
// an ASSERT, so the indexing and `substr` after it never run on an empty ID.
TEST(ScheduledID, ElevenCharactersStartingWithS) {
  for (int i = 0; i < 200; ++i) {
    auto id = makeScheduledID();
    ASSERT_EQ(id.size(), 11u);
    EXPECT_EQ(id[0], 's');
    // The cast is needed because `std::isalnum` is undefined for negative values, which a plain
    // char can hold.
    for (char c : id.substr(1))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  }
  EXPECT_NE(makeScheduledID(), makeScheduledID());
}

// Each later case changes one condition of the first: not paused, already sending, already sent,
// or no handle digest. Each change alone must turn the result to false.
TEST(ScheduledItem, OnlyAnAgentsWaitingMessageIsHeldByStop) {
  ScheduledSend agents;
  agents.handleDigest = "abc";
  agents.label = "Ana";
  ScheduledSend persons;
  persons.label = "Ana";
  struct Case {
    const ScheduledSend* record;
    State state;
    bool paused;
    bool held;
  };
  for (const auto& c : std::vector<Case>{{&agents, State::scheduled, true, true},
                                         {&agents, State::scheduled, false, false},
                                         {&agents, State::sending, true, false},
                                         {&agents, State::sent, true, false},
                                         {&persons, State::scheduled, true, false}}) {
    Store::OutboxRow row;
    row.id = "s1";
    row.state = c.state;
    EXPECT_EQ(ScheduledItem::make(row, *c.record, c.paused).heldByStop, c.held)
        << rawValueOf(c.state) << " paused " << c.paused;
  }
}

}  // namespace
}  // namespace parlorix
