#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <sys/stat.h>

#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/tests/ActFixture.hpp"
#include "ParlorixEngine/tests/support/SystemLogLines.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
namespace fs = std::filesystem;

class EngineSend : public ActFixture {
 protected:
  EngineSend() {
    h.whatsApp->answer("send_text", sendResult(ana, "S1", 1797240600));
    h.whatsApp->answer("send_media", sendResult(ana, "S2", 1797240600));
  }
  ApprovalRequest onlyRequest() {
    auto requests = h.person->requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ApprovalRequest{} : requests.back();
  }
};

TEST_F(EngineSend, AnAllowedTextGoesAtOnceTrimmed) {
  allowAll();
  auto result = act("parlorix_send", {{"chat", anaRef}, {"text", "  See you at 8\n"}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_TRUE(h.person->requests().empty());
  EXPECT_EQ(result.summary, "Sent to " + anaRef + ".");
  EXPECT_EQ(*result.data,
            JSON::object({{"chat", anaRef}, {"id", "S1"}, {"at", "2026-12-14T09:30:00Z"}}));
  EXPECT_FALSE(result.chat);
  EXPECT_EQ(lastCall("send_text"),
            JSON::object({{"account", "15550001"}, {"to", ana}, {"text", "See you at 8"}}));
}

TEST_F(EngineSend, TheCardShowsTheMessageAndTheEditedTextIsSent) {
  auto pending = begin("parlorix_send", {{"chat", anaRef}, {"text", "Dinner at 8?"}});
  auto request = onlyRequest();
  EXPECT_EQ(request.kind, ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::send}));
  EXPECT_EQ(request.handle, record(token).id);
  EXPECT_EQ(request.agent, "Plan dinner");
  EXPECT_EQ(request.client, "Claude");
  EXPECT_EQ(request.chats, std::vector<std::string>{"Ana"});
  EXPECT_EQ(request.text, "Dinner at 8?");
  EXPECT_EQ(request.file, std::nullopt);
  EXPECT_EQ(request.sendAt, std::nullopt);
  EXPECT_EQ(request.deadline, h.clock.now() + std::chrono::seconds(120));
  EXPECT_TRUE(request.editable());

  h.person->answerOldest(ApprovalAnswer::allow(false, std::string("Dinner at 9?")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.summary, "Sent to " + anaRef + ", as the person edited it.");
  EXPECT_EQ(member(*result.data, "editedByPerson"), JSON(true));
  EXPECT_EQ(*result.chat, JSON::object({{"sentText", "Dinner at 9?"}}));
  EXPECT_EQ(member(lastCall("send_text"), "text"), JSON("Dinner at 9?"));
}

TEST_F(EngineSend, AnswersThatStopTheSend) {
  struct Case {
    std::string name;
    std::optional<ApprovalAnswer> answer;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"declined", ApprovalAnswer::deny(), ErrorCode::denied, "The person declined."},
      {"unanswered", std::nullopt, ErrorCode::needsApproval,
       "The person did not answer in time; nothing was done."},
      {"cleared", ApprovalAnswer::allow(false, std::string("")), ErrorCode::denied,
       "The person cleared the message; nothing was sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = begin("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}});
    ASSERT_TRUE(h.person->answerOldest(c.answer));
    expectFailure(finish(pending), c.code, c.message);
  }
  EXPECT_EQ(callsOf("send_text"), 0u);
  EXPECT_TRUE(record(token).rules.empty());
}

TEST_F(EngineSend, RulesDecideBeforeAnyCard) {
  personRule(Action::send, ActionRule::block);
  auto blocked = act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}});
  expectFailure(blocked, ErrorCode::denied,
                "The person blocks \u201cSend messages\u201d for agents.");
  EXPECT_EQ(blocked.error->hint(),
            "Only the person can change this, in Parlorix \u2192 Settings \u2192 Actions. Tell "
            "them what you wanted to do.");
  // The session's own rule outranks the person's default, both ways.
  sessionRule(Action::send, ActionRule::allow);
  EXPECT_TRUE(act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}}).ok);
  personRule(Action::send, ActionRule::allow);
  sessionRule(Action::send, ActionRule::block);
  expectFailure(act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}}), ErrorCode::denied,
                "The person blocks \u201cSend messages\u201d for agents.");
  EXPECT_TRUE(h.person->requests().empty());
}

TEST_F(EngineSend, AllowAlwaysStoresAllowForTheAskedActions) {
  auto pending = begin("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}});
  h.person->answerOldest(ApprovalAnswer::allow(true, std::string("Hi")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.summary, "Sent to " + anaRef + ".");  // the same text is no edit
  EXPECT_EQ(record(token).rules, (std::map<Action, ActionRule>{{Action::send, ActionRule::allow}}));
  auto stored = h.store->handles<HandleRecord>();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().second.rules, record(token).rules);
  // The next send goes without a card.
  EXPECT_TRUE(act("parlorix_send", {{"chat", anaRef}, {"text", "Again"}}).ok);
  EXPECT_EQ(h.person->requests().size(), 1u);
}

TEST_F(EngineSend, AFileGoesAsMediaWithItsCaption) {
  allowAll();
  personRule(Action::sendFile, ActionRule::ask);
  auto photo = file("photos/beach.JPG", 1500);
  auto pending =
      begin("parlorix_send", {{"chat", anaRef}, {"text", "The beach"}, {"file", photo.string()}});
  auto request = onlyRequest();
  EXPECT_EQ(request.kind, ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::sendFile}));
  EXPECT_EQ(request.file, "beach.JPG (1.5 KB)");
  h.person->answerOldest(ApprovalAnswer::allow(false, std::string("")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  // The person cleared the caption: the file goes alone.
  EXPECT_EQ(*result.chat, JSON::object({{"sentText", ""}}));
  // The service got a private copy in the work folder, gone after the send.
  const fs::path copy(*member(lastCall("send_media"), "path").stringValue());
  EXPECT_EQ(copy.parent_path(), h.root / "data" / "Work");
  EXPECT_EQ(copy.extension(), ".JPG");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(lastCall("send_media"), JSON::object({{"account", "15550001"},
                                                  {"to", ana},
                                                  {"path", copy.string()},
                                                  {"kind", "image"},
                                                  {"mimeType", "image/jpeg"},
                                                  {"fileName", "beach.JPG"}}));

  personRule(Action::sendFile, ActionRule::allow);
  ASSERT_TRUE(
      act("parlorix_send",
          {{"chat", anaRef}, {"text", "Again"}, {"file", photo.string()}, {"as_document", true}})
          .ok);
  EXPECT_EQ(member(lastCall("send_media"), "kind"), JSON("document"));
  EXPECT_EQ(member(lastCall("send_media"), "caption"), JSON("Again"));
}

TEST_F(EngineSend, RepliesCarryTheQuotedMessage) {
  allowAll();
  auto photo = message("P1", ana, ana, std::nullopt);
  photo.kind = "image";
  photo.rawSender = "98765@lid";
  arrive({message("T1", ana, ana, std::string("Where?")), photo});
  struct Case {
    std::string id;
    JSON replyTo;
  };
  const std::vector<Case> cases = {
      {"T1", JSON::object({{"id", "T1"}, {"sender", ana}, {"text", "Where?"}})},
      {"P1", JSON::object({{"id", "P1"}, {"sender", "98765@lid"}, {"text", "[image]"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(act("parlorix_send", {{"chat", anaRef}, {"text", "Here"}, {"reply_to", c.id}}).ok);
    EXPECT_EQ(member(lastCall("send_text"), "replyTo"), c.replyTo);
  }
  auto revoke = message("R1", ana, ana, std::nullopt, false, 2000);
  revoke.kind = "revoke";
  revoke.targetId = "T1";
  arrive({revoke});
  ASSERT_TRUE(act("parlorix_send", {{"chat", anaRef}, {"text", "Here"}, {"reply_to", "T1"}}).ok);
  EXPECT_EQ(member(member(lastCall("send_text"), "replyTo"), "text"), JSON(""));

  expectFailure(act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}, {"reply_to", "X\nY"}}),
                ErrorCode::messageUnknown, "No message X Y in this chat.");
}

TEST_F(EngineSend, PreparationRefusals) {
  allowAll();
  auto voice = file("voice.opus");
  struct Case {
    std::string name;
    hublet::JSONObject arguments;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"both",
       {{"chat", anaRef}, {"to", "+34600000000"}, {"text", "Hi"}},
       ErrorCode::invalidArguments,
       "Give chat (an existing chat) or to (a phone number), not both and not neither."},
      {"neither",
       {{"text", "Hi"}},
       ErrorCode::invalidArguments,
       "Give chat (an existing chat) or to (a phone number), not both and not neither."},
      {"blank",
       {{"chat", anaRef}, {"text", " \n "}, {"file", ""}},
       ErrorCode::invalidArguments,
       "Nothing to send: give text, a file, or both."},
      {"voice caption",
       {{"chat", anaRef}, {"text", "Listen"}, {"file", voice.string()}},
       ErrorCode::invalidArguments,
       "WhatsApp audio can't carry a caption. Send the text as its own message."},
      {"file first",
       {{"chat", "c999"}, {"file", (h.root / "none.pdf").string()}},
       ErrorCode::file,
       "No file at " + (h.root / "none.pdf").string() + "."},
      {"unknown chat", {{"chat", "c999"}, {"text", "Hi"}}, ErrorCode::chatUnknown, "No chat c999."},
      {"letters",
       {{"to", "+34 600 CALL ME"}, {"text", "Hi"}},
       ErrorCode::invalidArguments,
       "to: a phone number in international form, like +34 600 000 000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(act("parlorix_send", c.arguments), c.code, c.message);
  }
  EXPECT_TRUE(h.whatsApp->calls().empty());
  // The voice note alone may go, and as a document it may carry text.
  EXPECT_TRUE(act("parlorix_send", {{"chat", anaRef}, {"file", voice.string()}}).ok);
  EXPECT_TRUE(
      act("parlorix_send",
          {{"chat", anaRef}, {"text", "Listen"}, {"file", voice.string()}, {"as_document", true}})
          .ok);
}

TEST_F(EngineSend, ServiceFailuresReachTheAgentAsItsErrors) {
  allowAll();
  SystemLogLines log;
  h.whatsApp->fail("send_text", WireError("not_connected", "offline"));
  expectFailure(act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}}), ErrorCode::whatsApp,
                "The account is not connected right now.");
  h.whatsApp->fail("send_text", WireError("send_refused", "bad recipient"));
  expectFailure(act("parlorix_send", {{"chat", anaRef}, {"text", "Hi"}}), ErrorCode::whatsApp,
                "WhatsApp refused the message: bad recipient");
  // Both in the system log, as the agent was told.
  const std::string lines = log.since();
  EXPECT_NE(lines.find("info [engine] Failed parlorix_send for "), std::string::npos) << lines;
  EXPECT_NE(lines.find(" (E_WHATSAPP): The account is not connected right now.\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(" (E_WHATSAPP): WhatsApp refused the message: bad recipient\n"),
            std::string::npos)
      << lines;
}

TEST_F(EngineSend, ANewNumberIsLookedUpAndGetsAReference) {
  allowAll();
  const std::string carla = "34600000000@s.whatsapp.net";
  h.whatsApp->answer("resolve",
                     JSON::array({JSON::object(
                         {{"query", "+34600000000"}, {"jid", carla}, {"isOnWhatsApp", true}})}));
  h.whatsApp->answer("send_text", sendResult(carla, "S9", 1797240600));
  auto result = act("parlorix_send", {{"to", "+34 600 000 000"}, {"text", "Hello"}});
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(lastCall("resolve"),
            JSON::object({{"account", "15550001"}, {"phones", JSON::array({"+34600000000"})}}));
  auto reference = h.store->chatRef(account, carla);
  EXPECT_EQ(result.summary, "Sent to " + reference + ".");
  EXPECT_EQ(member(*result.data, "chat"), JSON(reference));
  EXPECT_EQ(member(lastCall("send_text"), "to"), JSON(carla));
  EXPECT_TRUE(h.person->requests().empty());

  // The person sees the number on the card, even while agents may not.
  personRule(Action::newChat, ActionRule::ask);
  const std::string dana = "34600000002@s.whatsapp.net";
  h.whatsApp->answer("resolve",
                     JSON::array({JSON::object(
                         {{"query", "+34600000002"}, {"jid", dana}, {"isOnWhatsApp", true}})}));
  auto asked = begin("parlorix_send", {{"to", "+34600000002"}, {"text", "Hello"}});
  ASSERT_EQ(h.person->requests().size(), 1u);
  EXPECT_EQ(h.person->requests()[0].chats, std::vector<std::string>{"+34600000002"});
  EXPECT_TRUE(h.person->requests()[0].editable());
  h.person->answerOldest(ApprovalAnswer::deny());
  expectFailure(finish(asked), ErrorCode::denied, "The person declined.");
  personRule(Action::newChat, ActionRule::allow);

  expectFailure(act("parlorix_send", {{"to", "+34600000000"}, {"text", "Hi"}, {"reply_to", "T1"}}),
                ErrorCode::messageUnknown, "No message T1 in this chat.");
  h.whatsApp->answer("resolve",
                     JSON::array({JSON::object(
                         {{"query", "+34600000001"}, {"jid", ""}, {"isOnWhatsApp", false}})}));
  auto absent = act("parlorix_send", {{"to", "+34600000001"}, {"text", "Hi"}});
  expectFailure(absent, ErrorCode::whatsApp, "That number is not on WhatsApp.");
  EXPECT_EQ(absent.error->hint(), "Check the number with the person.");
}

TEST_F(EngineSend, NewChatRulesAndForcedCards) {
  h.whatsApp->answer(
      "resolve",
      JSON::array({JSON::object({{"query", "+15550002"}, {"jid", ana}, {"isOnWhatsApp", true}})}));
  personRule(Action::send, ActionRule::allow);
  personRule(Action::newChat, ActionRule::block);
  expectFailure(act("parlorix_send", {{"to", "+15550002"}, {"text", "Hi"}}), ErrorCode::denied,
                "The person blocks \u201cWrite to new numbers\u201d for agents.");
  personRule(Action::send, ActionRule::block);
  expectFailure(act("parlorix_send", {{"to", "+15550002"}, {"text", "Hi"}}), ErrorCode::denied,
                "The person blocks \u201cWrite to new numbers\u201d for agents.");

  // Both asked: the card is about the new chat and "always" allows both.
  personRule(Action::send, ActionRule::ask);
  personRule(Action::newChat, ActionRule::ask);
  auto pending = begin("parlorix_send", {{"to", "+15550002"}, {"text", "Hi"}});
  EXPECT_EQ(onlyRequest().kind,
            ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::newChat}));
  h.person->answerOldest(ApprovalAnswer::allow(true, std::string("Hi")));
  ASSERT_TRUE(finish(pending).ok);
  EXPECT_EQ(record(token).rules,
            (std::map<Action, ActionRule>{{Action::send, ActionRule::allow},
                                          {Action::newChat, ActionRule::allow}}));

  // Everything allowed, but Ana's chat is stored and only listed: the person
  // is asked anyway, about the first action.
  h.store->setChatRule(account, ana, Reach::listed);
  auto forced = begin("parlorix_send", {{"to", "+15550002"}, {"text", "Hi"}});
  ASSERT_EQ(h.person->requests().size(), 2u);
  EXPECT_EQ(h.person->requests().back().kind,
            ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::newChat}));
  h.person->answerOldest(ApprovalAnswer::deny());
  expectFailure(finish(forced), ErrorCode::denied, "The person declined.");

  // A hidden person always forces a card.
  h.store->setChatRule(account, ana, std::nullopt);
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  auto hidden = begin("parlorix_send", {{"to", "+15550002"}, {"text", "Hi"}});
  EXPECT_EQ(h.person->requests().size(), 3u);
  h.person->answerOldest(std::nullopt);
  expectFailure(finish(hidden), ErrorCode::needsApproval,
                "The person did not answer in time; nothing was done.");
}

TEST_F(EngineSend, ASessionKeptToSomeChatsCannotWriteElsewhereUnasked) {
  allowAll();
  auto handed =
      h.run(engine->handOver(std::string("Ana only"), std::vector<ChatKey>{ChatKey(account, ana)}));
  h.whatsApp->answer("resolve", JSON::array({JSON::object({{"query", "+34600000000"},
                                                           {"jid", "34600000000@s.whatsapp.net"},
                                                           {"isOnWhatsApp", true}})}));
  auto pending =
      start("parlorix_send", {{"session", handed}, {"to", "+34600000000"}, {"text", "Hi"}});
  EXPECT_EQ(h.person->requests().size(), 1u);
  h.person->answerOldest(ApprovalAnswer::deny());
  expectFailure(finish(pending), ErrorCode::denied, "The person declined.");
}

class EngineProtectedFiles : public EngineSend {
 protected:
  EngineProtectedFiles() {
    allowAll();
    database = file("data/session.db");
    saved = file("data/Downloads/" + anaRef + "/photo.jpg");
    outside = h.root / "elsewhere";
    fs::create_directories(outside);
  }
  Envelope sendFile(const fs::path& path) {
    return act("parlorix_send", {{"chat", anaRef}, {"file", path.string()}});
  }
  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lets a started send reach the service and reads the file the service is
  // handed while the call is held there (it is gone once the send is over).
  std::string handedToService(const std::shared_ptr<Pending>& pending) {
    h.runUntil([&] { return pending->done || h.whatsApp->heldCalls("send_media") == 1; });
    if (pending->done) return "<no send: " + pending->result->summary + ">";
    auto content = contentOf(*member(lastCall("send_media"), "path").stringValue());
    h.whatsApp->release("send_media");
    EXPECT_TRUE(finish(pending).ok);
    return content;
  }
  static constexpr const char* refusal =
      "That file is part of Parlorix's own data and can't be sent.";
  fs::path database;
  fs::path saved;
  fs::path outside;
};

TEST_F(EngineProtectedFiles, TheDataFolderIsRefusedHoweverItIsReached) {
  fs::create_symlink(database, outside / "notes.txt");
  fs::create_symlink(h.root / "data", outside / "folder");
  fs::create_symlink(database, saved.parent_path() / "innocent.jpg");
  const std::vector<fs::path> paths = {
      database,
      outside / "notes.txt",
      outside / "folder" / "session.db",
      h.root / "data" / "Downloads" / ".." / "session.db",
      outside / ".." / "data" / "session.db",
      saved.parent_path() / "innocent.jpg",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    auto result = sendFile(path);
    expectFailure(result, ErrorCode::file, refusal);
    EXPECT_EQ(result.error->hint(), hint(ErrorCode::file));
  }
  EXPECT_EQ(callsOf("send_media"), 0u);
  EXPECT_TRUE(sendFile(saved).ok);

  // An allowed file reached through a link goes as the file itself.
  auto real = h.root / "elsewhere" / "real" / "menu.pdf";
  write(real, "soup of the day");
  fs::create_symlink(real.parent_path(), outside / "shortcut");
  h.whatsApp->hold("send_media");
  auto pending = begin("parlorix_send",
                       {{"chat", anaRef}, {"file", (outside / "shortcut" / "menu.pdf").string()}});
  EXPECT_EQ(handedToService(pending), "soup of the day");
  EXPECT_EQ(member(lastCall("send_media"), "fileName"), JSON("menu.pdf"));
}

TEST_F(EngineProtectedFiles, AHardLinkToTheDataIsRefusedWhereverItLies) {
  fs::create_hard_link(database, outside / "notes.txt");
  fs::create_hard_link(database, saved.parent_path() / "innocent.jpg");
  for (const auto& path : {outside / "notes.txt", saved.parent_path() / "innocent.jpg"}) {
    SCOPED_TRACE(path.string());
    expectFailure(sendFile(path), ErrorCode::file, refusal);
  }
  EXPECT_EQ(callsOf("send_media"), 0u);
  // Several names, none of them in the data folder: an ordinary file.
  auto mine = file("elsewhere/menu.pdf");
  fs::create_hard_link(mine, outside / "menu copy.pdf");
  EXPECT_TRUE(sendFile(outside / "menu copy.pdf").ok);
  // Saved media may still be sent on when it has a second name outside.
  fs::create_hard_link(saved, outside / "photo.jpg");
  EXPECT_TRUE(sendFile(outside / "photo.jpg").ok);
}

// The name is checked before the person is asked; swapping what it names
// while the card is open must not change what goes.
TEST_F(EngineProtectedFiles, AFileSwappedWhileTheCardIsOpenIsNotWhatGoes) {
  personRule(Action::sendFile, ActionRule::ask);
  write(database, "the database");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> swap;
  };
  const std::vector<Case> cases = {
      {"link to the database",
       [&](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(database, p);
       }},
      {"hard link to the database",
       [&](const fs::path& p) {
         fs::remove(p);
         fs::create_hard_link(database, p);
       }},
      {"another file renamed over it",
       [&](const fs::path& p) {
         write(outside / "other", "something else");
         fs::rename(outside / "other", p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = outside / "report.pdf";
    fs::remove(report);
    write(report, "the report");
    h.whatsApp->hold("send_media");
    auto pending = begin("parlorix_send", {{"chat", anaRef}, {"file", report.string()}});
    ASSERT_EQ(h.person->waitingCount(), 1u);
    c.swap(report);
    h.person->answerOldest(ApprovalAnswer::allow(false));
    EXPECT_EQ(handedToService(pending), "the report");
  }
}

TEST_F(EngineProtectedFiles, TheCheckIgnoresLetterCaseAndSparesOnlyWhatIsInsideDownloads) {
  auto upper = database.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto refuse = [&](const std::string& path) {
    try {
      engine->reach().checkNotProtected(path);
      ADD_FAILURE() << path << " was allowed";
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.message(), refusal);
    }
  };
  refuse(upper);
  refuse(h.downloads().string());
  refuse(h.downloads().string() + "/");
  refuse((h.root / "data").string());
  EXPECT_NO_THROW(engine->reach().checkNotProtected(saved.string()));
  EXPECT_NO_THROW(engine->reach().checkNotProtected((outside / "x.pdf").string()));
  // A folder that merely begins with the data folder's name is not inside it.
  EXPECT_NO_THROW(engine->reach().checkNotProtected((h.root / "data2" / "x.pdf").string()));
}

// What a name may be swapped for between describing it and opening it.
TEST_F(EngineProtectedFiles, AnOpenFileMustBeARegularFileThatStillHasAName) {
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  auto removed = file("elsewhere/gone.pdf");
  auto gone = OpenedFile::open(removed);
  fs::remove(removed);
  struct Case {
    fs::path path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {outside / "pipe", (outside / "pipe").string() + " can't be read."},
      {"/dev/zero", "/dev/zero can't be read."},
      {h.root / "data", (h.root / "data").string() + " can't be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      engine->reach().checkNotProtected(*OpenedFile::open(c.path), c.path.string());
      ADD_FAILURE() << "allowed";
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  try {
    engine->reach().checkNotProtected(*gone, removed.string());
    ADD_FAILURE() << "a removed file was allowed";
  } catch (const ParlorixError& error) {
    EXPECT_EQ(error.message(), "No file at " + removed.string() + ".");
  }
}

}  // namespace
}  // namespace parlorix::testing

namespace parlorix::testing {
namespace {

TEST_F(EngineSend, AForcedCardAsksAboutEveryActionAndAlwaysAllowsThemAll) {
  allowAll();
  h.store->setChatRule(account, ana, Reach::ask);
  h.whatsApp->answer(
      "resolve",
      JSON::array({JSON::object({{"query", "+15550002"}, {"jid", ana}, {"isOnWhatsApp", true}})}));
  auto photo = file("menu.pdf");
  auto pending = begin("parlorix_send", {{"to", "+15550002"}, {"file", photo.string()}});
  ASSERT_EQ(onlyRequest().kind,
            ApprovalRequest::Kind(ApprovalRequest::ActionKind{Action::newChat}));
  EXPECT_FALSE(onlyRequest().editable());  // no text: nothing to edit
  h.person->answerOldest(ApprovalAnswer::allow(true, std::string("A caption")));
  auto result = finish(pending);
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_FALSE(member(lastCall("send_media"), "caption").stringValue());
  EXPECT_EQ(record(token).rules,
            (std::map<Action, ActionRule>{{Action::sendFile, ActionRule::allow},
                                          {Action::newChat, ActionRule::allow}}));
}

}  // namespace
}  // namespace parlorix::testing
