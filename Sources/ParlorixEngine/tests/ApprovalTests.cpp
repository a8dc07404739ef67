/*
 * Pins down the wording and flags of the requests put to the person before an agent acts. Table
 * rows go through one shared builder, and the resulting request is asked for its title, its
 * "Always" label, or whether its text may be edited and returnApproves holds. The last two tests
 * cover equality of answers and of requests. No engine or store takes part, so the results depend
 * on the request and answer types alone.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/Approval.hpp"

namespace parlorix {
namespace {

using Request = ApprovalRequest;

// Handle, agent and deadline are fixed, so apart from the fresh id only the parameters vary. The
// agent name set here is the one quoted in the expected titles and labels.
Request request(Request::Kind kind, std::vector<std::string> chats,
                std::optional<std::string> text = std::nullopt, bool scheduled = false) {
  Request r;
  r.id = makeRequestID();
  r.kind = kind;
  r.handle = "h3";
  r.agent = "Trip planner";
  r.chats = std::move(chats);
  r.text = std::move(text);
  // Left unset otherwise: having a send time is what turns "Send this message to Ana?" into
  // "Schedule this message to Ana?".
  if (scheduled) r.sendAt = Date(std::chrono::seconds(2000000000));
  r.deadline = Date(std::chrono::seconds(1900000000));
  return r;
}

// Lets the tables name a bare action where a request kind is wanted.
Request::Kind act(Action action) {
  return Request::ActionKind{action};
}

TEST(ApprovalRequest, Titles) {
  struct Case {
    Request::Kind kind;
    std::vector<std::string> chats;
    bool scheduled;
    std::string title;
  };
  // A send time changes the title only for send, sendFile and newChat, which then share the
  // "Schedule this message" wording, even for a file. Rule titles name the agent and ignore the
  // chats. A read request names just its first chat, while an access request names a single chat
  // and otherwise gives the count, zero included.
  const Case cases[] = {
      {act(Action::send), {"Ana"}, false, "Send this message to Ana?"},
      {act(Action::send), {"Ana"}, true, "Schedule this message to Ana?"},
      {act(Action::sendFile), {"Ana"}, false, "Send this file to Ana?"},
      {act(Action::sendFile), {"Ana"}, true, "Schedule this message to Ana?"},
      {act(Action::newChat), {"+44 20"}, false, "Start a new chat with +44 20?"},
      {act(Action::newChat), {"+44 20"}, true, "Schedule this message to +44 20?"},
      {act(Action::react), {"Ana"}, true, "React in Ana?"},
      {act(Action::markRead), {"Ana"}, true, "Mark Ana as read? The sender will see blue ticks."},
      {act(Action::saveMedia), {"Ana"}, true, "Save media from Ana to this computer?"},
      {act(Action::send), {}, false, "Send this message to a chat?"},
      {act(Action::react), {}, false, "React in a chat?"},
      {Request::RuleKind{Action::sendFile, ActionRule::allow},
       {},
       false,
       "Allow sending files for \u201CTrip planner\u201D?"},
      {Request::RuleKind{Action::markRead, ActionRule::block},
       {"Ana"},
       true,
       "Block marking read for \u201CTrip planner\u201D?"},
      {Request::ReadKind{},
       {"Ana", "Bo"},
       false,
       "Let \u201CTrip planner\u201D read your chat with Ana?"},
      {Request::ReadKind{}, {}, false, "Let \u201CTrip planner\u201D read your chat with a chat?"},
      {Request::AccessKind{},
       {"Ana"},
       false,
       "Let \u201CTrip planner\u201D read your chat with Ana?"},
      {Request::AccessKind{},
       {"Ana", "Bo", "Cy"},
       false,
       "Let \u201CTrip planner\u201D read 3 chats?"},
      {Request::AccessKind{}, {}, false, "Let \u201CTrip planner\u201D read 0 chats?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(c.kind, c.chats, std::nullopt, c.scheduled).title(), c.title);
  }
}

TEST(ApprovalRequest, AlwaysLabels) {
  const std::string these = "Always \u2014 make these chats readable by agents";
  const std::string one = "Always \u2014 make this chat readable by agents";
  EXPECT_EQ(request(act(Action::react), {"Ana"}).alwaysLabel(),
            "Always allow reactions for \u201CTrip planner\u201D");
  EXPECT_EQ(request(act(Action::saveMedia), {"Ana"}).alwaysLabel(),
            "Always allow saving media for \u201CTrip planner\u201D");
  // Whatever rule is proposed, a rule request offers no "Always" label at all, which is nullopt
  // and not an empty string.
  for (auto rule : allCases<ActionRule>()) {
    EXPECT_EQ(request(Request::RuleKind{Action::send, rule}, {}).alwaysLabel(), std::nullopt);
  }
  EXPECT_EQ(request(Request::ReadKind{}, {"Ana"}).alwaysLabel(), one);
  EXPECT_EQ(request(Request::AccessKind{}, {"Ana"}).alwaysLabel(), one);
  // Singular wording needs exactly one chat, so an empty list takes the plural just as three chats
  // do.
  EXPECT_EQ(request(Request::AccessKind{}, {}).alwaysLabel(), these);
  EXPECT_EQ(request(Request::AccessKind{}, {"Ana", "Bo", "Cy"}).alwaysLabel(), these);
}

TEST(ApprovalRequest, EditableAndReturnApproves) {
  struct Case {
    Request::Kind kind;
    std::optional<std::string> text;
    bool editable;
    bool returnApproves;
  };
  // Text is editable for send, sendFile and newChat as long as it is present: an empty caption
  // counts, nullopt does not. Other kinds stay fixed even when they carry text, as the react row
  // with "x" shows.
  const Case cases[] = {
      {act(Action::send), "Hi", true, false},
      {act(Action::send), std::nullopt, false, false},
      {act(Action::sendFile), std::nullopt, false, false},
      {act(Action::sendFile), "", true, false},
      {act(Action::newChat), "Hello", true, false},
      {act(Action::react), "x", false, false},
      {act(Action::markRead), std::nullopt, false, false},
      {act(Action::saveMedia), "x", false, true},
      {Request::RuleKind{Action::send, ActionRule::allow}, "x", false, true},
      {Request::ReadKind{}, std::nullopt, false, true},
      {Request::AccessKind{}, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    auto r = request(c.kind, {"Ana"}, c.text);
    EXPECT_EQ(r.editable(), c.editable) << r.title();
    EXPECT_EQ(r.returnApproves(), c.returnApproves) << r.title();
  }
}

TEST(ApprovalAnswer, AbsentAndEmptyTextDiffer) {
  const auto noText = ApprovalAnswer::allow(true);
  // An empty string means the text was given as empty, nullopt that none was given, so the two
  // must not compare equal.
  const auto emptyText = ApprovalAnswer::allow(true, "");
  const auto deny = ApprovalAnswer::deny();
  EXPECT_NE(noText, emptyText);
  EXPECT_NE(noText, deny);
  EXPECT_NE(emptyText, deny);
  EXPECT_EQ(emptyText, ApprovalAnswer::allow(true, ""));
  EXPECT_NE(ApprovalAnswer::allow(false), noText);
  EXPECT_TRUE(deny.isDeny());
  EXPECT_EQ(emptyText.allowed()->text, "");
}

TEST(ApprovalRequest, EachRequestHasItsOwnID) {
  EXPECT_NE(makeRequestID(), makeRequestID());
  auto a = request(Request::ReadKind{}, {"Ana"});
  // A copy keeps the id and is equal; replacing the id alone is enough to make it differ.
  auto b = a;
  EXPECT_EQ(a, b);
  b.id = makeRequestID();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace parlorix
