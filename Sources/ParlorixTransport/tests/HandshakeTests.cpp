/*
 * Pins the exact text of the hello, welcome and refused lines, then checks the reading side:
 * parse() for those lines and clientName() for the name in a client's first request. Expected
 * lines are compared as whole strings, so key order and spacing count too.
 */
#include <gtest/gtest.h>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixTransport/Handshake.hpp"

using namespace parlorix;
namespace H = parlorix::Handshake;

TEST(Handshake, WritesTheThreeLines) {
  EXPECT_EQ(H::hello("0.1.0", "Claude", std::nullopt),
            R"({"parlorix":"hello","version":"0.1.0","client":"Claude"})");
  // The newline and quotes in the name are escaped, which keeps the message on one line. The role
  // key appears only when a role is given.
  EXPECT_EQ(H::hello("0.1.0", "a\n\"b\"", H::commandLine),
            R"({"parlorix":"hello","version":"0.1.0","client":"a\n\"b\"","role":"cli"})");
  EXPECT_EQ(H::welcome(), R"({"parlorix":"welcome","version":"0.1.0"})");
  EXPECT_EQ(
      H::refused(ParlorixError(ErrorCode::version, "Too old.")),
      R"({"parlorix":"refused","code":"E_VERSION","error":"Too old.","hint":"Restart the MCP client after the update."})");
}

TEST(Handshake, ParsesWhatItCanRead) {
  struct Case {
    const char* line;
    std::optional<H::Message> message;
  };
  // Only the kind decides whether a line parses, and it must match by case. Missing or wrongly
  // typed fields fall back instead: version 3 becomes "", a null client becomes "unknown client",
  // role 7 becomes none.
  const std::vector<Case> cases = {
      {R"({"parlorix":"hello","version":"1.2","client":"C","role":"cli"})",
       H::Hello{"1.2", "C", "cli"}},
      {R"({"parlorix":"hello"})", H::Hello{"", "unknown client", std::nullopt}},
      {R"({"parlorix":"hello","version":3,"client":null,"role":7,"extra":1})",
       H::Hello{"", "unknown client", std::nullopt}},
      {R"({"parlorix":"welcome","version":"0.1.0"})", H::Welcome{"0.1.0"}},
      {R"({"parlorix":"refused"})", H::Refused{"", "", ""}},
      {R"({"parlorix":"refused","code":"E_PEER","error":"e","hint":"h"})",
       H::Refused{"E_PEER", "e", "h"}},
      {R"({"parlorix":"Hello"})", std::nullopt},
      {R"({"parlorix":1})", std::nullopt},
      {R"(["parlorix","hello"])", std::nullopt},
      {R"({"parlorix":"hello"} trailing)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(H::parse(c.line), c.message) << c.line;
  EXPECT_EQ(H::parse(H::hello("0.1.0", "x", "cli")), (H::Message{H::Hello{"0.1.0", "x", "cli"}}));
}

TEST(Handshake, TakesTheClientNameFromTheFirstRequest) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  };
  const std::string long70(70, 'x');
  // "e" and a combining acute accent: one user-perceived character, 3 bytes.
  std::string accented;
  // 61 such characters take 183 bytes, and the expected cut leaves 60 of them, 180 bytes. Counting
  // bytes or code points instead would cut earlier, and could part a letter from its accent.
  for (int i = 0; i < 61; ++i)
    accented += "e\xCC\x81";
  // Where the name is looked for depends on the method: initialize uses params.clientInfo and
  // ignores _meta, while tools/list does the reverse. A version is appended after a space, but a
  // version without a name gives nothing.
  const std::vector<Case> cases = {
      {R"({"method":"initialize","params":{"clientInfo":{"name":"claude","version":"1.2"}}})",
       "claude 1.2"},
      {R"({"method":"initialize","params":{"clientInfo":{"name":"claude"}}})", "claude"},
      {R"({"method":"initialize","params":{"clientInfo":{"version":"1.2"}}})", std::nullopt},
      {R"({"method":"initialize","params":{"clientInfo":{"title":"T","name":7}}})", std::nullopt},
      {R"({"method":"initialize","params":{"_meta":{"io.modelcontextprotocol/clientInfo":{"name":"m"}}}})",
       std::nullopt},
      {R"({"method":"tools/list","params":{"clientInfo":{"name":"c"}}})", std::nullopt},
      {R"({"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/clientInfo":{"name":"m","version":"2"}}}})",
       "m 2"},
      {R"({"method":"initialize","params":{"clientInfo":{"name":"two\nlines"}}})", "two lines"},
      {R"({"method":"initialize","params":{"clientInfo":{"name":")" + long70 + R"("}}})",
       std::string(60, 'x')},
      {R"({"method":"initialize","params":{"clientInfo":{"name":")" + accented + R"("}}})",
       accented.substr(0, 60 * 3)},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(H::clientName(c.line), c.name) << c.line;
}
