// The messages window's model over a fake engine that holds every call.
#include <gtest/gtest.h>

#include "MessagesFakes.hpp"
#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {
namespace {

using namespace testing;

// However many reloads arrive while a load is held, the engine is asked for the chats of +1 twice:
// once for the load under way and once more after it, so the list ends up no older than the last
// request. A version that dropped the extra requests would count 1, and one that ran each of them
// would count more than 2.
TEST(ChatsModelLoading, ReloadsDuringALoadCollapseIntoOne) {
  MessagesRig rig;
  rig.accounts({accountStatus("+1")});
  rig.person.chats["+1"] = {chat("+1", "a@s.whatsapp.net", "Ana")};
  rig.model.setShown(true);
  rig.model.reload();
  rig.model.reload();
  rig.model.reload();
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_EQ(rig.person.count("chats +1"), 2);
  EXPECT_EQ(rig.model.chats().size(), 1u);
  // Idle again: the next reload loads once more.
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_EQ(rig.person.count("chats +1"), 3);
}

// Nothing calls setShown(true) here, so reload, select and loadMessages must all return without
// making an engine call. An empty held list proves it, because the fake would keep a call waiting
// until it is released.
TEST(ChatsModelLoading, HiddenWindowLoadsNothing) {
  MessagesRig rig;
  rig.accounts({accountStatus("+1")});
  rig.model.reload();
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.model.loadMessages();
  EXPECT_TRUE(rig.person.held.empty());
}

// Covers how reload picks an account from the statuses and the current choice. A current account
// that is still listed is kept even when it is logged out; otherwise the first account that is not
// logged out wins, then simply the first one.
TEST(ChatsModelLoading, ChoosesTheAccount) {
  struct Case {
    std::vector<EngineAccountStatus> accounts;
    std::optional<std::string> current;
    std::optional<std::string> chosen;
  };
  // With +1 logged out and +2 signed in and no current choice, +2 is chosen. A current choice of
  // +9 that is not in the list is replaced by +1, and an empty list gives no account even though
  // +1 was the current one.
  std::vector<Case> cases{
      {{accountStatus("+1", "logged_out"), accountStatus("+2")}, std::nullopt, "+2"},
      {{accountStatus("+1", "logged_out"), accountStatus("+2", "logged_out")}, std::nullopt, "+1"},
      {{accountStatus("+1"), accountStatus("+2", "logged_out")}, "+2", "+2"},
      {{accountStatus("+1")}, "+9", "+1"},
      {{}, "+1", std::nullopt},
  };
  for (const auto& c : cases) {
    MessagesRig rig;
    rig.accounts(c.accounts);
    rig.model.setAccount(c.current);
    rig.model.setShown(true);
    rig.model.reload();
    // Checked before any call is released, so the choice has to come from the statuses alone and
    // be in place as soon as reload returns.
    EXPECT_EQ(rig.model.account(), c.chosen);
    rig.person.releaseAll();
  }
}

TEST(ChatsModelLoading, NoAccountEmptiesEverything) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  // Empties the held calls first, so that the last check of this test sees only what the reload
  // without an account would add.
  rig.person.releaseAll();
  rig.accounts({});
  rig.model.reload();
  EXPECT_FALSE(rig.model.account());
  EXPECT_TRUE(rig.model.chats().empty());
  EXPECT_FALSE(rig.model.selected());
  // Without an account the reload clears the model straight away and has nothing to ask the
  // engine, so no call is left waiting.
  EXPECT_TRUE(rig.person.held.empty());
}

TEST(ChatsModelLoading, AppliesOnlyWhatStillFits) {
  MessagesRig rig;
  rig.accounts({accountStatus("+1"), accountStatus("+2")});
  rig.person.chats["+1"] = {chat("+1", "a", "Ana")};
  rig.person.chats["+2"] = {chat("+2", "b", "Bo")};
  ChatKey a(Account("+1"), "a");
  rig.person.languageOf[a] = "de-DE";
  ScheduledItem item;
  item.key = a;
  rig.person.scheduled = {item};
  rig.model.setShown(true);
  rig.model.reload();
  ASSERT_EQ(rig.model.account(), "+1");
  // Only the chat list of +1 is answered here. The rest of that reload is still under way when the
  // account changes, which is the moment this test is about.
  rig.person.release("chats +1");
  // The person picks the other account while +1 loads.
  rig.model.pickAccount("+2");
  rig.person.releaseAll();
  EXPECT_EQ(rig.model.account(), "+2");
  // One chat named Bo shows that the answer for +1, with Ana in it, neither stayed in the list nor
  // was merged into the list of +2.
  ASSERT_EQ(rig.model.chats().size(), 1u);
  EXPECT_EQ(rig.model.chats()[0].name, "Bo");
  // The old reload's scheduled chats and languages were applied all the same;
  // +2's own reload replaced them (it found none for its chats).
  EXPECT_EQ(rig.person.count("languages"), 2);
}

// Two contacts share the key p with different rules, and the first in the list, hidden, must win.
// Quinn has no rule and so gets no entry in people() at all, which keeps "no rule" apart from any
// real value.
TEST(ChatsModelLoading, PeopleKeepTheFirstRuleAndDefaultsFallBack) {
  MessagesRig rig;
  PersonContact first{ChatKey(Account("+1"), "p"), "Pat", std::nullopt, PersonReach::hidden};
  PersonContact second{ChatKey(Account("+1"), "p"), "Pat 2", std::nullopt, PersonReach::visible};
  PersonContact none{ChatKey(Account("+1"), "q"), "Quinn", std::nullopt, std::nullopt};
  rig.person.contacts["+1"] = {first, second, none};
  // This value must not reach the model: the defaults call is made to fail on the next line, and
  // the model then falls back to PrivacyDefaults::standard() without holding up the rest of the
  // load.
  rig.person.defaults.chatReach = Reach::readable;
  rig.person.failures["defaults"] = std::make_exception_ptr(std::runtime_error("disk"));
  rig.open({chat("+1", "p", "Pat"), chat("+1", "g@g.us", "Team")});
  EXPECT_EQ(rig.model.people(), (std::map<std::string, PersonReach>{{"p", PersonReach::hidden}}));
  EXPECT_EQ(rig.model.defaults(), PrivacyDefaults::standard());
  EXPECT_EQ(rig.model.personRule(rig.model.chats()[0]), PersonReach::hidden);
  // Gives a contact the same key as the group chat. Even with a stored rule under that key,
  // personRule must answer nothing for a chat whose id ends in @g.us, since a group is not a
  // person.
  rig.person.contacts["+1"].push_back(
      {ChatKey(Account("+1"), "g@g.us"), "Team", {}, PersonReach::hidden});
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_EQ(rig.model.personRule(rig.model.chats()[1]), std::nullopt);
}

// A load that fails must cost the person nothing: the old list, the selection and the draft stay,
// and only listError changes. The next load that succeeds clears the error again.
TEST(ChatsModelLoading, AFailedChatListKeepsListSelectionAndDraft) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.model.setDraft("half a thought");
  rig.person.releaseAll();
  rig.person.failures["chats"] =
      std::make_exception_ptr(ParlorixError(ErrorCode::unavailable, "The store failed.", ""));
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_EQ(rig.model.chats().size(), 1u);
  EXPECT_EQ(rig.model.selected(), ChatKey(Account("+1"), "a"));
  EXPECT_EQ(rig.model.draft(), "half a thought");
  // The error was made with an empty last argument, and the text shown is the message alone, with
  // no trailing space.
  EXPECT_EQ(rig.model.listError(), "The store failed.");
  rig.person.failures.clear();
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_FALSE(rig.model.listError());
}

// The counterpart of the failed load: here the load succeeds and chat a is really gone from the
// list, so the selection goes, and the draft with it. Otherwise the text could be left over for a
// chat it was not written for.
TEST(ChatsModelLoading, VanishedSelectionIsCleared) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana"), chat("+1", "b", "Bo")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.model.setDraft("x");
  rig.person.releaseAll();
  rig.person.chats["+1"] = {chat("+1", "b", "Bo")};
  rig.model.reload();
  rig.person.releaseAll();
  EXPECT_FALSE(rig.model.selected());
  EXPECT_EQ(rig.model.draft(), "");
}

TEST(ChatsModelSelection, SelectingKeepsOrClearsTheComposer) {
  MessagesRig rig;
  rig.person.messages["a"] = {message("1", "hi")};
  rig.person.suggestions["a"] = {"Sure", "Helper", std::nullopt, at(-60)};
  rig.open({chat("+1", "a", "Ana"), chat("+1", "b", "Bo")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  ASSERT_EQ(rig.model.messages().size(), 1u);
  ASSERT_TRUE(rig.model.suggestion());
  rig.model.setDraft("draft");
  rig.model.setAttachment("/tmp/x.pdf");
  rig.model.setReply(rig.model.messages()[0]);
  // Moves the limit away from 200, so that the check at the end can tell a reset from a value that
  // was never changed.
  rig.model.setMessageLimit(400);
  // Selecting the chat that is already selected must be harmless: draft, attachment and reply all
  // survive it.
  rig.model.select(ChatKey(Account("+1"), "a"));
  EXPECT_EQ(rig.model.draft(), "draft");
  EXPECT_TRUE(rig.model.attachment());
  EXPECT_TRUE(rig.model.reply());
  // From here on nothing is released, so the checks below show that select itself clears the
  // composer, the messages and the suggestion, before the new chat's messages have arrived.
  // Waiting for the answer would show Ana's messages under Bo.
  rig.model.select(ChatKey(Account("+1"), "b"));
  EXPECT_EQ(rig.model.draft(), "");
  EXPECT_FALSE(rig.model.attachment());
  EXPECT_FALSE(rig.model.reply());
  EXPECT_FALSE(rig.model.suggestion());
  EXPECT_TRUE(rig.model.messages().empty());
  EXPECT_EQ(rig.model.messageLimit(), 200);
}

TEST(ChatsModelSelection, LateMessageLoadIsDropped) {
  MessagesRig rig;
  rig.person.messages["a"] = {message("1", "from a")};
  rig.open({chat("+1", "a", "Ana"), chat("+1", "b", "Bo")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.model.select(ChatKey(Account("+1"), "b"));
  // The call's name carries the chat id and the message limit. Its answer arrives after b was
  // selected, and since the fake has no messages for b, any message in the model would have to
  // come from a.
  rig.person.release("messages a 200");
  rig.person.releaseAll();
  EXPECT_TRUE(rig.model.messages().empty());
}

TEST(ChatsModelSelection, OpenSwitchesAccountAndClearsLinking) {
  MessagesRig rig;
  rig.accounts({accountStatus("+1"), accountStatus("+2")});
  rig.person.chats["+2"] = {chat("+2", "b", "Bo")};
  rig.open({chat("+1", "a", "Ana")});
  rig.model.setLinking(true);
  rig.model.open(ChatKey(Account("+2"), "b"));
  EXPECT_FALSE(rig.model.linking());
  EXPECT_EQ(rig.model.account(), "+2");
  // Between open and the answer of the new account the list is empty, but the selection already
  // names b. So a selection missing from the list is normal while loading, and may be cleared only
  // once a list has arrived without it.
  EXPECT_TRUE(rig.model.chats().empty());
  EXPECT_EQ(rig.model.selected(), ChatKey(Account("+2"), "b"));
  rig.person.releaseAll();
  // The selection made before the load now finds its chat in the list. selectedChat() is usable
  // only after this release.
  EXPECT_EQ(rig.model.selectedChat()->name, "Bo");
}

TEST(ChatsModelSelection, MarksReadOnlyWhenKeyAndUnread) {
  struct Case {
    bool key;
    std::int64_t unread;
    int marks;
  };
  // Both conditions are needed: 3 unread in the key window gives one mark, 3 unread without the
  // focus gives none, and a chat with nothing unread is not marked even in the key window.
  for (Case c : {Case{true, 3, 1}, Case{false, 3, 0}, Case{true, 0, 0}}) {
    MessagesRig rig;
    rig.model.isKey = [&] { return c.key; };
    rig.open({chat("+1", "a", "Ana", c.unread)});
    rig.model.select(ChatKey(Account("+1"), "a"));
    rig.person.releaseAll();
    EXPECT_EQ(rig.person.count("mark read a"), c.marks) << c.key << " " << c.unread;
  }
}

TEST(ChatsModelSelection, AChatReadOrAnsweredLosesItsBadge) {
  // Opened in the key window: read on opening.
  MessagesRig opened;
  opened.model.isKey = [] { return true; };
  opened.open({chat("+1", "a", "Ana", 3)});
  opened.model.select(ChatKey(Account("+1"), "a"));
  opened.person.releaseAll();
  EXPECT_EQ(opened.model.selectedChat()->unread, 0);

  // Opened while another window had the focus, then answered.
  MessagesRig answered;
  answered.model.isKey = [] { return false; };
  answered.open({chat("+1", "a", "Ana", 2)});
  answered.model.select(ChatKey(Account("+1"), "a"));
  answered.person.releaseAll();
  EXPECT_EQ(answered.model.selectedChat()->unread, 2);
  answered.model.setDraft("On my way");
  // The window still does not have the focus, so the mark that follows comes from the answer
  // itself and not from opening the chat.
  answered.model.send();
  answered.person.releaseAll();
  EXPECT_EQ(answered.person.count("mark read a"), 1);
  EXPECT_EQ(answered.model.selectedChat()->unread, 0);

  // A failed mark keeps the badge.
  MessagesRig refused;
  refused.model.isKey = [] { return true; };
  // The badge may be cleared only after the engine has accepted the mark. Clearing it beforehand
  // would hide 3 unread messages that the engine still counts as unread.
  refused.person.failures["markRead"] = std::make_exception_ptr(std::runtime_error("offline"));
  refused.open({chat("+1", "a", "Ana", 3)});
  refused.model.select(ChatKey(Account("+1"), "a"));
  refused.person.releaseAll();
  EXPECT_EQ(refused.model.selectedChat()->unread, 3);
}

TEST(ChatsModelDerived, SearchFilterAndCanSend) {
  MessagesRig rig;
  auto archived = chat("+1", "c", "Cara", 2);
  archived.archived = true;
  auto withPreview = chat("+1", "b", "Bo");
  withPreview.preview = "Lunch on FRIDAY";
  rig.open({chat("+1", "a", "Ana Maria", 1), withPreview, archived});
  // Writes both lists as one string, with active chats before the bar and archived ones after it,
  // so each check covers order, content and the split at once.
  auto names = [&] {
    auto v = rig.model.visibleChats();
    std::string s;
    for (auto& c : v.active)
      s += c.name + ",";
    s += "|";
    for (auto& c : v.archived)
      s += c.name + ",";
    return s;
  };
  EXPECT_EQ(names(), "Ana Maria,Bo,|Cara,");
  // Spaces and tabs around the search are ignored, letter case does not matter, and the preview is
  // searched as well as the name: "friday" finds Bo through "Lunch on FRIDAY".
  rig.model.setSearch(" \tfriday \t");
  EXPECT_EQ(names(), "Bo,|");
  // A search of nothing but blanks counts as no search, so only the unread filter is at work. Bo
  // drops out, while Ana Maria with 1 unread and the archived Cara with 2 remain.
  rig.model.setSearch("   ");
  rig.model.setUnreadOnly(true);
  EXPECT_EQ(names(), "Ana Maria,|Cara,");
  // Search and unread filter apply together, and to both lists alike.
  rig.model.setSearch("car");
  EXPECT_EQ(names(), "|Cara,");
  // A line break is not trimmed from a search.
  rig.model.setSearch("\nana");
  EXPECT_EQ(names(), "|");

  EXPECT_TRUE(rig.model.canSend());
  // There is no reload between the status change and the check, so canSend must follow the current
  // statuses rather than what was true at the last load.
  rig.accounts({accountStatus("+1", "logged_out")});
  EXPECT_FALSE(rig.model.canSend());
  // The chosen account +1 is no longer in the list at all, which must count as unable to send,
  // just like being logged out.
  rig.accounts({accountStatus("+3")});
  EXPECT_FALSE(rig.model.canSend());
  MessagesRig fresh;
  EXPECT_FALSE(fresh.model.canSend());
}

TEST(ChatsModelDerived, EqualValuesNotifyNobody) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  int told = 0;
  // Added after the first load, so only later changes are counted.
  rig.model.listeners.push_back([&] { ++told; });
  rig.model.reload();
  rig.person.releaseAll();
  rig.model.setSearch("");
  rig.model.setDraft("");
  EXPECT_EQ(told, 0);
  // A real change must notify exactly once. This also proves that the listener works, without
  // which the zero above would mean nothing.
  rig.model.setDraft("x");
  EXPECT_EQ(told, 1);
}

// Only useDefault names the default in brackets. A choice of its own, such as readable, ignores
// the second argument.
TEST(ReachChoiceWords, Titles) {
  EXPECT_EQ(title(ReachChoice::useDefault, Reach::hidden), "Default (Hidden)");
  EXPECT_EQ(title(ReachChoice::useDefault, Reach::ask), "Default (Ask)");
  EXPECT_EQ(title(ReachChoice::readable, Reach::hidden), "Readable");
  EXPECT_EQ(choiceOf(std::nullopt), ReachChoice::useDefault);
  EXPECT_EQ(reachOf(ReachChoice::listed), Reach::listed);
}

TEST(MessageWordsTable, KindsSymbolsTicks) {
  struct Case {
    std::string kind, word, symbol;
  };
  // The last three rows are the fallbacks: a kind without a symbol of its own gets "doc", and a
  // kind without a word of its own is shown with each word capitalized, as "view once" becomes
  // "View Once".
  for (const auto& c : std::vector<Case>{{"image", "Photo", "photo"},
                                         {"sticker", "Sticker", "photo"},
                                         {"gif", "GIF", "video"},
                                         {"voice", "Voice message", "waveform"},
                                         {"audio", "Audio", "music.note"},
                                         {"location", "Location", "mappin.and.ellipse"},
                                         {"poll", "Poll", "chart.bar"},
                                         {"text", "Message", "doc"},
                                         {"reaction", "Reaction", "doc"},
                                         {"view once", "View Once", "doc"}}) {
    EXPECT_EQ(MessageWords::kind(c.kind), c.word);
    EXPECT_EQ(MessageWords::symbol(c.kind), c.symbol);
  }
  EXPECT_EQ(MessageWords::ticks(std::string("sent")), "✓");
  EXPECT_EQ(MessageWords::ticks(std::string("played")), "✓✓");
  // A state without ticks, like a missing state, gives no value rather than an empty string.
  EXPECT_EQ(MessageWords::ticks(std::string("pending")), std::nullopt);
  EXPECT_EQ(MessageWords::ticks(std::nullopt), std::nullopt);
}

// ---- Actions ----

struct SendRig : MessagesRig {
  SendRig() {
    person.messages["a"] = {message("1", "hello")};
    open({chat("+1", "a", "Ana"), chat("+1", "b", "Bo")});
    model.select(ChatKey(Account("+1"), "a"));
    person.releaseAll();
  }
};

// Unlike the search, the composer trims line breaks too. Blank text with no file sends nothing,
// and blank text with a file sends the file with no text at all rather than with an empty one.
TEST(ChatsModelSend, TrimsAndSendsWhatThereIs) {
  struct Case {
    std::string draft;
    std::optional<std::filesystem::path> file;
    bool sends;
    std::optional<std::string> text;
  };
  std::vector<Case> cases{
      {" hi\n", std::nullopt, true, "hi"},
      {"  \n", std::nullopt, false, std::nullopt},
      {"   ", std::filesystem::path("/tmp/a.pdf"), true, std::nullopt},
      {"\n caption \t", std::filesystem::path("/tmp/a.pdf"), true, "caption"},
  };
  for (const auto& c : cases) {
    SendRig rig;
    rig.model.setDraft(c.draft);
    rig.model.setAttachment(c.file);
    EXPECT_EQ(rig.model.composerCanSend(), c.sends);
    rig.model.send();
    // sending() is set before the engine has answered. That is what makes the second press below
    // harmless: one held send must not become two messages.
    EXPECT_EQ(rig.model.sending(), c.sends);
    rig.model.send();  // a second press starts nothing
    rig.person.releaseAll();
    ASSERT_EQ(rig.person.sent.size(), c.sends ? 1u : 0u) << c.draft;
    if (!c.sends) continue;
    EXPECT_EQ(rig.person.sent[0].text, c.text);
    EXPECT_EQ(rig.person.sent[0].file,
              c.file ? std::optional<std::string>(c.file->string()) : std::nullopt);
    EXPECT_FALSE(rig.model.sending());
    EXPECT_EQ(rig.model.draft(), "");
    EXPECT_FALSE(rig.model.attachment());
  }
}

// A send belongs to the chat that was selected when it started. Its chat and reply are fixed then,
// and when it finishes it must not clear a composer that by now holds the draft for another chat.
TEST(ChatsModelSend, AnotherChatSelectedDuringTheSendKeepsItsDraft) {
  SendRig rig;
  rig.model.setDraft("to Ana");
  rig.model.setReply(rig.model.messages()[0]);
  rig.model.send();
  rig.model.select(ChatKey(Account("+1"), "b"));
  rig.model.setDraft("to Bo, unsent");
  rig.person.releaseAll();
  ASSERT_EQ(rig.person.sent.size(), 1u);
  EXPECT_EQ(rig.person.sent[0].chat, ChatKey(Account("+1"), "a"));
  EXPECT_EQ(rig.person.sent[0].replyTo, "1");
  EXPECT_EQ(rig.model.draft(), "to Bo, unsent");
  EXPECT_FALSE(rig.model.sending());
  EXPECT_GE(rig.person.count("messages b 200"), 1);
}

// When the send finishes, the composer is cleared only of what was sent. The draft is now "first,
// and more" instead of "first", and the attachment was added later, so both must stay.
TEST(ChatsModelSend, WhatWasTypedDuringTheSendStays) {
  SendRig rig;
  rig.model.setDraft("first");
  rig.model.send();
  rig.model.setDraft("first, and more");
  rig.model.setAttachment("/tmp/later.png");
  rig.person.releaseAll();
  EXPECT_EQ(rig.model.draft(), "first, and more");
  EXPECT_EQ(rig.model.attachment(), std::filesystem::path("/tmp/later.png"));
}

TEST(ChatsModelSend, FailureAlertsAndKeepsTheComposerUntilDismissed) {
  SendRig rig;
  rig.person.failures["send"] = std::make_exception_ptr(
      ParlorixError(ErrorCode::signedOut, "This number is signed out.", "Link it again."));
  rig.model.setDraft("hi");
  rig.model.setReply(rig.model.messages()[0]);
  rig.model.send();
  rig.person.releaseAll();
  ASSERT_EQ(rig.desktop.warnings.size(), 1u);
  EXPECT_EQ(rig.desktop.warnings[0].first, "Your message was not sent");
  // The alert's text is the error's message and its advice, joined by a space.
  EXPECT_EQ(rig.desktop.warnings[0].second, "This number is signed out. Link it again.");
  // The model counts as sending until the alert is dismissed, so the failure cannot be followed by
  // a second send while the alert is still open. Only then is the composer, draft and reply
  // included, free to be sent again.
  EXPECT_TRUE(rig.model.sending());
  rig.desktop.dismissAll();
  EXPECT_FALSE(rig.model.sending());
  EXPECT_EQ(rig.model.draft(), "hi");
  EXPECT_TRUE(rig.model.reply());
}

TEST(ChatsModelSchedule, RefusesWithoutAChatOrAnAccountThatSends) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  std::exception_ptr got;
  rig.model.schedule(at(3600), std::nullopt, [&](std::exception_ptr e) { got = e; });
  // Nothing has been released yet: a refusal reaches the callback before schedule returns, without
  // an engine call.
  ASSERT_TRUE(got);
  EXPECT_EQ(problemText(got), "Choose a chat first.");
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.accounts({accountStatus("+1", "logged_out")});
  // Reset so that the check below cannot pass on the error left by the first refusal.
  got = nullptr;
  rig.model.schedule(at(3600), std::nullopt, [&](std::exception_ptr e) { got = e; });
  EXPECT_TRUE(got);
  rig.person.releaseAll();
  EXPECT_EQ(rig.person.count("schedule a"), 0);
}

TEST(ChatsModelSchedule, SuccessClearsTheComposerAndMarksTheChat) {
  SendRig rig;
  rig.model.setDraft(" later ");
  // A success passes a null error, which looks the same as a callback that never ran. This flag
  // tells the two apart.
  bool finished = false;
  std::exception_ptr got;
  rig.model.schedule(at(3600), at(7200), [&](std::exception_ptr e) {
    finished = true;
    got = e;
  });
  rig.person.releaseAll();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(got);
  EXPECT_EQ(rig.person.sent.at(0).text, "later");
  EXPECT_EQ(rig.model.draft(), "");
  // The chat counts as scheduled as soon as the call succeeds, with no reload asked for by the
  // test.
  EXPECT_TRUE(rig.model.scheduledChats().count(ChatKey(Account("+1"), "a")));

  // A failure goes to the callback instead of raising an alert, and the draft stays so that the
  // person can try again.
  rig.person.failures["schedule"] =
      std::make_exception_ptr(ParlorixError(ErrorCode::invalidArguments, "Nothing to send.", ""));
  rig.model.setDraft("kept");
  rig.model.schedule(at(3600), std::nullopt, [&](std::exception_ptr e) { got = e; });
  rig.person.releaseAll();
  EXPECT_EQ(problemText(got), "Nothing to send.");
  EXPECT_EQ(rig.model.draft(), "kept");
}

TEST(ChatsModelSuggestion, ItsAgeIsToldAgainWhenItsWordsChange) {
  struct Case {
    std::int64_t age, wait;
  };
  // The wait lasts until the wording next changes. Below 5 seconds it is the rest up to 5, then
  // one second at a time, and from a minute on the rest of the current minute, hour or day. At
  // 7250 seconds the third full hour comes at 10800, so the wait is 3550.
  for (Case c : {Case{0, 5}, Case{4, 1}, Case{56, 1}, Case{60, 60}, Case{119, 1}, Case{3599, 1},
                 Case{3600, 3600}, Case{7250, 3550}, Case{172800, 86400}})
    EXPECT_EQ(secondsUntilAgoChanges(c.age), c.wait) << c.age;

  SendRig rig;
  rig.person.suggestions["a"] = {"See you at 6", "Helper", "h1", at(-56)};
  // The rig loaded its messages before this suggestion existed, so they have to be loaded again to
  // bring it in.
  rig.model.loadMessages();
  rig.person.releaseAll();
  int told = 0;
  rig.model.listeners.push_back([&] { ++told; });
  auto live = rig.timers.live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->seconds, 1);
  // Moves the clock so that the age is 57 seconds when the timer fires. The next change is again
  // one second away, which is why the new timer also waits 1.
  rig.now = at(1);
  live[0]->fire();
  EXPECT_EQ(told, 1);
  ASSERT_EQ(rig.timers.live().size(), 1u) << "and the next change is watched";
  EXPECT_EQ(rig.timers.live()[0]->seconds, 1);

  // Once the suggestion is used there is no age to keep up to date.
  rig.model.useSuggestion();
  EXPECT_TRUE(rig.timers.live().empty());
}

TEST(ChatsModelSuggestion, UseSendDismiss) {
  SendRig rig;
  rig.person.suggestions["a"] = {"  See you at 6\n", "Helper", "h1", at(-30)};
  rig.model.loadMessages();
  rig.person.releaseAll();
  ASSERT_TRUE(rig.model.shownSuggestion());

  // Other text: asked first; declining keeps everything.
  rig.model.setDraft("mine");
  rig.desktop.answer = false;
  // The draft "mine" would be lost, so the model asks first. After a no, both the draft and the
  // suggestion stay as they were.
  rig.model.useSuggestion();
  ASSERT_EQ(rig.desktop.questions.size(), 1u);
  EXPECT_EQ(rig.desktop.questions[0].title, "Replace what you’ve written?");
  EXPECT_EQ(rig.model.draft(), "mine");
  EXPECT_TRUE(rig.model.shownSuggestion());
  // The same text after trimming: no question.
  rig.model.setDraft("See you at 6");
  rig.model.useSuggestion();
  EXPECT_EQ(rig.desktop.questions.size(), 1u);
  // Trimming serves the comparison only. The draft takes the suggestion's text as it came, with
  // its blanks and line break.
  EXPECT_EQ(rig.model.draft(), "  See you at 6\n");
  EXPECT_FALSE(rig.model.shownSuggestion());
  // A newer suggestion shows again.
  rig.person.suggestions["a"] = {"Newer", std::nullopt, std::nullopt, at(-5)};
  rig.model.loadMessages();
  rig.person.releaseAll();
  ASSERT_TRUE(rig.model.shownSuggestion());

  rig.model.setAttachment("/tmp/a.pdf");
  // Sends the suggestion's text on its own: the attachment waiting in the composer does not go
  // along, and it and the draft are still there afterwards.
  rig.model.sendSuggestion();
  EXPECT_TRUE(rig.model.sending());
  rig.person.releaseAll();
  ASSERT_EQ(rig.person.sent.size(), 1u);
  EXPECT_EQ(rig.person.sent[0].text, "Newer");
  EXPECT_FALSE(rig.person.sent[0].file);
  EXPECT_EQ(rig.model.draft(), "  See you at 6\n");
  EXPECT_TRUE(rig.model.attachment());

  rig.person.suggestions["a"] = {"Third", std::nullopt, std::nullopt, at(-1)};
  rig.model.loadMessages();
  rig.person.releaseAll();
  rig.model.dismissSuggestion();
  EXPECT_FALSE(rig.model.shownSuggestion());
  // The suggestion disappears while the engine's dismiss call is still held, so the person does
  // not wait for the answer.
  EXPECT_EQ(rig.person.held.size(), 1u);
  EXPECT_EQ(rig.person.held.front().name, "dismiss a");
}

TEST(ChatsModelMedia, ReadsOnceAndKeepsTheMessageOfAFailure) {
  SendRig rig;
  auto voice = message("v", "");
  voice.kind = "voice";
  voice.hasMedia = true;
  rig.person.failures["read"] = std::make_exception_ptr(
      ParlorixError(ErrorCode::unavailable, "No speech model.", "Install one."));
  rig.model.readMedia(voice);
  // The first read is still held, so this second one must start nothing. Messages being read are
  // tracked by id.
  rig.model.readMedia(voice);
  EXPECT_EQ(rig.person.count("read v"), 1);
  EXPECT_TRUE(rig.model.reading().count("v"));
  rig.person.releaseAll();
  EXPECT_FALSE(rig.model.reading().count("v"));
  // Only the message is kept, without the advice "Install one.", and no alert is raised: the error
  // belongs to the bubble.
  EXPECT_EQ(rig.model.readErrors().at("v"), "No speech model.");
  EXPECT_TRUE(rig.desktop.warnings.empty());
  // Trying again removes the old error at once, before the new read has an answer.
  rig.model.readMedia(voice);
  EXPECT_FALSE(rig.model.readErrors().count("v"));
}

TEST(ChatsModelMedia, SaveProposesASafeNameAndReveals) {
  // A zone with an offset of 0 seconds from UTC, so that the expected date does not depend on
  // where the test runs.
  QTimeZone utc(0);
  auto voice = message("v", "");
  voice.kind = "voice";
  voice.at = Date{} + std::chrono::seconds(1740916800);  // 2025-03-02 12:00 UTC
  voice.mimeType = "audio/ogg; codecs=opus";
  // The extension comes from the type before the semicolon; the codecs part is ignored.
  EXPECT_EQ(ChatsModel::defaultName(voice, utc), "WhatsApp Voice message 2025-03-02.ogg");
  voice.kind = "image";
  voice.mimeType = "image/jpeg";
  EXPECT_EQ(ChatsModel::defaultName(voice, utc), "WhatsApp Photo 2025-03-02.jpg");
  // A type with no known extension gives a name without one, rather than a guess.
  voice.mimeType = "application/zip";
  EXPECT_EQ(ChatsModel::defaultName(voice, utc), "WhatsApp Photo 2025-03-02");

  SendRig rig;
  auto document = message("d", "");
  document.kind = "document";
  document.hasMedia = true;
  // The file name comes from the message, so its folders must not be proposed: only the part after
  // the last separator is kept. The same holds for backslashes further down, where "notes.txt" is
  // left.
  document.fileName = "../../.config/autostart/report.pdf";
  rig.desktop.chosen = std::nullopt;
  rig.model.saveMedia(document);
  EXPECT_EQ(rig.desktop.proposed, "report.pdf");
  document.fileName = "C:\\Users\\x\\notes.txt";
  rig.model.saveMedia(document);
  EXPECT_EQ(rig.desktop.proposed, "notes.txt");
  EXPECT_TRUE(rig.person.held.empty());  // cancelled: no engine call
  // Nothing usable remains of a name like "..", so the name built from kind and date is used. Only
  // its beginning is checked, since the date is not fixed here.
  document.fileName = "..";
  rig.desktop.chosen = "/home/p/report.pdf";
  rig.model.saveMedia(document);
  EXPECT_TRUE(rig.desktop.proposed.starts_with("WhatsApp Document "));
  rig.person.releaseAll();
  // The file is revealed once the engine has answered the save, at the path the person chose.
  EXPECT_EQ(rig.desktop.revealed, std::vector<std::filesystem::path>{"/home/p/report.pdf"});
  rig.person.failures["save"] = std::make_exception_ptr(std::runtime_error("full"));
  rig.model.saveMedia(document);
  rig.person.releaseAll();
  EXPECT_EQ(rig.desktop.warnings.at(0).first, "Parlorix could not save it");
}

TEST(ChatsModelRules, ReachPersonLanguageAndTheirAlerts) {
  SendRig rig;
  ChatKey a(Account("+1"), "a");
  rig.model.setReach(a, ReachChoice::useDefault);
  rig.model.setReach(a, ReachChoice::listed);
  rig.model.setPerson(a, false);
  // The flag means hide: true stores hidden, and false removes the rule instead of storing
  // visible. The call names listed below show both.
  rig.model.setPerson(a, true);
  rig.model.setLanguage("fr-FR", a);
  rig.person.releaseAll();
  EXPECT_EQ(rig.model.chatLanguages().at(a), "fr-FR");
  // No language removes the chat's entry from the map, so a chat that follows the default is
  // simply absent.
  rig.model.setLanguage(std::nullopt, a);
  rig.person.releaseAll();
  EXPECT_FALSE(rig.model.chatLanguages().count(a));
  for (const char* call : {"reach a default", "reach a listed", "person a none", "person a hidden",
                           "language a fr-FR", "language a none"})
    EXPECT_EQ(rig.person.count(call), 1) << call;

  rig.person.failures["reach"] = std::make_exception_ptr(std::runtime_error("x"));
  rig.person.failures["person"] = rig.person.failures["reach"];
  rig.person.failures["language"] = rig.person.failures["reach"];
  rig.person.failures["react"] = rig.person.failures["reach"];
  rig.model.setLanguage("de-DE", a);
  rig.model.setReach(a, ReachChoice::hidden);
  rig.model.setPerson(a, true);
  rig.model.react(rig.model.messages()[0], "👍");
  rig.person.releaseAll();
  std::vector<std::string> titles;
  for (auto& w : rig.desktop.warnings)
    titles.push_back(w.first);
  // Each failed action raises its own alert, in the order in which the actions were made.
  EXPECT_EQ(titles, (std::vector<std::string>{"Parlorix could not change the language",
                                              "Parlorix could not change who sees this chat",
                                              "Parlorix could not change who sees this person",
                                              "Your reaction was not sent"}));
  // The failed change to "de-DE" must leave no trace: the map shows a language only if the engine
  // took it.
  EXPECT_FALSE(rig.model.chatLanguages().count(a));
}

// ---- What bubbles and the strip show ----

TEST(BubbleWordsTable, ReactionChipsSortByCountThenCodePoint) {
  std::vector<Engine::PersonReaction> reactions{{"a", "👍"}, {"b", "❤️"}, {"c", "👍"}, {"d", ""}};
  // Person d has an empty reaction, which counts as none, so four entries give two chips. The
  // thumbs up with 2 comes first, and a count of 1 is not written out.
  auto counts = BubbleWords::reactionCounts(reactions);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(BubbleWords::chip(counts[0]), "👍 2");
  EXPECT_EQ(BubbleWords::chip(counts[1]), "❤️");
  // U+FF01 sorts before U+1F600 in UTF-16 (surrogates) but after it by code
  // point.
  auto tie = BubbleWords::reactionCounts({{"a", "😀"}, {"b", "！"}});
  EXPECT_EQ(tie[0].emoji, "！");
  auto tie2 = BubbleWords::reactionCounts({{"a", "\U0001F600"}, {"b", "\uFF01"}});
  EXPECT_EQ(tie2[0].emoji, "\uFF01");
  // The same reactions in the other order must give the same result, so chips do not change places
  // when the engine lists people differently.
  auto reversed = BubbleWords::reactionCounts({{"b", "\uFF01"}, {"a", "\U0001F600"}});
  EXPECT_EQ(reversed, tie2);
}

TEST(BubbleWordsTable, MenuOfAMessage) {
  using BubbleWords::MenuItem;
  auto m = message("1", "hi");
  m.hasMedia = true;
  EXPECT_EQ(BubbleWords::menu(m, true),
            (std::vector<MenuItem>{MenuItem::reply, MenuItem::react, MenuItem::copyText,
                                   MenuItem::saveMedia}));
  // When sending is not possible, reply and react go, since both send something. Copying and
  // saving work without it.
  EXPECT_EQ(BubbleWords::menu(m, false),
            (std::vector<MenuItem>{MenuItem::copyText, MenuItem::saveMedia}));
  m.deleted = true;
  EXPECT_TRUE(BubbleWords::menu(m, true).empty());
}

TEST(BubbleWordsTable, MediaTextStates) {
  using Kind = BubbleWords::MediaText::Kind;
  auto voice = message("v", "");
  voice.kind = "voice";
  voice.hasMedia = true;
  struct Case {
    std::optional<std::string> text, kind, detail, readError;
    bool canRead, reading;
    Kind shown;
    std::optional<std::string> error;
  };
  // The rows that matter most: an empty transcript means nothing was found, which differs from not
  // having been read. A reading under way hides the error of the last attempt. A transcript that
  // already exists is shown even where reading is not available.
  std::vector<Case> cases{
      {{}, {}, {}, {}, true, false, Kind::readControls, {}},
      {{}, {}, {}, {}, true, true, Kind::readControls, {}},
      {"hello", "transcript", {}, {}, true, false, Kind::transcript, {}},
      {"", "transcript", {}, {}, true, false, Kind::nothingFound, {}},
      {{}, "failed", "Too long", {}, true, false, Kind::readControls, "Too long"},
      {{}, "failed", "Too long", {}, true, true, Kind::readControls, {}},
      {{}, {}, {}, "No model", true, false, Kind::readControls, "No model"},
      {{}, {}, {}, {}, false, false, Kind::unavailable, {}},
      {"hello", "transcript", {}, {}, false, false, Kind::transcript, {}},
  };
  for (const auto& c : cases) {
    voice.mediaText = c.text;
    voice.mediaTextKind = c.kind;
    voice.mediaTextDetail = c.detail;
    auto shown = BubbleWords::mediaText(voice, c.canRead, c.reading, c.readError);
    EXPECT_EQ(shown.kind, c.shown);
    EXPECT_EQ(shown.error, c.error);
  }
  voice.mediaText.reset();
  voice.mediaTextKind.reset();
  EXPECT_EQ(BubbleWords::mediaText(voice, false, false, {}).text,
            "Transcription isn’t available on this computer.");
  // A sticker offers no text to read, even with media present and reading available.
  auto sticker = voice;
  sticker.kind = "sticker";
  EXPECT_EQ(BubbleWords::mediaText(sticker, true, false, {}).kind, Kind::none);
  voice.hasMedia = false;
  EXPECT_EQ(BubbleWords::mediaText(voice, true, false, {}).kind, Kind::none);
  // A voice message without its media still gets its media part; it just offers no text for it.
  EXPECT_TRUE(BubbleWords::showsMedia(voice));
}

TEST(BubbleWordsTable, QuotesAndKindLabels) {
  auto quoted = message("q", "");
  // Without text the quote falls back to the word for its kind, and without a known sender to
  // "Unknown".
  quoted.text.reset();
  quoted.kind = "image";
  EXPECT_EQ(BubbleWords::quoteLines(quoted),
            (std::pair<std::string, std::string>("Unknown", "Photo")));
  // Both lines change: an own message is quoted as "You", and the notice of deletion takes
  // precedence over the kind "Photo".
  quoted.fromMe = true;
  quoted.deleted = true;
  EXPECT_EQ(BubbleWords::quoteLines(quoted),
            (std::pair<std::string, std::string>("You", "This message was deleted")));
  EXPECT_EQ(BubbleWords::replyingTo(quoted), "Replying to yourself");
  auto location = message("l", "");
  location.text.reset();
  location.kind = "location";
  EXPECT_TRUE(BubbleWords::showsKindLabel(location));
  EXPECT_FALSE(BubbleWords::showsKindLabel(message("t", "")));
  auto audio = message("a", "");
  audio.kind = "audio";
  // 75 seconds are shown as minutes and two-digit seconds, 1:15.
  audio.seconds = 75;
  EXPECT_EQ(BubbleWords::mediaDetails(audio), "Audio · 1:15");
}

TEST(ConversationWordsTable, Strip) {
  auto c = chat("+1", "p", "Pat");
  c.reach = Reach::readable;
  auto strip = ConversationWords::strip(c, std::nullopt);
  EXPECT_EQ(strip.symbol, "eye");
  EXPECT_EQ(strip.sentence, "Agents can read this chat.");
  EXPECT_TRUE(strip.yourDefault);
  // The chat is as readable as before, but now by a rule of its own. yourDefault depends on
  // whether a rule exists, not on whether it equals the default.
  c.rule = Reach::readable;
  EXPECT_FALSE(ConversationWords::strip(c, std::nullopt).yourDefault);
  c.rule.reset();
  // A person's hidden rule outranks the chat's readable reach. The sentence names the person as
  // the reason, and the strip no longer counts as the default although the chat has no rule.
  strip = ConversationWords::strip(c, PersonReach::hidden);
  EXPECT_EQ(strip.sentence, "Agents can't see this chat: you hid Pat from agents.");
  EXPECT_FALSE(strip.yourDefault);
  EXPECT_EQ(strip.symbol, "eye");
}

}  // namespace
}  // namespace parlorix
