/*
 * Checks how an engine's loosely shaped JSON becomes a Catalogue, and how an EngineError is put
 * into words and into JSON. A Catalogue is built in one step from a parsed document; missing
 * fields get defaults, unknown keys are dropped and an unusable document leaves it empty. The
 * expected strings also fix the order of keys.
 */
#include "HubletMCP/Catalogue.hpp"
#include "HubletMCP/MCP.hpp"

#include <gtest/gtest.h>

namespace hublet {
namespace {

TEST(CatalogueTest, NormalisesEveryListAndKeepsOnlyKnownKeys) {
  Catalogue catalogue(JSON::parse(R"({
    "server": {"name": "engine", "version": "2"},
    "instructions": "be kind",
    "tools": [{"name": "t", "title": "T", "annotations": {}}, {"name": 5, "description": "d", "inputSchema": []}],
    "resources": [{"uri": "a", "mimeType": 7}, {"uri": 3}, {"uri": "b", "mimeType": "text/plain"},
                  {"uri": "b", "mimeType": "text/markdown", "name": "B", "extra": 1}],
    "prompts": [{"name": "p"}]
  })"));
  EXPECT_EQ(catalogue.server, JSON::parse(R"({"name":"engine","version":"2"})"));
  EXPECT_EQ(catalogue.instructions, "be kind");
  // Defaults fill only what is absent. A value of the wrong type, such as the name 5 or an array
  // as schema, is passed on as it is.
  EXPECT_EQ(JSON(JSON::Array(catalogue.tools)).stringified(),
            R"([{"name":"t","description":"","inputSchema":{"type":"object"}},)"
            R"({"name":5,"description":"d","inputSchema":[]}])");
  EXPECT_EQ(JSON(JSON::Array(catalogue.resources)).stringified(),
            R"([{"uri":"a","name":"","mimeType":7,"description":""},)"
            R"({"uri":3,"name":"","mimeType":"application/json","description":""},)"
            R"({"uri":"b","name":"","mimeType":"text/plain","description":""},)"
            R"({"uri":"b","name":"B","mimeType":"text/markdown","description":""}])");
  EXPECT_EQ(JSON(JSON::Array(catalogue.prompts)).stringified(),
            R"([{"name":"p","description":"","arguments":[]}])");
  // The lookup is stricter than the list: "a" keeps its 7 in the listing, yet its looked-up type
  // is the default. The two "b" rows share one entry, in which the later type wins.
  EXPECT_EQ(catalogue.mimeType("a"), "application/json");
  EXPECT_EQ(catalogue.mimeType("b"), "text/markdown");
  EXPECT_EQ(catalogue.mimeType("3"), "application/json");
  EXPECT_EQ(catalogue.mimeTypes.size(), 2u);
}

// An array, an empty object and members of the wrong type must all parse without an exception. A
// missing server stays nullopt, so a caller can tell it from a given one.
TEST(CatalogueTest, AnythingElseGivesTheDefaults) {
  for (const char* document : {"[]", "{}", R"({"server":"s","tools":{},"instructions":3})"}) {
    Catalogue catalogue(JSON::parse(document));
    EXPECT_EQ(catalogue.server, std::nullopt) << document;
    EXPECT_EQ(catalogue.instructions, "");
    EXPECT_TRUE(catalogue.tools.empty() && catalogue.resources.empty() &&
                catalogue.prompts.empty());
    EXPECT_TRUE(catalogue.mimeTypes.empty());
  }
}

TEST(EngineErrorTest, SentenceAndEnvelope) {
  EngineError bare("it broke", "E_X", "");
  EXPECT_EQ(bare.sentence(), "it broke");
  EXPECT_EQ(bare.envelope().stringified(),
            R"({"ok":false,"code":"E_X","error":"it broke","hint":""})");
  // The dash joins message and hint only when there is a hint; the empty hint above adds nothing.
  // what() carries the message alone.
  EXPECT_EQ(EngineError("it broke", "E_X", "try again").sentence(), "it broke \u2014 try again");
  EXPECT_EQ(std::string(bare.what()), "it broke");
}

}  // namespace
}  // namespace hublet
