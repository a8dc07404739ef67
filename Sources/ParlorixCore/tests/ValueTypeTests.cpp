#include <gtest/gtest.h>

#include <string>

#include "ParlorixCore/MessageKind.hpp"

namespace parlorix {
namespace {

// Every name the service sends reads as its own case and writes back as the
// same text, so rows in existing databases and the tools' JSON keep theirs.
TEST(MessageKindText, EveryNamedKindReadsAsItsCaseAndWritesItsOwnName) {
  const struct {
    const char* name;
    MessageKind::Case value;
  } cases[] = {
      {"text", MessageKind::text},         {"image", MessageKind::image},
      {"video", MessageKind::video},       {"gif", MessageKind::gif},
      {"audio", MessageKind::audio},       {"voice", MessageKind::voice},
      {"document", MessageKind::document}, {"sticker", MessageKind::sticker},
      {"location", MessageKind::location}, {"contact", MessageKind::contact},
      {"poll", MessageKind::poll},         {"reaction", MessageKind::reaction},
      {"edit", MessageKind::edit},         {"revoke", MessageKind::revoke},
  };
  for (const auto& c : cases) {
    const MessageKind kind = MessageKind::fromText(c.name);
    EXPECT_EQ(kind.value(), c.value) << c.name;
    EXPECT_EQ(kind, MessageKind(c.value)) << c.name;
    EXPECT_EQ(kind.name(), c.name);
  }
}

TEST(MessageKindText, AnyOtherTextIsAnUnknownKindThatKeepsIt) {
  for (const char* text : {"hologram", "Text", " text", "text ", "", "unknown"}) {
    const MessageKind kind = MessageKind::fromText(text);
    EXPECT_EQ(kind.value(), MessageKind::unknown) << text;
    EXPECT_EQ(kind.name(), text);
  }
  EXPECT_NE(MessageKind::fromText("hologram"), MessageKind::fromText("holo"));
  EXPECT_EQ(MessageKind::fromText(""), MessageKind());
  EXPECT_NE(MessageKind::fromText("hologram"), MessageKind::unknown);
}

}  // namespace
}  // namespace parlorix
