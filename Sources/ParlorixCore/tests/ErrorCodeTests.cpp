/*
 * Holds the texts that agents see to their exact wording: the raw value, meaning and hint of each
 * error code, and the lines of the guide. The error codes are compared with a full table in the
 * order of the enumeration, so adding, moving or rewording one means changing the table too. The
 * guide is checked by its line count and by selected lines, mostly those at the edges of its
 * sections.
 */
#include "ParlorixCore/ErrorCode.hpp"

#include <gtest/gtest.h>

#include "ParlorixCore/Guide.hpp"

namespace parlorix {
namespace {

// Splits at each line break and keeps what follows the last one, even when it is empty: "a\n"
// gives "a" and "", and an empty text gives one empty line. A line break at the end of the guide
// would therefore raise the counts below.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  out.push_back(text.substr(from));
  return out;
}

TEST(ErrorCode, EveryCodeHasItsTexts) {
  struct Case {
    ErrorCode code;
    std::string raw, meaning, hint;
  };
  // One row for each code, in the order allCases lists them. Arrows and ellipses are written as
  // UTF-8 bytes, so the comparison does not depend on how the compiler reads the source file.
  const Case cases[] = {
      {ErrorCode::engineGone, "E_ENGINE_GONE", "Parlorix stopped; the Bridge will relaunch it.",
       "Retry the call."},
      {ErrorCode::version, "E_VERSION", "Bridge and Engine major versions differ.",
       "Restart the MCP client after the update."},
      {ErrorCode::peer, "E_PEER", "Parlorix does not accept this helper's code signature.",
       "Restart the MCP client; if it persists, reinstall Parlorix."},
      {ErrorCode::paused, "E_PAUSED", "The person pressed Stop all agents.",
       "Wait; do not retry in a loop."},
      {ErrorCode::sessionRequired, "E_SESSION_REQUIRED", "No session handle given.",
       "Call parlorix_session_create with a purpose, or ask the person for an ID, and pass it as "
       "session."},
      {ErrorCode::sessionUnknown, "E_SESSION_UNKNOWN",
       "No such session handle: closed, past the idle limit, or never made.",
       "Create a session again with parlorix_session_create, or ask the person for a new ID."},
      {ErrorCode::invalidArguments, "E_INVALID_ARGUMENTS",
       "The arguments do not match the tool's input schema.", "Check the tool's input schema."},
      {ErrorCode::accountRequired, "E_ACCOUNT_REQUIRED",
       "Several WhatsApp accounts are linked and none was named.",
       "Pass account; parlorix_status lists them."},
      {ErrorCode::accountUnknown, "E_ACCOUNT_UNKNOWN", "No such WhatsApp account in Parlorix.",
       "parlorix_status lists the linked accounts."},
      {ErrorCode::notLinked, "E_NOT_LINKED", "No WhatsApp account is linked to Parlorix yet.",
       "Ask the person to link WhatsApp in Parlorix \xE2\x86\x92 Settings \xE2\x86\x92 Phones."},
      {ErrorCode::signedOut, "E_SIGNED_OUT",
       "The account is signed out: its stored messages can be read, nothing can be sent.",
       "Ask the person to link the account again in Parlorix \xE2\x86\x92 Settings \xE2\x86\x92 "
       "Phones."},
      {ErrorCode::chatUnknown, "E_CHAT_UNKNOWN", "No such chat.",
       "Use a chat reference (c\xE2\x80\xA6) from parlorix_chats or parlorix_search."},
      {ErrorCode::notReadable, "E_NOT_READABLE",
       "This chat's messages are not available to this agent chat.",
       "Ask for it with parlorix_request_access, giving a reason, or work with what you can read."},
      {ErrorCode::messageUnknown, "E_MESSAGE_UNKNOWN", "No such message in that chat.",
       "Use a message id from parlorix_read."},
      {ErrorCode::noMedia, "E_NO_MEDIA", "The message has no media to save.",
       "Only images, videos, audio, voice notes, documents and stickers have media."},
      {ErrorCode::needsApproval, "E_NEEDS_APPROVAL", "The person has not answered (yet).",
       "Tell the person what is waiting for them in Parlorix, then try again."},
      {ErrorCode::denied, "E_DENIED", "The person declined, or their settings block this.",
       "Do not ask again in a loop; tell the person what you could not do."},
      {ErrorCode::file, "E_FILE", "A file could not be read or written.",
       "The path and reason are given."},
      {ErrorCode::whatsApp, "E_WHATSAPP", "WhatsApp refused or failed the request.",
       "WhatsApp's reason is given; retrying may help for network failures."},
      {ErrorCode::timeout, "E_TIMEOUT", "A wait ran out.",
       "Nothing arrived in time; call again to keep waiting."},
      {ErrorCode::unavailable, "E_UNAVAILABLE", "This computer cannot do that right now.",
       "Tell the person; they can check Parlorix's settings."},
      {ErrorCode::scheduledUnknown, "E_SCHEDULED_UNKNOWN",
       "No such scheduled message for this session.",
       "parlorix_scheduled lists the messages this session scheduled."},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists with the same i and would
  // read past the shorter one.
  ASSERT_EQ(allCases<ErrorCode>().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(allCases<ErrorCode>()[i], c.code);
    EXPECT_EQ(rawValue(c.code), c.raw);
    EXPECT_EQ(meaning(c.code), c.meaning);
    EXPECT_EQ(hint(c.code), c.hint);
    // Goes back from the text to the code, which also shows that no two codes share a raw value.
    EXPECT_EQ(fromRawValue<ErrorCode>(c.raw), c.code);
  }
}

TEST(ErrorCode, RawValuesMatchExactly) {
  // Lookup has no tolerance: lower case, a trailing space and empty text each give nothing instead
  // of the nearest code.
  EXPECT_EQ(fromRawValue<ErrorCode>("e_denied"), std::nullopt);
  EXPECT_EQ(fromRawValue<ErrorCode>("E_DENIED "), std::nullopt);
  EXPECT_EQ(fromRawValue<ErrorCode>(""), std::nullopt);
  EXPECT_EQ(fromRawValue<WarningCode>("W_REDACTED"), WarningCode::redacted);
  EXPECT_EQ(rawValue(WarningCode::notSearched), "W_NOT_SEARCHED");
  EXPECT_EQ(rawValue(WarningCode::eventsDropped), "W_EVENTS_DROPPED");
}

TEST(ParlorixError, FillsMissingTextsFromTheCode) {
  ParlorixError error(ErrorCode::timeout);
  EXPECT_EQ(error.message(), "A wait ran out.");
  EXPECT_EQ(error.hint(), "Nothing arrived in time; call again to keep waiting.");
  EXPECT_EQ(error.description(), "E_TIMEOUT: A wait ran out.");
  // An empty text counts as given and is kept; only an argument left out is filled from the code.
  // That makes this error differ from the one above, although the code is the same.
  ParlorixError empty(ErrorCode::timeout, "", "");
  EXPECT_EQ(empty.message(), "");
  EXPECT_EQ(empty.hint(), "");
  EXPECT_NE(empty, error);
  // Message and hint are filled separately: only the hint is missing here, and giving the standard
  // message by hand makes an equal error.
  EXPECT_EQ(error, ParlorixError(ErrorCode::timeout, "A wait ran out."));
}

TEST(Guide, InstructionsAndTextHaveTheirLines) {
  std::string instructions = Guide::instructions();
  auto first = lines(instructions);
  // Stops here on a wrong count, because the checks below index up to 22, the last line.
  ASSERT_EQ(first.size(), 23u);
  // The first line names the version and the platform, so this expectation changes with each
  // release number.
  EXPECT_EQ(first[0],
            "Parlorix 0.1.0 (Linux) \xE2\x80\x94 the person's WhatsApp, as far as they allow.");
  EXPECT_EQ(first[1],
            "- Call parlorix_session_create with a purpose (\"Plan Saturday's dinner\") and pass "
            "the handle it");
  EXPECT_EQ(first[22], "  parlorix_wait waits for a new message.");

  std::string text = Guide::text();
  ASSERT_TRUE(text.starts_with(instructions));
  auto all = lines(text);
  ASSERT_EQ(all.size(), 35u);
  EXPECT_EQ(all[23], "");
  EXPECT_EQ(all[24], "Reach of a chat, as the person set it:");
  EXPECT_EQ(all[29], "");
  EXPECT_EQ(all[30],
            "In groups, messages from people the person hid appear as {\"hidden\": true}: the "
            "conversation keeps");
  EXPECT_EQ(all[34],
            "other people wrote, fenced in the text copy). Errors carry a code and a hint saying "
            "what to do next.");
  EXPECT_FALSE(text.ends_with("\n"));
}

}  // namespace
}  // namespace parlorix
