// Every page the read tools give of a varied made-up store, held to the
// answers kept in `data/rendered-pages.golden`, byte for byte: the read
// page and the search share their rendering, and its fast paths (rows'
// JSON built straight, names and references looked up once a page, the
// search stopping early) must give exactly what it gave before.
//
// PARLORIX_RECORD_GOLDEN=1 writes the file anew from what the build gives
// (only for a change that means to change an answer).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ParlorixEngine/tests/ReadSideFixture.hpp"

namespace parlorix {
namespace {

using namespace testing;
using hublet::JSON;
using hublet::JSONObject;

const Account other{"+15550009"};

// A fixed stream of choices, the same on every machine.
class Draws {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  std::uint64_t state_ = 20261229;
};

class EngineRenderedPages : public ReadSide {
 protected:
  EngineRenderedPages() {
    defaultReach(Reach::readable);
    link(account);
    link(other);
    fill();
    token = session();
  }

  // Two accounts, each with groups and direct chats; senders with a
  // contact name, a push name or neither, one hidden by their address and
  // one by the other address their messages arrive under; replies,
  // reactions (some by hidden people), edits, revocations, media with and
  // without readings, codes to hide, read and unread, the person's own.
  void fill() {
    const std::vector<std::string> words = {
        "lantern",   "see you",  "coffee",    "tomorrow", "the code is 482913",
        "café Noël", "see  you", "on my way", "photos",   "call me"};
    for (const Account& id : {account, other}) {
      const bool first = id == account;
      std::vector<std::string> people;
      for (int p = 0; p < 8; ++p)
        people.push_back(std::to_string(first ? 1555100 : 1555200) + std::to_string(p) +
                         "@s.whatsapp.net");
      std::vector<std::string> chats = {
          first ? "120363000000000001@g.us" : "120363000000000009@g.us",
          first ? "120363000000000002@g.us" : "120363000000000008@g.us", people[1], people[2],
          people[5]};
      std::vector<Wire::Chat> rows;
      for (std::size_t c = 0; c < chats.size(); ++c) {
        rows.push_back(Wire::Chat{
            chats[c],
            c == 3 ? std::nullopt : std::optional<std::string>("Chat " + std::to_string(c)),
            WhatsAppID::isGroup(chats[c]), std::nullopt, c == 4});
      }
      h.store->upsertChats(id, rows);
      contacts({Wire::Contact{people[1], "+15551001", "Ana", "Ana Lima"},
                Wire::Contact{people[3], std::nullopt, std::nullopt, std::nullopt, "Theo"},
                Wire::Contact{people[4], "+15551004", std::nullopt, std::nullopt, std::nullopt,
                              "Bakery"}},
               id);
      h.store->setPersonRule(id, people[6], PersonReach::hidden);
      // One chat the agent may only see listed: searches count it out.
      if (first) h.store->setChatRule(id, chats[3], Reach::listed);
      h.store->setPersonRule(id, "990" + std::to_string(first ? 1 : 2) + "@lid",
                             PersonReach::hidden);

      Draws draws;
      std::vector<Wire::Message> batch;
      std::vector<std::string> ids;
      for (int n = 0; n < 260; ++n) {
        const auto& chatJID =
            chats[static_cast<std::size_t>(draws.below(static_cast<int>(chats.size())))];
        const bool group = WhatsAppID::isGroup(chatJID);
        const auto& sender = group ? people[static_cast<std::size_t>(draws.below(8))] : chatJID;
        // Drawn one statement at a time: the order of a call's arguments is
        // the compiler's.
        const int number = draws.below(1000);
        const auto& word =
            words[static_cast<std::size_t>(draws.below(static_cast<int>(words.size())))];
        const int jitter = draws.below(5);
        auto message = text(std::string(first ? "A" : "B") + std::to_string(n), chatJID, sender,
                            1'700'000'000 + n * 7 + jitter, word + " " + std::to_string(number));
        if (draws.chance(20)) {
          message.fromMe = true;
          message.sender = "15550001@s.whatsapp.net";
        }
        if (draws.chance(30)) message.pushName = "Push " + std::to_string(draws.below(4));
        if (!message.fromMe && draws.chance(8))
          message.rawSender = "990" + std::to_string(first ? 1 : 2) + "@lid";
        if (!ids.empty() && draws.chance(15))
          message.quotedId =
              ids[static_cast<std::size_t>(draws.below(static_cast<int>(ids.size())))];
        switch (draws.below(7)) {
          case 0:
            message.kind = "image";
            message.media = Wire::Message::Media{
                "image/jpeg", draws.chance(50) ? std::optional<std::string>("p.jpg") : std::nullopt,
                1000 + n,     std::nullopt,
                640,          480,
                {1, 2}};
            if (draws.chance(50)) message.text.reset();
            break;
          case 1:
            message.kind = "voice";
            message.text.reset();
            message.media = Wire::Message::Media{"audio/ogg",  std::nullopt, 200 + n, n % 60,
                                                 std::nullopt, std::nullopt, {3}};
            break;
          case 2:
            message.kind = "document";
            message.media = Wire::Message::Media{
                "application/pdf", "plan.pdf", 5000, std::nullopt, std::nullopt, std::nullopt, {4}};
            break;
          default:
            break;
        }
        batch.push_back(message);
        ids.push_back(message.id);
        if (batch.size() == 40) {
          store(batch, id);
          batch.clear();
        }
      }
      store(batch, id);
      batch.clear();

      // Changes after the fact, each naming a stored message in its chat.
      Draws later;
      std::vector<Wire::Message> changes;
      int changeNumber = 0;
      Store::MessageQuery everything;
      everything.limit = 1000;
      for (const auto& row : h.store->messages(id, everything)) {
        auto change = text(std::string(first ? "C" : "D") + std::to_string(changeNumber++),
                           row.chat, people[static_cast<std::size_t>(later.below(8))],
                           row.timestamp + 1000, std::nullopt);
        switch (later.below(9)) {
          case 0:
          case 1:
            change.kind = "reaction";
            change.targetId = row.id;
            change.text = later.chance(50) ? "👍" : "❤️";
            break;
          case 2:
            change.kind = "edit";
            change.sender = row.sender;
            change.fromMe = row.fromMe;
            change.targetId = row.id;
            change.text = "edited: see you at " + std::to_string(later.below(24)) + " code 1234";
            break;
          case 3:
            change.kind = "revoke";
            change.sender = row.sender;
            change.fromMe = row.fromMe;
            change.targetId = row.id;
            break;
          case 4:
            if (row.mediaRaw) {
              const bool voice = row.kind.value() == MessageKind::voice;
              const bool failed = later.chance(30);
              h.store->saveMediaText(
                  id, row.chat, row.id,
                  voice ? Store::MediaTextKind::transcript : Store::MediaTextKind::imageText,
                  failed ? std::nullopt
                         : std::optional<std::string>("lantern seen, PIN 4821 " + row.id),
                  "en", failed ? std::optional<std::string>("unreadable") : std::nullopt);
            }
            continue;
          default:
            continue;
        }
        changes.push_back(change);
      }
      store(changes, id);
      // A few of the others' messages read.
      h.store->markRead(id, chats[0], {ids[3], ids[10], ids[42]});
    }
  }

  // The whole answer an agent is given (its text form is made from the
  // same values).
  static std::string answer(const Envelope& result) { return result.json().stringified(); }

  std::string token;
};

TEST_F(EngineRenderedPages, AreTheAnswersKept) {
  std::vector<std::pair<std::string, JSONObject>> calls;
  // Every chat of both accounts, page by page, and under dates.
  auto chats = call("parlorix_chats", {{"session", token}, {"limit", 50}});
  ASSERT_TRUE(chats.ok) << chats.summary;
  std::vector<std::string> refs;
  for (const auto& chat : *at(chats.data, {"chats"}).arrayValue())
    refs.push_back(*(*chat["ref"]).stringValue());
  ASSERT_EQ(refs.size(), 10u);
  for (const auto& ref : refs) {
    calls.push_back({"parlorix_read", {{"chat", ref}, {"limit", 50}}});
    calls.push_back({"parlorix_read", {{"chat", ref}, {"limit", 7}, {"cursor", "7"}}});
    calls.push_back(
        {"parlorix_read",
         {{"chat", ref}, {"since", "2023-11-14T22:20:00Z"}, {"before", "2023-11-14T22:40:00Z"}}});
  }
  for (const char* word :
       {"lantern", "see you", "coffee", "482913", "cafe noel", "PIN", "nothing at all"}) {
    for (int limit : {1, 5, 20, 80})
      calls.push_back({"parlorix_search", {{"text", word}, {"limit", limit}}});
    calls.push_back({"parlorix_search", {{"text", word}, {"account", "a2"}}});
    calls.push_back({"parlorix_search", {{"text", word}, {"chat", refs[0]}}});
    calls.push_back({"parlorix_search", {{"text", word}, {"from", "me"}}});
  }
  calls.push_back({"parlorix_search", {{"type", "voice"}, {"limit", 30}}});
  calls.push_back({"parlorix_search", {{"unread_only", true}, {"text", "see you"}}});
  calls.push_back({"parlorix_search", {{"since", "2023-11-14T22:30:00Z"}, {"limit", 40}}});
  const auto ana = h.store->personRef(account, "15551001@s.whatsapp.net");
  calls.push_back({"parlorix_search", {{"from", ana}, {"limit", 50}}});
  calls.push_back({"parlorix_search", {{"from", ana}, {"text", "see you"}}});

  std::string actual;
  for (auto& [tool, arguments] : calls) {
    auto described = tool + " " + JSON(arguments).stringified();
    arguments.set("session", token);
    actual += described + "\n" + answer(call(tool, arguments)) + "\n\n";
  }

  const std::string path = std::string(PARLORIX_ENGINE_TEST_DATA) + "/rendered-pages.golden";
  if (std::getenv("PARLORIX_RECORD_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    GTEST_SKIP() << "recorded " << path;
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "no " << path;
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual) return;
  // The first answer that differs, whole, beside what it was.
  std::istringstream want(expected.str()), got(actual);
  std::string wantLine, gotLine;
  for (int line = 1; std::getline(want, wantLine); ++line) {
    if (!std::getline(got, gotLine) || gotLine != wantLine) {
      FAIL() << "line " << line << " differs:\nexpected " << wantLine << "\nactual   " << gotLine;
    }
  }
  FAIL() << "the answers go on past the kept ones";
}

}  // namespace
}  // namespace parlorix
