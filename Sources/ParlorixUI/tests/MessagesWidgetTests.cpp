// The messages window drawn offscreen over the fake person side: what it
// shows, what its input does, and pictures light and dark.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "Framewright/Titlebar.hpp"
#include "MessagesFakes.hpp"
#include "ParlorixUI/widgets/Bubble.hpp"
#include "ParlorixUI/widgets/ChatList.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Composer.hpp"
#include "ParlorixUI/widgets/Conversation.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/MessagesWindow.hpp"
#include "ParlorixUI/widgets/SendLaterSheet.hpp"
#include "Screenshots.hpp"

namespace parlorix {
namespace {

using namespace testing;

// Runs the event loop by hand, since no exec() is running in these tests. processEvents() alone
// leaves objects passed to deleteLater() alive at this level, so the DeferredDelete events are
// sent explicitly. Three rounds let work posted by one round, such as a relayout after a deletion,
// finish in the next.
void settle() {
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Flattens a menu into strings so a whole menu can be compared in one check. A separator with text
// becomes "[text]", a bare one "—", and a checked item gets " ✔" appended, so a ticked "Hidden"
// reads "Hidden ✔".
std::vector<std::string> titles(const QMenu* menu) {
  std::vector<std::string> out;
  for (auto* action : menu->actions()) {
    if (action->isSeparator()) {
      out.push_back(action->text().isEmpty() ? "—" : "[" + action->text().toStdString() + "]");
      continue;
    }
    out.push_back(action->text().toStdString() + (action->isChecked() ? " ✔" : ""));
  }
  return out;
}

// Collects text from descendants of type T, skipping those hidden inside root. isVisibleTo(root)
// asks whether a widget would show if root did, so this also works on a root that was never shown.
template <class T>
std::vector<std::string> texts(QWidget* root) {
  std::vector<std::string> out;
  for (auto* w : root->findChildren<T*>())
    if (w->isVisibleTo(root)) out.push_back(w->text().toStdString());
  return out;
}

// Matches whole entries only, not substrings: "Listed" is not found in a list that holds "Listed
// ✔".
bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Holds everything a ChatsWindow is built from. Member order matters: engineModel is built from
// engine and main, so they come first, and window comes last so that it is destroyed before the
// services it was given.
struct WindowRig {
  FakeEngine engine;
  FakeMain main;
  EngineModel engineModel{engine, main.port()};
  FakePersonSide person;
  FakeMessagesDesktop desktop;
  MemoryDefaults defaults;
  std::vector<std::vector<ChatKey>> handedOver;
  int settingsShown = 0;
  std::unique_ptr<ChatsWindow> window;

  // std::nullopt means that no snapshot was ever applied, while an empty vector applies a snapshot
  // of a running engine with no accounts. The linking test depends on the first state.
  explicit WindowRig(std::optional<std::vector<EngineAccountStatus>> accounts) {
    if (accounts) snapshot(*accounts);
  }
  // Applies a complete new snapshot, so a later call has to list every account that should still
  // be there.
  void snapshot(std::vector<EngineAccountStatus> accounts) {
    EngineSnapshot s;
    s.isRunning = true;
    s.accounts = std::move(accounts);
    engineModel.apply(s);
  }
  // Builds the window but does not show it; tests fill defaults and the fake person first and then
  // call show(). The callbacks capture this, so the rig must stay at its address while the window
  // lives. The clock is fixed at at(0), which the sample times count back from.
  ChatsWindow& make() {
    window = std::make_unique<ChatsWindow>(
        ChatsWindow::Services{engineModel,
                              person,
                              desktop,
                              defaults,
                              [] { return at(0); },
                              [this](std::vector<ChatKey> chats) { handedOver.push_back(chats); },
                              [this] { ++settingsShown; },
                              {}});
    return *window;
  }
  // Two rounds are needed because handling the first answers can start further requests. The first
  // release and settle() let the window react, and the second pair answers what that reaction
  // asked for.
  void load() {
    person.releaseAll();
    settle();
    person.releaseAll();
    settle();
  }
};

// ago counts back from at(0), the rigs' clock, so a larger value means an older chat. A given rule
// is copied into reach as well, so the two agree; without one, reach keeps what chat() set.
PersonChat richChat(std::string jid, std::string name, std::int64_t unread, std::string preview,
                    double ago, std::optional<Reach> rule = std::nullopt) {
  auto c = chat("+1", std::move(jid), std::move(name), unread);
  c.preview = std::move(preview);
  c.lastMessageAt = at(-ago);
  c.rule = rule;
  if (rule) c.reach = *rule;
  return c;
}

// Four current chats and one archived, which the list shows as six rows because a header precedes
// the archived one. Tests rely on Ana being first, on Ana and Mum having no rule, and on the
// team's address, so change these together with their expectations.
std::vector<PersonChat> sampleChats() {
  auto archived = richChat("z@s.whatsapp.net", "Old Landlord", 0, "Keys are under the mat", 864000);
  archived.archived = true;
  return {
      richChat("ana@s.whatsapp.net", "Ana Lima", 3, "Are we still on for tonight?", 120),
      richChat("team@g.us", "Design Team", 0, "Mock-ups are in the folder", 3600, Reach::readable),
      richChat("pat@s.whatsapp.net", "Pat Okafor", 0, "Thanks!", 90000, Reach::hidden),
      richChat("mum@s.whatsapp.net", "Mum", 1, "Call me when you land", 200000), archived};
}

// One message for each look a bubble can take: reactions, a quote with a status, a voice note with
// its transcript, a captioned photo, a deleted message and an edited one. m1 must stay first,
// because the gallery takes messages[0] as the message that m2 quotes.
std::vector<PersonMessage> sampleMessages() {
  auto first = message("m1", "Hi! Are we still on for tonight?");
  first.at = at(-600);
  // Two equal emoji, one other and one empty string. The chips test uses the same pattern and
  // expects two chips from it, as the empty entry yields none.
  first.reactions = {{"me", "👍"}, {"x", "👍"}, {"y", "❤️"}, {"z", ""}};
  auto mine = message("m2", "Yes — 8 pm at the usual place.", true);
  mine.status = "read";
  mine.quotedID = "m1";
  mine.at = at(-500);
  auto voice = message("m3", "");
  // Removes the text altogether instead of leaving it empty, so the voice note has only its media
  // and transcript to show.
  voice.text.reset();
  voice.kind = "voice";
  voice.hasMedia = true;
  voice.seconds = 14;
  voice.mimeType = "audio/ogg; codecs=opus";
  voice.mediaText = "I might be ten minutes late, save me a seat.";
  voice.mediaTextKind = "transcript";
  voice.at = at(-400);
  auto photo = message("m4", "The menu");
  photo.kind = "image";
  photo.hasMedia = true;
  photo.fileName = "menu.jpg";
  photo.fileSize = 245760;
  photo.at = at(-300);
  auto gone = message("m5", "");
  gone.deleted = true;
  gone.at = at(-200);
  auto sent = message("m6", "See you there", true);
  sent.status = "delivered";
  sent.edited = true;
  sent.at = at(-100);
  return {first, mine, voice, photo, gone, sent};
}

// Goes through both ways into the linking view. Without a snapshot there is nothing to go back to,
// so the button named "notNow" must not exist at all, not merely be hidden. With a linked account
// and show(true) it exists, and clicking it returns to the messages.
TEST(MessagesWindow, LinkingViewWithoutASnapshotOffersNoNotNow) {
  WindowRig rig(std::nullopt);
  auto& window = rig.make();
  window.show(false);
  rig.load();
  ASSERT_TRUE(window.showsLinking());
  ASSERT_TRUE(window.linkingView());
  EXPECT_FALSE(window.linkingView()->findChild<QWidget*>("notNow"));
  EXPECT_EQ(window.title()->text().toStdString(), "Link Your Phone");
  // The two chat actions leave the bar while linking, and only the settings button stays
  // reachable.
  EXPECT_FALSE(window.markReadButton()->isVisibleTo(&window));
  EXPECT_FALSE(window.handOverButton()->isVisibleTo(&window));
  EXPECT_TRUE(window.settingsButton()->isVisibleTo(&window));
  saveScreenshots(window, "messages-linking");

  // With a phone linked but the person asking to link another: "Not Now".
  rig.snapshot({accountStatus("+1")});
  window.show(true);
  rig.load();
  ASSERT_TRUE(window.showsLinking());
  auto* notNow = window.linkingView()->findChild<QAbstractButton*>("notNow");
  ASSERT_TRUE(notNow);
  notNow->click();
  rig.load();
  EXPECT_FALSE(window.showsLinking());
  EXPECT_EQ(window.title()->text().toStdString(), "Messages");
}

// One account carries a pushName and the other a businessName, so the picker's labels cover both
// sources of the name that stands before the number.
TEST(MessagesWindow, TwoAccountsGiveAPickerAndAFrameBelowTheMinimumComesBackAtTheDefault) {
  WindowRig rig(std::vector<EngineAccountStatus>{});
  auto home = accountStatus("+15550001");
  home.pushName = "Home";
  auto work = accountStatus("+15550002");
  work.businessName = "Work Ltd";
  rig.snapshot({home, work});
  // The stored frame must be in place before the window is made and shown. Its 600 by 400 size is
  // under the minimum, so the window is expected at contentSize and not at a size stretched to the
  // minimum.
  rig.defaults.setString(ChatsWindow::frameKey, "10 10 600 400");
  auto& window = rig.make();
  window.show(false);
  rig.load();
  EXPECT_EQ(window.size(), ChatsWindow::contentSize);
  auto* picker = window.chatList()->accountPicker();
  ASSERT_TRUE(picker->isVisibleTo(&window));
  ASSERT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->itemText(0).toStdString(), "Home · +15550001");
  EXPECT_EQ(picker->itemText(1).toStdString(), "Work Ltd · +15550002");
  EXPECT_EQ(picker->currentIndex(), 0);
  // Picking the other account empties the list and loads that account.
  emit picker->activated(1);
  // The signal is emitted by hand because QComboBox sends activated() for a user's choice, not for
  // setCurrentIndex(). The model must switch at once, before any held request is answered.
  EXPECT_EQ(window.model().account(), "+15550002");
  rig.load();
  // At least one request is enough here, so loading the account's chats more than once does not
  // fail the test.
  EXPECT_GE(rig.person.count("chats +15550002"), 1);

  window.close();
  EXPECT_FALSE(window.model().shown());
  EXPECT_TRUE(rig.defaults.string(ChatsWindow::frameKey));
}

// Separates selecting a chat from reading it. The selection happens while isKey answers false, so
// three unread messages stay unread; the later activation event alone must send the single "mark
// read".
TEST(MessagesWindow, ActivatingMarksTheSelectedChatRead) {
  WindowRig rig(std::vector<EngineAccountStatus>{accountStatus("+1")});
  rig.person.chats["+1"] = {chat("+1", "ana", "Ana", 3)};
  auto& window = rig.make();
  window.show(false);
  rig.load();
  // Replaces the model's own focus check, so the result does not depend on whether the platform
  // really activated the window. It has to be set before select(), which would otherwise be free
  // to mark the chat read.
  window.model().isKey = [] { return false; };
  window.model().select(ChatKey(Account("+1"), "ana"));
  rig.load();
  EXPECT_EQ(rig.person.count("mark read ana"), 0);
  window.model().isKey = [] { return true; };
  QEvent activate(QEvent::WindowActivate);
  // Sent straight to the window, so delivery is synchronous and the count can be checked on the
  // next line without settle().
  QApplication::sendEvent(&window, &activate);
  EXPECT_EQ(rig.person.count("mark read ana"), 1);
}

TEST(MessagesWindow, ChatsAndConversationInBothAppearances) {
  WindowRig rig(std::vector<EngineAccountStatus>{accountStatus("+1")});
  rig.person.chats["+1"] = sampleChats();
  rig.person.messages["ana@s.whatsapp.net"] = sampleMessages();
  // Mum's chat carries no rule of its own; the hidden state comes from this contact entry. That is
  // what lets the row checks at the end tell personHidden apart from a chat's own rule.
  rig.person.contacts["+1"] = {
      {ChatKey(Account("+1"), "mum@s.whatsapp.net"), "Mum", std::nullopt, PersonReach::hidden}};
  ScheduledItem waiting;
  waiting.key = ChatKey(Account("+1"), "team@g.us");
  rig.person.scheduled = {waiting};
  auto& window = rig.make();
  window.show(false);
  rig.load();
  // Nothing selected: the placeholder and the bare bar.
  EXPECT_TRUE(window.placeholder()->isVisibleTo(&window));
  EXPECT_EQ(window.title()->text().toStdString(), "Messages");
  EXPECT_EQ(window.chatList()->rows().rowCount(), 6);  // four, the header, one archived
  EXPECT_FALSE(window.chatList()->accountPicker()->isVisibleTo(&window));
  saveScreenshots(window, "messages-no-chat");

  // Choosing the first row selects it in the model.
  auto* view = window.chatList()->view();
  // Goes through the view's selection and not model().select(), so the link from the list to the
  // model is tested too. Row 0 is Ana, the first of the sample chats.
  view->setCurrentIndex(window.chatList()->rows().index(0));
  rig.load();
  ASSERT_EQ(window.model().selected(), ChatKey(Account("+1"), "ana@s.whatsapp.net"));
  EXPECT_EQ(window.title()->text().toStdString(), "Ana Lima");
  // Opening it in the window with the focus read it: nothing is left to mark.
  EXPECT_EQ(rig.person.count("mark read ana@s.whatsapp.net"), 1);
  EXPECT_FALSE(window.markReadButton()->isEnabled());
  window.handOverButton()->click();
  ASSERT_EQ(rig.handedOver.size(), 1u);
  EXPECT_EQ(rig.handedOver[0], std::vector<ChatKey>{ChatKey(Account("+1"), "ana@s.whatsapp.net")});
  auto* conversation = window.conversation();
  // Ana has no rule in sampleChats(), which is why the strip ends by naming the default.
  EXPECT_EQ(conversation->stripText()->text().toStdString(),
            "Agents see the name; Parlorix asks you before one reads it. Your default.");
  ASSERT_TRUE(conversation->bubble("m1"));
  rig.person.suggestions["ana@s.whatsapp.net"] = {"Perfect, see you at 8! I'll bring the tickets.",
                                                  "Trip Planner", "h1", at(-90)};
  // The suggestion was added to the fake after the chat had loaded, so the banner can appear only
  // once the messages are loaded again and that request is answered.
  window.model().loadMessages();
  rig.load();
  EXPECT_TRUE(conversation->banner()->isVisibleTo(&window));
  window.model().setDraft("Running a bit late");
  settle();
  saveScreenshots(window, "messages-conversation");

  // The hidden person's row: the row badge counts the person's choice.
  auto& rows = window.chatList()->rows();
  int mum = rows.rowOf(ChatKey(Account("+1"), "mum@s.whatsapp.net"));
  ASSERT_GE(mum, 0);
  EXPECT_TRUE(rows.row(mum).personHidden);
  // The team chat is the counterpart to Mum: it has a scheduled item but no hidden contact, so the
  // two row flags are shown to be independent.
  int team = rows.rowOf(ChatKey(Account("+1"), "team@g.us"));
  EXPECT_TRUE(rows.row(team).scheduled);
  EXPECT_FALSE(rows.row(team).personHidden);
}

// Covers two reasons for an empty list, no chats at all and a search without a match, each with
// its own wording. The account is logged out throughout, which is what makes the notice appear
// above the list.
TEST(MessagesWindow, EmptyListsSayWhy) {
  WindowRig rig(std::vector<EngineAccountStatus>{accountStatus("+1", "logged_out")});
  auto& window = rig.make();
  window.show(false);
  rig.load();
  auto* list = window.chatList();
  EXPECT_TRUE(list->emptyText()->isVisibleTo(&window));
  EXPECT_EQ(list->emptyText()->text().toStdString(),
            "No chats yet. They appear as your phone sends them.");
  EXPECT_TRUE(list->notice()->isVisibleTo(&window));
  rig.person.chats["+1"] = {chat("+1", "a", "Ana")};
  window.model().reload();
  rig.load();
  // Only settle() follows, with no releaseAll(), so the search has to work on the chats already
  // loaded and the text must change without an answer from the person side.
  window.model().setSearch("zzz");
  settle();
  EXPECT_EQ(list->emptyText()->text().toStdString(), "No chats match.");
  saveScreenshots(window, "messages-signed-out-no-match");
}

// Compares the reach items of a person with those of a group. The person's chat has no rule, so
// the Default item is ticked and names what it resolves to; the group's chat has its own rule, so
// that item is ticked instead.
TEST(MessagesReachMenu, ItemsForAPersonAndAGroup) {
  MessagesRig rig;
  auto person = chat("+1", "pat@s.whatsapp.net", "Pat");
  auto group = chat("+1", "team@g.us", "Team");
  group.rule = Reach::listed;
  rig.open({person, group});
  rig.model.setChats({person, group});
  QMenu menu;
  addReachItems(&menu, rig.model, person);
  EXPECT_EQ(titles(&menu),
            (std::vector<std::string>{"[Agents can see this chat]", "Default (Ask) ✔", "Hidden",
                                      "Listed", "Ask", "Readable", "—", "Transcription Language",
                                      "—", "Hide Pat from Agents"}));
  QMenu groupMenu;
  addReachItems(&groupMenu, rig.model, group);
  auto items = titles(&groupMenu);
  EXPECT_EQ(items.back(), "Transcription Language");
  EXPECT_TRUE(contains(items, "Listed ✔"));
  // A group must not offer the item that hides a person from agents. Searching for "Hide" does not
  // trip over the "Hidden" item, because that word continues with a second d.
  for (auto& item : items)
    EXPECT_EQ(item.find("Hide"), std::string::npos);
  // Choosing an item asks the model.
  groupMenu.actions()[2]->trigger();
  // Index 2 is "Hidden": the section header is action 0 and Default is action 1. Adding an item
  // above it would make the trigger choose something else.
  EXPECT_EQ(rig.person.count("reach team@g.us hidden"), 1);
  // The language submenu: the settings first, then the chat's own language
  // even when this build does not list it.
  rig.person.languageOf[person.key] = "pt-BR";
  rig.model.reload();
  rig.person.releaseAll();
  QMenu withLanguage;
  addReachItems(&withLanguage, rig.model, person);
  QMenu* languages = nullptr;
  for (auto* action : withLanguage.actions())
    if (action->menu()) languages = action->menu();
  ASSERT_TRUE(languages);
  auto choices = titles(languages);
  EXPECT_EQ(choices.front(), "As in Settings");
  // Exactly one choice is ticked, and the next check rules out the settings entry, so the tick
  // must be on a language.
  EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](auto& c) { return c.ends_with("✔"); }),
            1);
  EXPECT_FALSE(choices.front().ends_with("✔"));
}

TEST(MessagesBubble, ChipsMenusAndReadText) {
  MessagesRig rig;
  auto m = message("m1", "Hello there");
  m.reactions = {{"a", "👍"}, {"b", "👍"}, {"c", "❤️"}, {"d", ""}};
  // Filled by position, and several neighbours are plain bools, so reordering the fields would
  // still compile and change what is tested. The third value is the quoted message, the seventh a
  // problem text about reading the media, and the last says whether this computer can read it.
  BubbleValues values{m, false, std::nullopt, false, true, false, std::nullopt, true};
  std::vector<std::string> reacted;
  BubbleActions actions;
  actions.react = [&](std::string e) { reacted.push_back(e); };
  MessageBubble bubble(values, actions);
  bubble.resize(600, 10);
  std::vector<std::string> chips;
  for (auto* label : bubble.findChildren<QLabel*>("chipText"))
    chips.push_back(label->text().toStdString());
  // Equal emoji are merged into one chip with a count, so two 👍 give "👍 2". A single ❤️ carries no
  // number, and the empty reaction makes no chip.
  EXPECT_EQ(chips, (std::vector<std::string>{"👍 2", "❤️"}));
  std::unique_ptr<QMenu> menu(bubble.makeMenu(nullptr));
  EXPECT_EQ(titles(menu.get()), (std::vector<std::string>{"Reply", "React", "Copy Text"}));
  auto* react = menu->actions()[1]->menu();
  EXPECT_EQ(titles(react), (std::vector<std::string>{"👍", "❤️", "😂", "😮", "😢", "🙏", "—",
                                                     "Remove My Reaction"}));
  react->actions().back()->trigger();
  // Removing a reaction uses the same callback with an empty string, matching the empty reactions
  // that the chips leave out.
  EXPECT_EQ(reacted, std::vector<std::string>{""});

  auto gone = m;
  gone.deleted = true;
  values.message = gone;
  bubble.setValues(values);
  // findChildren() also returns widgets that are still waiting for deleteLater(), so labels
  // replaced by setValues() must be gone before the chips are counted again.
  settle();
  std::unique_ptr<QMenu> none(bubble.makeMenu(nullptr));
  EXPECT_TRUE(none->actions().isEmpty());
  EXPECT_TRUE(contains(texts<QLabel>(&bubble), "This message was deleted"));
  // A deleted message loses its text and its menu but keeps its two reaction chips.
  EXPECT_EQ(bubble.findChildren<QLabel*>("chipText").size(), 2u);

  auto voice = message("v", "");
  voice.text.reset();
  voice.kind = "voice";
  voice.hasMedia = true;
  // The last value is false here, so the bubble must explain that nothing can be transcribed. The
  // next bubble can read but carries a problem text, and must show that text and still offer the
  // button.
  MessageBubble noReader({voice, false, std::nullopt, false, true, false, std::nullopt, false}, {});
  EXPECT_TRUE(
      contains(texts<QLabel>(&noReader), "Transcription isn’t available on this computer."));
  MessageBubble reader({voice, false, std::nullopt, false, true, false, "No speech model.", true},
                       {});
  EXPECT_TRUE(contains(texts<QAbstractButton>(&reader), "Transcribe"));
  EXPECT_TRUE(contains(texts<QLabel>(&reader), "No speech model."));
}

// Makes pictures only and checks no values. It adds a bubble without text or media and one whose
// picture could not be read to the six sample messages, giving eight bubbles in one column.
TEST(MessagesBubble, GalleryInBothAppearances) {
  Card gallery(0, ColorRole::conversation, std::nullopt);
  auto* column = new QVBoxLayout(&gallery);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  auto messages = sampleMessages();
  auto poll = message("p", "");
  poll.text.reset();
  poll.kind = "location";
  poll.senderName = std::nullopt;
  messages.push_back(poll);
  auto failed = message("f", "");
  failed.text.reset();
  failed.kind = "image";
  failed.hasMedia = true;
  failed.mediaTextKind = "failed";
  failed.mediaTextDetail = "The picture could not be read.";
  messages.push_back(failed);
  for (auto& m : messages) {
    // Gives the received messages a sender name for the picture, except "p", which stays unnamed
    // so that this case is drawn too.
    if (!m.fromMe && !m.senderName)
      m.senderName = m.id == "p" ? std::nullopt : std::optional<std::string>("Ana Lima");
    std::optional<PersonMessage> quoted;
    if (m.quotedID) quoted = messages[0];
    // The layout already belongs to gallery, so addWidget() makes gallery the parent and the
    // bubbles are deleted along with it.
    column->addWidget(new MessageBubble(
        {m, true, quoted, m.quotedID.has_value(), true, false, std::nullopt, true}, {}));
  }
  column->addStretch(1);
  gallery.resize(680, 10);
  saveScreenshots(gallery, "messages-bubbles");
}

// Follows one composer through its states: a blank draft, an attachment, a caption, a reply and
// finally a send. Each step builds on the draft and attachment left by the one before, so the
// order of the blocks matters.
TEST(MessagesComposer, BlankDraftDisablesSendAndReturnSendsNothing) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  Composer composer(rig.model, [] { return at(0); });
  // The composer is redrawn through this listener, so the checks after each model call see the new
  // state without settle().
  rig.model.listeners.push_back([&] { composer.refresh(); });
  composer.resize(640, 10);
  QTest::keyClicks(composer.field(), "  ");
  QTest::keyClick(composer.field(), Qt::Key_Return, Qt::ShiftModifier);
  // Shift+Return adds a line break and sends nothing. The draft is kept exactly as typed, two
  // spaces and a newline, yet counts as blank for both buttons.
  EXPECT_EQ(rig.model.draft(), "  \n");
  EXPECT_FALSE(composer.sendButton()->isEnabled());
  EXPECT_FALSE(composer.laterButton()->isEnabled());
  QTest::keyClick(composer.field(), Qt::Key_Return);
  EXPECT_TRUE(rig.person.held.empty());
  EXPECT_EQ(composer.field()->placeholderText().toStdString(), "Message");

  rig.model.setAttachment("/home/p/Documents/quarterly-report-final-version.pdf");
  // An attachment is enough to send, although the draft is still blank.
  EXPECT_TRUE(composer.sendButton()->isEnabled());
  EXPECT_EQ(composer.field()->placeholderText().toStdString(), "Caption");
  EXPECT_TRUE(composer.attachmentChip()->isVisibleTo(&composer));
  // The sheet names the file, also once a caption is typed.
  rig.model.setDraft("the numbers");
  composer.openSendLater();
  ASSERT_TRUE(composer.sheet());
  EXPECT_TRUE(contains(texts<QLabel>(composer.sheet()), "quarterly-report-final-version.pdf"));
  EXPECT_FALSE(contains(texts<QLabel>(composer.sheet()), "the numbers"));
  composer.sheet()->close();
  // Lets the closed sheet be deleted before openSendLater() is called again, so the next check
  // looks at a newly opened sheet.
  settle();
  rig.model.setAttachment(std::nullopt);
  composer.openSendLater();
  ASSERT_TRUE(composer.sheet());
  EXPECT_TRUE(contains(texts<QLabel>(composer.sheet()), "the numbers"));
  composer.sheet()->close();
  settle();

  auto quoted = message("q", "A long message that goes on and on so that it must be cut");
  quoted.senderName = "Ana Lima";
  rig.model.setReply(quoted);
  rig.model.setDraft("Sounds good");
  EXPECT_TRUE(composer.replyStrip()->isVisibleTo(&composer));
  saveScreenshots(composer, "messages-composer");
  QTest::keyClick(composer.field(), Qt::Key_Return);
  // The request stays held because releaseAll() is not called. That keeps the model in its sending
  // state, where the send button gives up its place.
  EXPECT_EQ(rig.person.held.size(), 1u);
  EXPECT_TRUE(rig.model.sending());
  EXPECT_FALSE(composer.sendButton()->isVisibleTo(&composer));
}

// The composer's Send Later is the shared sheet: it refuses a passed time,
// schedules through the model and shows the engine's refusal in its words.
TEST(MessagesComposer, SendLaterSheetRefusesPastTimesAndShowsTheEnginesMessage) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  Date now = Date{} + std::chrono::seconds(1740916800 + 7 * 60);
  // The clock captures now by reference, so the test can move time while the sheet is open.
  Composer composer(rig.model, [&] { return now; });
  rig.model.listeners.push_back([&] { composer.refresh(); });
  rig.model.setDraft("Hello");
  composer.openSendLater();
  ASSERT_TRUE(composer.sendLater());
  SendLaterSheet& sheet = *composer.sendLater();
  // 12:07 plus half an hour, up to the quarter: 12:45.
  EXPECT_EQ(sheet.sendAt(), Date{} + std::chrono::seconds(1740916800 + 2700));
  // The sheet was left open past its send time.
  now = sheet.sendAt() + std::chrono::seconds(1);
  // The clock now stands one second past the chosen time, at 12:45:01. The sheet must refuse by
  // itself, so nothing may be held afterwards.
  sheet.submit();
  EXPECT_EQ(sheet.problem(), "Choose a time that hasn’t passed.");
  EXPECT_TRUE(rig.person.held.empty());

  // Back to 12:07, so the sheet's own time check passes and the request gets as far as the
  // prepared failure.
  now = Date{} + std::chrono::seconds(1740916800 + 7 * 60);
  rig.person.failures["schedule"] = std::make_exception_ptr(
      ParlorixError(ErrorCode::invalidArguments, "Nothing to send.", "Write something."));
  sheet.setHasDeadline(true);
  sheet.submit();
  ASSERT_EQ(rig.person.held.size(), 1u);
  rig.person.releaseAll();
  // The first of the error's two texts is shown as it is. The sheet must also stay open after the
  // failure, so the person can change something and submit again.
  EXPECT_EQ(sheet.problem(), "Nothing to send.");
  ASSERT_TRUE(composer.sheet());
  saveScreenshots(*composer.sheet(), "messages-send-later-problem");
}

// Uses 250 messages against a first load of 200. Asking for earlier ones raises the limit to 400,
// all 250 then fit, and the button has nothing more to offer and disappears.
TEST(MessagesConversation, EarlierMessagesAndTheWholeSuggestion) {
  MessagesRig rig;
  std::vector<PersonMessage> many;
  for (int i = 0; i < 250; ++i)
    many.push_back(message("m" + std::to_string(i), "n" + std::to_string(i)));
  rig.person.messages["a"] = many;
  // Nine numbered lines and a last one without a line break make ten lines, which is where the 10
  // in the height check comes from.
  std::string longText;
  for (int i = 1; i <= 9; ++i)
    longText += "Line " + std::to_string(i) + " of the reply\n";
  longText += "The last line";
  rig.person.suggestions["a"] = {longText, std::nullopt, std::nullopt, at(2)};
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  ASSERT_EQ(rig.model.messages().size(), 200u);
  ConversationView pane(rig.model, [] { return at(0); });
  rig.model.listeners.push_back([&] { pane.refresh(); });
  pane.resize(700, 600);
  // The messages were loaded before the pane and its listener existed, so the first refresh has to
  // be called by hand.
  pane.refresh();
  settle();
  EXPECT_TRUE(pane.earlierButton()->isVisibleTo(&pane));
  EXPECT_FALSE(pane.emptyText()->isVisibleTo(&pane));
  // Remembered by address, to prove that loading earlier messages reuses the existing bubble.
  // Rebuilding it would lose state kept in the widget, such as opened picture text.
  auto* kept = pane.bubble("m249");
  ASSERT_TRUE(kept);
  pane.earlierButton()->click();
  EXPECT_EQ(rig.model.messageLimit(), 400);
  EXPECT_EQ(rig.person.held.back().name, "messages a 400");
  rig.person.releaseAll();
  settle();
  EXPECT_EQ(rig.model.messages().size(), 250u);
  EXPECT_FALSE(pane.earlierButton()->isVisibleTo(&pane));
  EXPECT_EQ(pane.bubble("m249"), kept);  // the same widget, not a new one

  // The banner holds every line of the suggestion.
  ASSERT_TRUE(pane.banner()->isVisibleTo(&pane));
  EXPECT_EQ(pane.banner()->text()->toPlainText().toStdString(), longText);
  EXPECT_EQ(pane.banner()->header()->text().toStdString(), "Suggested by an agent");
  EXPECT_GE(pane.banner()->text()->height(),
            10 * QFontMetrics(pane.banner()->text()->font()).lineSpacing());
  rig.accounts({accountStatus("+1", "logged_out")});
  pane.refresh();
  // The suggestion was made while the account was connected; once it is logged out, sending must
  // be disabled.
  EXPECT_FALSE(pane.banner()->sendButton()->isEnabled());
  saveScreenshots(pane, "messages-long-suggestion");
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {

using namespace testing;

// Tells a changed last message from a new one. A reaction leaves the last id the same and must not
// move the view, while an appended message must take it to the bottom.
TEST(MessagesConversation, ScrollsOnlyForANewLastMessage) {
  MessagesRig rig;
  std::vector<PersonMessage> many;
  for (int i = 0; i < 40; ++i)
    many.push_back(message("m" + std::to_string(i), "line"));
  rig.person.messages["a"] = many;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  ConversationView pane(rig.model, [] { return at(0); });
  rig.model.listeners.push_back([&] { pane.refresh(); });
  pane.resize(600, 500);
  pane.show();
  settle();
  auto* bar = pane.scroller()->verticalScrollBar();
  // Without something to scroll, top and bottom would be the same value and the checks below would
  // prove nothing.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The person scrolls up; a reaction on the newest message moves nothing.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  settle();
  // Changes the fake's stored message directly. The pane sees it only after loadMessages(),
  // releaseAll() and settle(), in that order.
  rig.person.messages["a"].back().reactions = {{"x", "👍"}};
  rig.model.loadMessages();
  rig.person.releaseAll();
  settle();
  EXPECT_EQ(bar->value(), 0);
  // A new message goes to the bottom.
  rig.person.messages["a"].push_back(message("new", "just arrived"));
  rig.model.loadMessages();
  rig.person.releaseAll();
  settle();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Both setting a first reply and replacing it with another must move the focus to the field, but
// clearing the reply must leave the focus where the person put it.
TEST(MessagesComposer, AChosenReplyTakesTheFocus) {
  MessagesRig rig;
  rig.open({chat("+1", "a", "Ana")});
  rig.model.select(ChatKey(Account("+1"), "a"));
  rig.person.releaseAll();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  layout->addWidget(other);
  auto* composer = new Composer(rig.model, [] { return at(0); });
  layout->addWidget(composer);
  rig.model.listeners.push_back([&] { composer->refresh(); });
  window.show();
  // hasFocus() is true only inside the active window, so the window has to be activated before the
  // focus checks mean anything.
  QApplication::setActiveWindow(&window);
  other->setFocus();
  settle();
  ASSERT_TRUE(other->hasFocus());
  rig.model.setReply(message("1", "first"));
  EXPECT_TRUE(composer->field()->hasFocus());
  other->setFocus();
  rig.model.setReply(message("2", "second"));
  EXPECT_TRUE(composer->field()->hasFocus());
  other->setFocus();
  rig.model.setReply(std::nullopt);
  EXPECT_TRUE(other->hasFocus());
  EXPECT_FALSE(composer->replyStrip()->isVisibleTo(composer));
}

// Marking as read needs both unread messages and a connected account. The three cases are the one
// where both hold and the two where exactly one is missing; each builds its own rig, so nothing
// carries over.
TEST(MessagesChatList, RowMenuMarksReadOnlyWhenItCan) {
  struct Case {
    std::int64_t unread;
    std::string state;
    bool enabled;
  };
  for (const auto& c : std::vector<Case>{
           {2, "connected", true}, {0, "connected", false}, {2, "logged_out", false}}) {
    MessagesRig rig;
    rig.accounts({accountStatus("+1", c.state)});
    rig.open({chat("+1", "a", "Ana", c.unread)});
    std::vector<std::vector<ChatKey>> handed;
    ChatList list(
        rig.model, [&](std::vector<ChatKey> chats) { handed.push_back(chats); },
        [] { return at(0); });
    // The menu gets no parent, so the unique_ptr is its only owner.
    std::unique_ptr<QMenu> menu(list.makeMenu(rig.model.chats()[0], nullptr));
    auto actions = menu->actions();
    // Compares the complete title, including the "…" character, and returns nullptr when no action
    // has it.
    auto find = [&](const std::string& title) -> QAction* {
      for (auto* a : actions)
        if (a->text().toStdString() == title) return a;
      return nullptr;
    };
    auto* read = find("Mark as Read");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->isEnabled(), c.enabled) << c.unread << " " << c.state;
    // Triggered in all three cases, so handing over a chat must work for a read chat and for a
    // logged-out account as well, and pass just this one chat.
    find("Generate New Agent ID for Only This Chat…")->trigger();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], std::vector<ChatKey>{ChatKey(Account("+1"), "a")});
  }
}

}  // namespace
}  // namespace parlorix

namespace parlorix {
namespace {

using namespace testing;

// Two separate checks: whether opened picture text survives setValues() on the same bubble, and
// which ticks each delivery status shows.
TEST(MessagesBubble, PhotoTextStaysOpenAcrossARedrawAndTicksSayTheirState) {
  auto photo = message("p", "");
  photo.text.reset();
  photo.kind = "image";
  photo.hasMedia = true;
  photo.mediaText = "OPEN 9-5";
  photo.mediaTextKind = "imageText";
  BubbleValues values{photo, false, std::nullopt, false, true, false, std::nullopt, true};
  MessageBubble bubble(values, {});
  // The recognised text starts closed, with only the toggle to open it, so finding it later proves
  // that the click worked.
  EXPECT_FALSE(contains(texts<QLabel>(&bubble), "OPEN 9-5"));
  auto* toggle = bubble.findChild<QAbstractButton*>("imageTextToggle");
  ASSERT_TRUE(toggle);
  toggle->click();
  settle();
  EXPECT_TRUE(contains(texts<QLabel>(&bubble), "OPEN 9-5"));
  // A reaction arrives: the same bubble redraws and stays open.
  values.message.reactions = {{"x", "👍"}};
  bubble.setValues(values);
  settle();
  EXPECT_TRUE(bubble.showsImageText());
  EXPECT_TRUE(contains(texts<QLabel>(&bubble), "OPEN 9-5"));

  // An empty ticks value means that there must be no label at all, as for "pending" and for a
  // message without a status. "read" and "delivered" share the same two ticks, so only the tooltip
  // tells them apart.
  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> ticks;
    std::string help;
  };
  for (const auto& c : std::vector<Case>{{"read", "✓✓", "Read"},
                                         {"delivered", "✓✓", "Delivered"},
                                         {"sent", "✓", "Sent"},
                                         {"pending", std::nullopt, ""},
                                         {std::nullopt, std::nullopt, ""}}) {
    auto mine = message("m", "hi", true);
    mine.status = c.status;
    MessageBubble own({mine, false, std::nullopt, false, true, false, std::nullopt, true}, {});
    auto* ticks = own.findChild<QLabel*>("ticks");
    ASSERT_EQ(ticks != nullptr, c.ticks.has_value()) << c.status.value_or("none");
    if (!ticks) continue;
    EXPECT_EQ(ticks->text().toStdString(), *c.ticks);
    EXPECT_EQ(ticks->toolTip().toStdString(), c.help);
  }
}

}  // namespace
}  // namespace parlorix
