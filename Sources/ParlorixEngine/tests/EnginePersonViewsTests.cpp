/*
 * Checks what the person sees of chats, messages, contacts and agents' reads. Most tests fill the
 * store with chats, messages, rules and contacts, then ask the engine for a view through h.run and
 * compare its fields. Rules that hide things from agents are set on purpose, because these views
 * must still show the hidden chat or contact together with its rule. Two tests need no stored
 * data: the preview line is worked out from a bare row, and messages are compared as plain values.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/PersonSideFixture.hpp"

namespace parlorix {
namespace {

using testing::PersonSideFixture;

class EnginePersonViews : public PersonSideFixture {
 protected:
  // Finds a chat by its jid, so that checks need not depend on the list's order. The result refers
  // into the given list, so a temporary list lasts only for the expression that makes the call. A
  // missing chat throws, which fails the test.
  const Engine::PersonChat& chatOf(const std::vector<Engine::PersonChat>& chats,
                                   const std::string& jid) {
    for (const auto& chat : chats) {
      if (chat.key.jid == jid) return chat;
    }
    throw std::runtime_error("no chat " + jid);
  }
};

TEST(EnginePreview, LastMessageInOneLine) {
  struct Case {
    const char* name;
    std::optional<std::string> kind;
    std::optional<std::string> text;
    bool deleted, fromMe;
    std::optional<std::string> preview;
  };
  // Own messages get "You: " in front, except that a deleted one shows the bare deletion text. An
  // empty caption counts as no caption, so the kind is named instead. A kind without a name of its
  // own is put in title case: "live lOCATION" becomes "Live Location".
  const std::vector<Case> cases = {
      {"own photo", "image", std::nullopt, false, true, std::string("You: Photo")},
      {"own photo with an empty caption", "image", std::string(""), false, true,
       std::string("You: Photo")},
      {"text from the other side", "text", std::string("Hello"), false, false,
       std::string("Hello")},
      {"own text", "text", std::string("Hi"), false, true, std::string("You: Hi")},
      {"deleted wins", "text", std::string("Hi"), true, true,
       std::string("This message was deleted")},
      {"voice", "voice", std::nullopt, false, false, std::string("Voice message")},
      {"gif", "gif", std::nullopt, false, false, std::string("GIF")},
      {"unknown kind capitalised by word", "live lOCATION", std::nullopt, false, false,
       std::string("Live Location")},
      {"no last message", std::nullopt, std::nullopt, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::ChatRow row;
    // Without a kind lastKind stays unset, which is how a chat with no last message looks, and the
    // preview is then absent rather than empty.
    if (c.kind) row.lastKind = MessageKind::fromText(*c.kind);
    row.lastText = c.text;
    row.lastDeleted = c.deleted;
    row.lastFromMe = c.fromMe;
    EXPECT_EQ(PersonViews::preview(row), c.preview);
  }
}

TEST_F(EnginePersonViews, ChatsShowTheirRuleAndTheReachAgentsStartFrom) {
  const std::string archived = "15550004@s.whatsapp.net";
  h.store->upsertChats(account,
                       {Wire::Chat{ana}, Wire::Chat{ben}, Wire::Chat{group, "Family", true},
                        Wire::Chat{archived, std::nullopt, false, std::nullopt, true}});
  // Only the group (200) and ben (100) get messages, so their two places are the ones the order
  // check can fix.
  store({message("m1", ben, ben, "Hi", 100),
         message("m2", group, "15550001@s.whatsapp.net", std::nullopt, 200, true, "image")});
  h.store->setChatRule(account, ana, Reach::readable);
  // The person rule beats the chat rule: ana's chat keeps showing readable as its rule, while the
  // reach worked out for agents is hidden.
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  h.store->setChatRule(account, group, Reach::listed);
  PrivacyDefaults defaults;
  defaults.chatReach = Reach::ask;
  defaults.hideArchived = true;
  h.store->setPrivacyDefaults(defaults);

  auto chats = h.run(engine->personChats(account));
  ASSERT_EQ(chats.size(), 4u);
  // Newest last message first.
  EXPECT_EQ(chats[0].key, ChatKey(account, group));
  EXPECT_EQ(chats[1].key, ChatKey(account, ben));

  const auto& hiddenPerson = chatOf(chats, ana);
  EXPECT_EQ(hiddenPerson.rule, Reach::readable);
  EXPECT_EQ(hiddenPerson.reach, Reach::hidden);
  // Names show numbers to the person whatever agents may see.
  EXPECT_EQ(hiddenPerson.name, "+15550002");

  const auto& family = chatOf(chats, group);
  EXPECT_TRUE(family.isGroup);
  EXPECT_EQ(family.name, "Family");
  EXPECT_EQ(family.reach, Reach::listed);
  EXPECT_EQ(family.preview, "You: Photo");
  EXPECT_EQ(family.lastMessageAt, Date(std::chrono::seconds(200)));

  // This chat has no rule of its own, so hidden comes from hideArchived alone. Ben's chat, not
  // archived and without a rule, gets the default ask.
  EXPECT_EQ(chatOf(chats, archived).reach, Reach::hidden);
  EXPECT_FALSE(chatOf(chats, archived).rule);
  EXPECT_EQ(chatOf(chats, ben).reach, Reach::ask);
  EXPECT_EQ(chatOf(chats, ben).unread, 1);

  // Once unarchived the same chat falls back to the default reach, with no rule touched.
  h.store->upsertChats(account, {Wire::Chat{archived, std::nullopt, false, std::nullopt, false}});
  EXPECT_EQ(chatOf(h.run(engine->personChats(account)), archived).reach, Reach::ask);
  // An account with nothing stored gives an empty list, not an error.
  EXPECT_TRUE(h.run(engine->personChats(Account("+19999"))).empty());
}

TEST_F(EnginePersonViews, MessagesPageFromTheNewestAndReadOldestFirst) {
  std::vector<Wire::Message> batch;
  for (int i = 1; i <= 5; ++i)
    batch.push_back(message("m" + std::to_string(i), ana, ana, "t", 100 + i));
  store(batch);

  auto ids = [](const std::vector<Engine::PersonMessage>& page) {
    std::vector<std::string> out;
    for (const auto& m : page)
      out.push_back(m.id);
    return out;
  };
  const ChatKey chat(account, ana);
  // The second number is the page size and the third counts messages skipped from the newest. With
  // size 2 and offset 2, m5 and m4 are skipped, m3 and m2 are taken, and the page reads m2, m3.
  // Offset 4 leaves a short page holding m1.
  EXPECT_EQ(ids(h.run(engine->personMessages(chat, 2, 0))), (std::vector<std::string>{"m4", "m5"}));
  EXPECT_EQ(ids(h.run(engine->personMessages(chat, 2, 2))), (std::vector<std::string>{"m2", "m3"}));
  EXPECT_EQ(ids(h.run(engine->personMessages(chat, 2, 4))), (std::vector<std::string>{"m1"}));
}

TEST_F(EnginePersonViews, SenderNamesFallBackToTheNumber) {
  auto pushed = message("g1", group, ben, "Hi", 101);
  pushed.pushName = "Benny";
  // One message for each step of the naming: a sender with nothing but a number, one with a push
  // name and a contact, an own message, and a LID, which gives no phone number to fall back on.
  store({message("g0", group, ana, "Hello", 100), pushed,
         message("g2", group, "15550001@s.whatsapp.net", "Me", 102, true),
         message("g3", group, "99@lid", "Who", 103)});
  h.store->replaceContacts(
      account, {Wire::Contact{ben, std::nullopt, std::nullopt, std::string("Ben Contact")}});

  auto page = h.run(engine->personMessages(ChatKey(account, group), 10, 0));
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page[0].senderName, "+15550002");
  // The contact's own name ranks above the message's push name.
  EXPECT_EQ(page[1].senderName, "Ben Contact");
  // Own messages carry no sender name, and below they do not count as unread either.
  EXPECT_FALSE(page[2].senderName);
  EXPECT_EQ(page[3].senderName, "Unknown");
  EXPECT_FALSE(page[2].unread);
  EXPECT_TRUE(page[0].unread);
}

TEST_F(EnginePersonViews, MediaTextsShowUnlessTheMessageWasDeleted) {
  auto voice = message("v1", ana, ana, std::nullopt, 100, false, "voice");
  voice.media = Wire::Message::Media{};
  voice.media->raw = {1, 2, 3};
  auto photo = message("p1", ana, ana, std::nullopt, 101, false, "image");
  photo.media = voice.media;
  auto gone = message("v2", ana, ana, std::nullopt, 102, false, "voice");
  gone.media = voice.media;
  store({voice, photo, gone});
  // A transcript saved without text but with a reason is shown as kind "failed", with the reason
  // as its detail.
  h.store->saveMediaText(account, ana, "v1", Store::MediaTextKind::transcript, std::nullopt,
                         std::nullopt, std::string("Too noisy"));
  h.store->saveMediaText(account, ana, "p1", Store::MediaTextKind::imageText, std::string("EXIT"),
                         std::nullopt, std::nullopt);
  h.store->saveMediaText(account, ana, "v2", Store::MediaTextKind::transcript, std::string("words"),
                         std::nullopt, std::nullopt);
  // The words for v2 are already saved when the revoke arrives, so the deletion has to hide a text
  // that exists.
  auto revoke = message("x", ana, ana, std::nullopt, 103, false, "revoke");
  revoke.targetId = "v2";
  store({revoke});

  auto page = h.run(engine->personMessages(ChatKey(account, ana), 10, 0));
  // Three and not four: the revoke marks its target as deleted and is not listed as a message.
  ASSERT_EQ(page.size(), 3u);
  EXPECT_TRUE(page[0].hasMedia);
  EXPECT_EQ(page[0].mediaTextKind, "failed");
  EXPECT_EQ(page[0].mediaTextDetail, "Too noisy");
  EXPECT_EQ(page[1].mediaTextKind, "imageText");
  EXPECT_EQ(page[1].mediaText, "EXIT");
  EXPECT_TRUE(page[2].deleted);
  EXPECT_FALSE(page[2].mediaText);
  EXPECT_FALSE(page[2].mediaTextKind);
}

TEST_F(EnginePersonViews, MessagesCompareByWhatAViewRedraws) {
  Engine::PersonMessage a;
  a.id = "m1";
  a.reactions = {{"x@s.whatsapp.net", "👍"}};
  Engine::PersonMessage b = a;
  // A different reacting person or sender name leaves two messages equal, so a change in those
  // alone does not count as a change of the message.
  b.reactions[0].sender = "y@s.whatsapp.net";
  b.senderName = "Someone else";
  EXPECT_EQ(a, b);
  // One more reaction does make them differ, and so does a new media text kind below.
  b.reactions.push_back({"z@s.whatsapp.net", "❤"});
  EXPECT_NE(a, b);
  b = a;
  b.mediaTextKind = "transcript";
  EXPECT_NE(a, b);
}

TEST_F(EnginePersonViews, ContactsNeedANameAndShowAPhone) {
  h.store->replaceContacts(
      account,
      {Wire::Contact{ana, std::nullopt, std::nullopt, std::string("Ana")}, Wire::Contact{ben},
       Wire::Contact{"55@lid", std::string("+15550055"), std::nullopt, std::nullopt, std::nullopt,
                     std::string("Shop")}});
  h.store->setPersonRule(account, ana, PersonReach::hidden);
  auto contacts = h.run(engine->personContacts(account));
  // Ben has no name of any sort and is left out. Ana is hidden from agents but stays in the
  // person's own list, with the rule shown.
  ASSERT_EQ(contacts.size(), 2u);
  for (const auto& contact : contacts) {
    if (contact.key.jid == ana) {
      EXPECT_EQ(contact.name, "Ana");
      EXPECT_EQ(contact.phone, "+15550002");
      EXPECT_EQ(contact.rule, PersonReach::hidden);
    } else {
      EXPECT_EQ(contact.name, "Shop");
      // A LID holds no phone number, so the shop's comes from the contact's phone field, while
      // ana's is taken from her jid.
      EXPECT_EQ(contact.phone, "+15550055");
      EXPECT_FALSE(contact.rule);
    }
  }
}

TEST_F(EnginePersonViews, ChatReadsListEachSessionOncePerChatNewestFirst) {
  h.store->upsertChats(account, {Wire::Chat{ana}, Wire::Chat{ben}});
  auto anaRef = h.store->chatRef(account, ana);
  auto benRef = h.store->chatRef(account, ben);
  h.store->logActivity(std::string("h1"), std::string("Claude"), "parlorix_read", anaRef, "ok",
                       std::nullopt);
  h.clock.advance(1);
  h.store->logActivity(std::string("h2"), std::nullopt, "parlorix_read", anaRef, "ok",
                       std::nullopt);
  h.clock.advance(1);
  // A send counts as well: it is h1's latest entry for ana's chat, so it replaces h1's earlier
  // read and puts h1 ahead of h2.
  h.store->logActivity(std::string("h1"), std::string("Claude"), "parlorix_send", anaRef, "ok",
                       std::nullopt);
  h.clock.advance(1);
  // The three entries from here on must add nothing: a read that was refused, a reference that
  // names no chat, and a call without a chat.
  h.store->logActivity(std::string("h1"), std::string("Claude"), "parlorix_read", benRef,
                       "E_NOT_READABLE", std::nullopt);
  h.store->logActivity(std::string("h1"), std::string("Claude"), "parlorix_read", "c999", "ok",
                       std::nullopt);
  h.store->logActivity(std::string("h1"), std::string("Claude"), "parlorix_status", std::nullopt,
                       "ok", std::nullopt);

  auto reads = h.run(engine->chatReads(2000));
  ASSERT_EQ(reads.size(), 1u);
  const auto& list = reads.at(ChatKey(account, ana));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle, "h1");
  EXPECT_EQ(list[0].agent, "Claude");
  // The clock moved three times by one second, and h1's send came after the second move, so it
  // lies one second back.
  EXPECT_EQ(list[0].at, h.clock.now() - std::chrono::seconds(1));
  EXPECT_EQ(list[1].handle, "h2");
  // The log entry of h2 has no agent name, so a general one is shown.
  EXPECT_EQ(list[1].agent, "An agent");
}

TEST_F(EnginePersonViews, ChatNamesOfReferencesLeaveOutUnknownOnes) {
  h.store->upsertChats(account, {Wire::Chat{group, "Family", true}});
  auto ref = h.store->chatRef(account, group);
  // An unknown reference and a malformed one are both left out of the map without failing the
  // call.
  auto names = h.run(engine->personChatNames({ref, "c999", "nonsense"}));
  EXPECT_EQ(names, (std::map<std::string, std::string>{{ref, "Family"}}));
}

}  // namespace
}  // namespace parlorix
