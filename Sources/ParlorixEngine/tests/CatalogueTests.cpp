/*
 * Holds the tool catalogue to what agents see and may send. The tools are reached in two ways, as
 * definitions and as the JSON list, and the tests check that both agree on order, descriptions and
 * annotations. Several entries are then compared in full against JSON text, and a table of
 * argument objects is run through the input schemas, with exact messages for the refused ones. The
 * expected names are kept in one list, which also drives the final check that the argument table
 * covers them all. Changing a tool's name, text or schema therefore usually means changing the
 * expectations here too.
 */
#include "ParlorixEngine/Catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Version.hpp"

namespace parlorix {
namespace {

using hublet::JSON;

// The order is part of the expectation, not just the set of names. A tool added here also needs an
// accepted and a refused row in the validation table further down.
const std::vector<std::string> kOrder = {"parlorix_guide",
                                         "parlorix_session_create",
                                         "parlorix_session_close",
                                         "parlorix_status",
                                         "parlorix_chats",
                                         "parlorix_read",
                                         "parlorix_search",
                                         "parlorix_people",
                                         "parlorix_group",
                                         "parlorix_send",
                                         "parlorix_schedule",
                                         "parlorix_scheduled",
                                         "parlorix_cancel_scheduled",
                                         "parlorix_suggest",
                                         "parlorix_transcribe",
                                         "parlorix_react",
                                         "parlorix_mark_read",
                                         "parlorix_save_media",
                                         "parlorix_request_access",
                                         "parlorix_permission",
                                         "parlorix_events",
                                         "parlorix_wait"};

// Built from the current version, so a version change needs no edit to the expected texts. The
// leading space separates it from the full stop that ends a summary.
std::string suffix() {
  return " (Parlorix " + std::string(ParlorixVersion::string) + ")";
}

// Expected entries are written as JSON text with "{suffix}" where the
// version suffix goes, so they read like what an agent receives.
JSON expectedEntry(std::string text) {
  // The text is taken by value because the marker is replaced in place.
  const std::string marker = "{suffix}";
  // Only the first marker is replaced. With no marker at all, find gives npos and replace throws
  // std::out_of_range, so a row that forgets it fails instead of comparing without the version.
  text.replace(text.find(marker), marker.size(), suffix());
  return JSON::parse(text);
}

// Finds a tool's entry in the JSON list, not among the definitions, so callers see the form that
// is serialised.
const JSON& entry(const std::string& name) {
  // Relies on each entry having a string name, since both pointers are dereferenced unchecked; the
  // first exact match is returned.
  for (const auto& element : *Catalogue::json().arrayValue())
    if (*element["name"]->stringValue() == name) return element;
  ADD_FAILURE() << "no entry " << name;
  // Static because the function returns a reference, which must still be valid after a failed
  // lookup.
  static const JSON none;
  return none;
}

// The same expected list is held against both forms, so an entry missing, repeated or moved in
// just one of them is noticed.
TEST(Catalogue, ListsTheToolsInOrderInToolsAndJson) {
  std::vector<std::string> names;
  for (const auto& definition : Catalogue::tools())
    names.push_back(definition.name());
  // Comparing whole vectors checks length, order and duplicates in one step.
  EXPECT_EQ(names, kOrder);

  const auto* list = Catalogue::json().arrayValue();
  // An assertion, not an expectation: the loop below dereferences the list, so the test has to
  // stop here if the JSON is not an array.
  ASSERT_NE(list, nullptr);
  std::vector<std::string> listed;
  for (const auto& element : *list)
    listed.push_back(*element["name"]->stringValue());
  EXPECT_EQ(listed, kOrder);
}

// Compares addresses, not contents: a lookup has to return the very element held in the tools
// list, not a copy. Two tools with the same name would fail too, as one lookup cannot give both
// addresses.
TEST(Catalogue, FindsToolsByExactName) {
  for (const auto& definition : Catalogue::tools())
    EXPECT_EQ(Catalogue::tool(definition.name()), &definition) << definition.name();
  // Near misses: other letter case, a space or newline at either end, a bare prefix and the empty
  // name. None may be trimmed, folded or completed into a match.
  for (const char* name : {"Parlorix_guide", "parlorix_guide ", " parlorix_wait", "parlorix_", "",
                           "parlorix_guide\n", "PARLORIX_WAIT"})
    EXPECT_EQ(Catalogue::tool(name), nullptr) << '"' << name << '"';
}

// Ties the two forms together: a summary "Does this." has to appear in the JSON as "Does this."
// followed by the suffix in brackets.
TEST(Catalogue, EveryDescriptionIsTheSummaryWithTheVersionSuffix) {
  for (const auto& definition : Catalogue::tools()) {
    const auto& description = *entry(definition.name())["description"]->stringValue();
    EXPECT_EQ(description, definition.summary() + suffix()) << definition.name();
    // The suffix is appended straight after the summary, so without a closing full stop the two
    // would run into one sentence.
    EXPECT_TRUE(definition.summary().ends_with(".")) << definition.name();
  }
}

// The loop below walks this table and not the catalogue, so a new tool's annotations go unchecked
// until it gets a row of its own.
TEST(Catalogue, AnnotationsFollowWhatEachToolDoes) {
  const auto read = ToolAnnotations::read();
  const auto act = ToolAnnotations::act();
  const auto change = ToolAnnotations::change();
  const std::vector<std::pair<std::string, ToolAnnotations>> expected = {
      {"parlorix_guide", read},
      {"parlorix_session_create", change},
      {"parlorix_session_close", change},
      {"parlorix_status", read},
      {"parlorix_chats", read},
      {"parlorix_read", read},
      {"parlorix_search", read},
      {"parlorix_people", read},
      {"parlorix_group", ToolAnnotations::readWeb()},
      {"parlorix_send", act},
      {"parlorix_schedule", act},
      {"parlorix_scheduled", read},
      {"parlorix_cancel_scheduled", change},
      {"parlorix_suggest", change},
      {"parlorix_transcribe", read},
      {"parlorix_react", act},
      {"parlorix_mark_read", act},
      {"parlorix_save_media", act},
      {"parlorix_request_access", change},
      {"parlorix_permission", change},
      {"parlorix_events", read},
      {"parlorix_wait", read},
  };
  for (const auto& [name, annotations] : expected) {
    const ToolDefinition* definition = Catalogue::tool(name);
    // Leaves the test at the first unknown name, because the next line dereferences the
    // definition.
    ASSERT_NE(definition, nullptr) << name;
    EXPECT_EQ(definition->annotations(), annotations) << name;
  }
  // The rows above compare definitions; this compares the serialised hints. Both tools share the
  // act annotations, so their JSON has to be identical text.
  EXPECT_EQ(entry("parlorix_save_media")["annotations"]->stringified(),
            entry("parlorix_send")["annotations"]->stringified());
}

// Whole entries as tools/list sends them: member order, descriptions to the
// character (ellipsis, dashes, quotes), patterns, bounds and hints.
TEST(Catalogue, EntriesAreExactlyWhatAgentsAreSent) {
  const std::string session =
      R"({"type":"string","description":"Your handle (w_\u2026) from parlorix_session_create, or the ID the person gave you."})";
  // Only for a single chat argument. The array of chats in parlorix_request_access writes out its
  // own item schema, which has the pattern but no description.
  const std::string chat =
      R"({"type":"string","description":"A chat reference (c12) from parlorix_chats or parlorix_search.","pattern":"^c[0-9]+$"})";
  const std::string account =
      R"({"type":"string","description":"An account reference (a1) from parlorix_status. Needed only when several accounts are linked."})";
  struct Case {
    std::string name;
    std::string text;
  };
  // Neighbouring raw strings are joined by the compiler before each + adds a shared fragment, so
  // the commas between members have to be inside the pieces. Each entry needs its one {suffix} at
  // the end of the tool's description.
  const std::vector<Case> cases = {
      {"parlorix_guide",
       R"({"name":"parlorix_guide","title":"Guide",)"
       R"("description":"How to work with the person's WhatsApp through Parlorix: handles, references, what the person's privacy settings mean, and the rules for sending. Read it first if your client dropped the server instructions.{suffix}",)"
       R"("inputSchema":{"type":"object","properties":{"session":)" +
           session +
           R"(},"additionalProperties":false},)"
           R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})"},
      {"parlorix_send",
       R"({"name":"parlorix_send","title":"Send a message",)"
       R"("description":"Sends text, a file from this computer, or both, to a chat you can read \u2014 or, with to, to a phone number. The person's settings decide whether Parlorix asks them first; they may edit your text, and the result says what was sent. Only send what the person asked you to.{suffix}",)"
       R"("inputSchema":{"type":"object","properties":{"session":)" +
           session + R"(,"chat":)" + chat +
           R"(,"to":{"type":"string","description":"A phone number in international form, to start a new chat. Use chat instead when one exists."},"account":)" +
           account +
           R"(,"text":{"type":"string","description":"The message, or a file's caption."},)"
           R"("file":{"type":"string","description":"Absolute path of a file to send."},)"
           R"("as_document":{"type":"boolean","description":"Send a photo or video as a document, uncompressed."},)"
           R"("reply_to":{"type":"string","description":"Id of a message in the same chat to reply to."}},)"
           R"("required":["session"],"additionalProperties":false},)"
           R"("annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true}})"},
      {"parlorix_search",
       R"({"name":"parlorix_search","title":"Search messages",)"
       R"("description":"Finds messages across the chats you can read (or one of them), newest first: by text, or by sender, type, time or unread alone (\"every photo from p7 this week\"); give at least one. Chats you cannot read are not searched; the result says how many.{suffix}",)"
       R"("inputSchema":{"type":"object","properties":{"session":)" +
           session +
           R"(,"text":{"type":"string","description":"Text to find; case and accents are ignored. Optional when another criterion is given."},"chat":)" +
           chat + R"(,"account":)" + account +
           R"(,"from":{"type":"string","description":"Only messages from this person (p7), or \"me\"."},)"
           R"("type":{"type":"string","description":"Only this kind of message.","enum":["text","image","video","gif","audio","voice","document","sticker","location","contact","poll"]},)"
           R"("since":{"type":"string","description":"ISO 8601."},"before":{"type":"string","description":"ISO 8601."},)"
           R"("unread_only":{"type":"boolean","description":"Only messages you have not read."},)"
           R"("limit":{"type":"integer","description":"How many to return (default 20).","minimum":1,"maximum":100}},)"
           R"("required":["session"],"additionalProperties":false},)"
           R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})"},
      {"parlorix_request_access",
       R"({"name":"parlorix_request_access","title":"Ask to read chats",)"
       R"("description":"Asks the person to let this session read chats set to Ask, giving your reason. Chats the person keeps listed only cannot be asked for.{suffix}",)"
       R"("inputSchema":{"type":"object","properties":{"session":)" +
           session +
           R"(,"chats":{"type":"array","items":{"type":"string","pattern":"^c[0-9]+$"},"minItems":1,"maxItems":20},)"
           R"("reason":{"type":"string","description":"Why, in a sentence the person will read."}},)"
           R"("required":["session","chats","reason"],"additionalProperties":false},)"
           R"("annotations":{"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false}})"},
      {"parlorix_wait",
       R"({"name":"parlorix_wait","title":"Wait for a message",)"
       R"("description":"Waits up to the given seconds for a new message in a chat you can read, then returns the events.{suffix}",)"
       R"("inputSchema":{"type":"object","properties":{"session":)" +
           session +
           R"(,"seconds":{"type":"integer","description":"1\u2013120, default 60.","minimum":1,"maximum":120}},)"
           R"("required":["session"],"additionalProperties":false},)"
           R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})"},
  };
  // Both sides are parsed values written out by the same code, so how a character is escaped in
  // the expected text makes no difference, while a changed word or bound does.
  for (const auto& c : cases)
    EXPECT_EQ(entry(c.name).stringified(), expectedEntry(c.text).stringified()) << c.name;
}

// The maximum comes first and the default second. The default appears only in the description
// text, there is no separate member for it, and the minimum is 1 without being passed.
TEST(Catalogue, LimitNamesItsDefaultAndBoundsTheValue) {
  EXPECT_EQ(Catalogue::limit(200, 50).json().stringified(),
            R"({"type":"integer","description":"How many to return (default 50).",)"
            R"("minimum":1,"maximum":200})");
}

// One argument object checked against a tool's input schema with the path the
// call entry uses. An empty `failure` means the arguments must be accepted.
struct ValidationCase {
  // Looked up by exact name, so a misspelt one shows up as a failed row.
  std::string tool;
  // JSON text, parsed before validation; it has to be well formed even in rows that expect a
  // refusal, since what is tested is the schema and not the parser.
  std::string arguments;
  // The complete message, including the path to the offending value, such as "arguments.chats[1]:
  // does not match ^c[0-9]+$".
  std::string failure;
};

// Returns the refusal's message, or an empty string when the arguments pass, ready to compare with
// the row's failure. Exceptions other than ParlorixError are not caught and fail the calling test.
std::string validationFailure(const ValidationCase& c) {
  const ToolDefinition* definition = Catalogue::tool(c.tool);
  // This text matches neither an empty failure nor a schema message, so a row for an unknown tool
  // cannot pass as accepted.
  if (!definition) return "no tool " + c.tool;
  try {
    // The second argument is the root of the path in messages: a bad limit is reported as
    // "arguments.limit", an error in the object itself as plain "arguments".
    definition->input().validate(JSON::parse(c.arguments), "arguments");
    return "";
  } catch (const ParlorixError& error) {
    // Code and hint are the same for every refusal, so they are checked here and rows give only
    // the message. These have to be EXPECT checks, as the ASSERT forms cannot be used in a
    // function that returns a value.
    EXPECT_EQ(error.code(), ErrorCode::invalidArguments);
    EXPECT_EQ(error.hint(), "Check the tool's input schema.");
    return error.message();
  }
}

// Writes a JSON array of the same element: "c1" with its quotes, three times, gives
// ["c1","c1","c1"], and zero times gives []. The element is inserted as it is, so strings must
// bring their own quotes.
std::string repeated(const std::string& element, int times) {
  std::string out = "[";
  // The comma goes before each element but the first, which leaves none trailing.
  for (int i = 0; i < times; ++i)
    out += (i ? "," : "") + element;
  return out + "]";
}

TEST(Catalogue, EverySchemaAcceptsWellFormedArgumentsAndRefusesBadOnes) {
  // One more than the 20 chats that parlorix_request_access allows. The elements are all equal, so
  // the limit counts items and not distinct chats.
  const std::string chats21 = repeated(R"("c1")", 21);
  // Accepted rows also show what the schemas leave alone. An empty emoji passes, because required
  // means present and not filled in, and parlorix_send takes chat and to together. Refused rows
  // fix the spelling of values: "send_file" is an action and "sendFile" is not, and "C1" fails the
  // lower-case chat pattern.
  const std::vector<ValidationCase> cases = {
      {"parlorix_guide", R"({})", ""},
      {"parlorix_guide", R"({"session":"w_abc"})", ""},
      {"parlorix_guide", R"([])", "arguments: expected an object"},
      {"parlorix_guide", R"({"purpose":"x"})", R"(arguments: unknown property "purpose")"},
      {"parlorix_guide", R"({"session":7})", "arguments.session: expected a string"},
      {"parlorix_session_create", R"({"purpose":"Plan Saturday's dinner"})", ""},
      {"parlorix_session_create", R"({})", R"(arguments: missing required property "purpose")"},
      {"parlorix_session_create", R"({"purpose":"x","session":"w_a"})",
       R"(arguments: unknown property "session")"},
      {"parlorix_session_close", R"({"session":"w_a"})", ""},
      {"parlorix_session_close", R"({"session":5})", "arguments.session: expected a string"},
      {"parlorix_status", R"({"session":"w_a"})", ""},
      {"parlorix_status", R"({"session":"w_a","account":"a1"})",
       R"(arguments: unknown property "account")"},
      {"parlorix_chats",
       R"({"session":"w_a","account":"a1","query":"x","unread_only":true,"limit":200,"cursor":"n"})",
       ""},
      {"parlorix_chats", R"({"session":"w_a","limit":0})", "arguments.limit: must be at least 1"},
      {"parlorix_chats", R"({"session":"w_a","limit":201})",
       "arguments.limit: must be at most 200"},
      {"parlorix_read",
       R"({"session":"w_a","chat":"c12","since":"2026-01-01T00:00:00Z","before":"2026-02-01T00:00:00Z","limit":100,"cursor":"x"})",
       ""},
      {"parlorix_read", R"({"session":"w_a"})", R"(arguments: missing required property "chat")"},
      {"parlorix_read", R"({"session":"w_a","chat":"12"})",
       "arguments.chat: does not match ^c[0-9]+$"},
      {"parlorix_read", R"({"session":"w_a","chat":"c12x"})",
       "arguments.chat: does not match ^c[0-9]+$"},
      {"parlorix_read", R"({"session":"w_a","chat":"c1","limit":101})",
       "arguments.limit: must be at most 100"},
      {"parlorix_search",
       R"({"session":"w_a","text":"dinner","chat":"c1","account":"a1","from":"me","type":"image","since":"2026-01-01","before":"2026-02-01","unread_only":false,"limit":100})",
       ""},
      {"parlorix_search", R"({"session":"w_a","type":"photo"})",
       "arguments.type: expected one of text, image, video, gif, audio, voice, document, "
       "sticker, location, contact, poll"},
      {"parlorix_people", R"({"session":"w_a","account":"a2","query":"Ann","limit":1})", ""},
      {"parlorix_people", R"({"session":"w_a","limit":201})",
       "arguments.limit: must be at most 200"},
      {"parlorix_group", R"({"session":"w_a","chat":"c3"})", ""},
      {"parlorix_group", R"({"session":"w_a","cursor":"x"})",
       R"(arguments: unknown property "cursor")"},
      {"parlorix_send",
       R"({"session":"w_a","chat":"c1","to":"+15551234567","account":"a1","text":"Hi","file":"/tmp/a.jpg","as_document":true,"reply_to":"3EB0"})",
       ""},
      {"parlorix_send", R"({"session":"w_a","chat":"c1","as_document":"yes"})",
       "arguments.as_document: expected true or false"},
      {"parlorix_schedule",
       R"({"session":"w_a","chat":"c1","text":"Hi","send_at":"2026-12-15T09:00:00+01:00","send_by":"anytime"})",
       ""},
      {"parlorix_schedule", R"({"session":"w_a","send_at":"2026-12-15T09:00:00+01:00"})",
       R"(arguments: missing required property "send_by")"},
      {"parlorix_scheduled", R"({"session":"w_a","state":"pending"})", ""},
      {"parlorix_scheduled", R"({"session":"w_a","state":"done"})",
       "arguments.state: expected one of pending, finished, all"},
      {"parlorix_cancel_scheduled", R"({"session":"w_a","id":"s4"})", ""},
      {"parlorix_cancel_scheduled", R"({"session":"w_a"})",
       R"(arguments: missing required property "id")"},
      {"parlorix_suggest", R"({"session":"w_a","chat":"c1","text":"See you at 8"})", ""},
      {"parlorix_suggest", R"({"session":"w_a","chat":"c1"})",
       R"(arguments: missing required property "text")"},
      {"parlorix_transcribe", R"({"session":"w_a","chat":"c1","message":"3EB0"})", ""},
      {"parlorix_transcribe", R"({"session":"w_a","chat":"c1"})",
       R"(arguments: missing required property "message")"},
      {"parlorix_react", R"({"session":"w_a","chat":"c1","message":"3EB0","emoji":""})", ""},
      {"parlorix_react", R"({"session":"w_a","chat":"c1","message":"3EB0"})",
       R"(arguments: missing required property "emoji")"},
      {"parlorix_mark_read",
       R"({"session":"w_a","chat":"c1","messages":)" + repeated(R"("m")", 1000) + "}", ""},
      {"parlorix_mark_read",
       R"({"session":"w_a","chat":"c1","messages":)" + repeated(R"("m")", 1001) + "}",
       "arguments.messages: allows at most 1000 items"},
      {"parlorix_mark_read", R"({"session":"w_a","chat":"c1","messages":["a",1]})",
       "arguments.messages[1]: expected a string"},
      {"parlorix_save_media", R"({"session":"w_a","chat":"c1","message":"3EB0"})", ""},
      {"parlorix_save_media", R"({"session":"w_a","chat":"C1","message":"3EB0"})",
       "arguments.chat: does not match ^c[0-9]+$"},
      {"parlorix_request_access",
       R"({"session":"w_a","chats":["c1","c22"],"reason":"To plan dinner."})", ""},
      {"parlorix_request_access", R"({"session":"w_a","chats":[],"reason":"r"})",
       "arguments.chats: needs at least 1 items"},
      {"parlorix_request_access", R"({"session":"w_a","chats":)" + chats21 + R"(,"reason":"r"})",
       "arguments.chats: allows at most 20 items"},
      {"parlorix_request_access", R"({"session":"w_a","chats":["c1","p7"],"reason":"r"})",
       "arguments.chats[1]: does not match ^c[0-9]+$"},
      {"parlorix_permission",
       R"({"session":"w_a","action":"send_file","rule":"ask","reason":"To send the menu."})", ""},
      {"parlorix_permission", R"({"session":"w_a","action":"sendFile","rule":"ask","reason":"r"})",
       "arguments.action: expected one of send, send_file, react, mark_read, new_chat, "
       "save_media"},
      {"parlorix_permission", R"({"session":"w_a","action":"send","rule":"deny","reason":"r"})",
       "arguments.rule: expected one of allow, ask, block"},
      {"parlorix_events", R"({"session":"w_a"})", ""},
      {"parlorix_events", R"({"session":"w_a","limit":5})",
       R"(arguments: unknown property "limit")"},
      {"parlorix_wait", R"({"session":"w_a","seconds":120})", ""},
      {"parlorix_wait", R"({"session":"w_a","seconds":1})", ""},
      {"parlorix_wait", R"({"session":"w_a","seconds":121})",
       "arguments.seconds: must be at most 120"},
      {"parlorix_wait", R"({"session":"w_a","seconds":0})",
       "arguments.seconds: must be at least 1"},
      {"parlorix_wait", R"({"session":"w_a","seconds":1.5})",
       "arguments.seconds: expected an integer"},
  };

  // Tools are sorted by what their row expects, not by how validation turned out; the comparison
  // inside the loop judges the outcome. Repeated names do no harm, as the lists are only searched.
  std::vector<std::string> accepted, refused;
  for (const auto& c : cases) {
    // Streams the tool and its arguments, since the messages alone would not tell which of the
    // many rows failed.
    EXPECT_EQ(validationFailure(c), c.failure) << c.tool << " " << c.arguments;
    (c.failure.empty() ? accepted : refused).push_back(c.tool);
  }
  // Every tool has at least one accepted and one refused example above.
  for (const auto& name : kOrder) {
    // Walks the expected names, so a tool listed there without both kinds of row fails by name,
    // even if all the existing rows pass.
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), name), accepted.end()) << name;
    EXPECT_NE(std::find(refused.begin(), refused.end(), name), refused.end()) << name;
  }
}

}  // namespace
}  // namespace parlorix
