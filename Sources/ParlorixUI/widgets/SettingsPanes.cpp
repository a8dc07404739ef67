// Each pane is made for the state it shows and dropped when that changes;
// the controls only hand the person's input to the pane's model.
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ParlorixUI/model/Presence.hpp"
#include "ParlorixUI/model/SettingsPanes.hpp"
#include "ParlorixUI/model/TranscriptionPane.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/SettingsParts.hpp"
#include "ParlorixUI/widgets/SettingsWindow.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix::SettingsPaneViews {

namespace {

using SettingsLayout::card;
using SettingsLayout::divider;
using SettingsLayout::row;

// Hands back two things: the page as the result and its layout through `layout`, for the caller to
// fill. The page has no parent until the caller places it. Its margins are zero, so any space
// around a pane comes from whoever holds it.
QWidget* column(int spacing, QVBoxLayout** layout) {
  auto* page = new QWidget;
  *layout = new QVBoxLayout(page);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return page;
}

// A name too long for its place is cut at the right with an ellipsis rather than pushing the
// controls beside it.
TextLabel* semibold(const std::string& text) {
  auto* label = new TextLabel(text, 13, FontWeight::semibold, ColorRole::text);
  label->setElide(Qt::ElideRight);
  return label;
}

TextLabel* small(const std::string& text, ColorRole role = ColorRole::text3, double size = 11) {
  return new TextLabel(text, size, FontWeight::regular, role);
}

// Lines that wrap at the window's narrowest rather than push it wider.
TextLabel* wrapped(TextLabel* label) {
  label->setWordWrap(true);
  return label;
}

// `red` and `compact` go straight to the button's flags. The button is also the context of the
// connection, so the action lives as long as the button does. The outer lambda can stay const
// although many actions change the pane they captured, because calling a std::function is const.
StyledButton* button(StyledButton::Kind kind, const std::string& title,
                     std::function<void()> action, bool red = false, bool compact = false) {
  auto* b = new StyledButton(kind, title);
  b->setFlags(red, compact);
  QObject::connect(b, &QAbstractButton::clicked, b, [action = std::move(action)] { action(); });
  return b;
}

// Entries are known by their position alone: `chosen` gets the index into `titles`, so a caller
// must look it up in a list of the same order. `selected` is an index into the same list.
QComboBox* menu(const std::vector<std::string>& titles, int selected, const std::string& label,
                std::function<void(int)> chosen) {
  auto* box = new QComboBox;
  for (const auto& t : titles)
    box->addItem(Style::text(t));
  box->setCurrentIndex(selected);
  box->setAccessibleName(Style::text(label));
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated comes only from the person's own choice, also when they pick the entry that is
  // already current. A change made by code, such as setCurrentIndex above, does not reach
  // `chosen`.
  QObject::connect(box, &QComboBox::activated, box,
                   [chosen = std::move(chosen)](int index) { chosen(index); });
  return box;
}

// A line of a card of rows: its parts centred, `spacing` apart.
QWidget* line(int spacing, int horizontal, int vertical, const std::vector<QWidget*>& parts,
              int stretchAfter) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(horizontal, vertical, horizontal, vertical);
  h->setSpacing(spacing);
  // `stretchAfter` is the index of the part that takes the width left over. With 0 and three
  // parts, the first one grows and the other two sit at the right edge; an index that matches no
  // part leaves them all without stretch.
  for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
    h->addWidget(parts[i], i == stretchAfter ? 1 : 0);
  }
  return w;
}

QWidget* words(const std::vector<QWidget*>& lines, int spacing) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  for (auto* l : lines)
    v->addWidget(l);
  return w;
}

}  // namespace

// The pane is a local that ends with this function, so each control's lambda takes a copy of it.
// The lambdas are mutable because the pane's methods may change that copy. The other panes below
// follow the same pattern, and capturing by reference would leave their controls with a dangling
// pane.
QWidget* privacy(SettingsModel& model) {
  PrivacyPane pane(model.state(), model.engineModel(), model.actions());
  const auto& state = model.state();
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  v->addWidget(new SettingsHeading("Chats you haven’t decided about"));

  auto* defaults = new Card(10, ColorRole::card, ColorRole::line);
  auto* inner = new QVBoxLayout(defaults);
  inner->setContentsMargins(14, 14, 14, 14);
  inner->setSpacing(10);
  std::vector<std::string> reaches;
  // The segments' titles, the chosen index and the callback all rest on one order, that of
  // allCases<Reach>(). The cast of chatReach to an index holds only while the values of Reach
  // count up from 0 in that order; a click on the third segment gives 2 and so
  // allCases<Reach>()[2].
  for (Reach r : allCases<Reach>())
    reaches.emplace_back(title(r));
  auto* reach =
      new Segments(reaches, static_cast<int>(state.defaults().chatReach),
                   [pane](int i) mutable { pane.chooseDefaultReach(allCases<Reach>()[i]); });
  reach->setAccessibleName(QStringLiteral("Agents can see"));
  inner->addWidget(reach, 0, Qt::AlignLeft);
  inner->addWidget(new Explanation(pane.defaultExplanation()));
  inner->addWidget(divider());
  inner->addWidget(
      row("Hide archived chats from agents",
          "Archived chats are hidden as a group, unless a chat has its own rule.",
          new SettingsSwitch(state.defaults().hideArchived, "Hide archived chats from agents",
                             [pane](bool on) mutable { pane.setHideArchived(on); }),
          0));
  inner->addWidget(divider());
  inner->addWidget(
      row("Show phone numbers to agents",
          "Off, agents see people by name, or as “Unknown” with a reference. Your own "
          "windows always show numbers.",
          new SettingsSwitch(state.defaults().showPhoneNumbers, "Show phone numbers to agents",
                             [pane](bool on) mutable { pane.setShowPhoneNumbers(on); }),
          0));
  v->addWidget(defaults);

  auto* notice = new Card(10, ColorRole::sunken, std::nullopt);
  auto* noticeLine = new QHBoxLayout(notice);
  noticeLine->setContentsMargins(12, 12, 12, 12);
  noticeLine->setSpacing(12);
  auto* lock = new QLabel;
  lock->setPixmap(Style::icon("lock.shield", Style::color(ColorRole::text2), 16));
  noticeLine->addWidget(lock, 0, Qt::AlignTop);
  auto* codes = new Explanation(
      "Codes stay yours. One-time codes and card security codes are always replaced by “[code "
      "hidden]” for agents, whatever these settings say, and searching for their digits finds "
      "nothing. Pairing codes and QR codes never reach an agent.");
  codes->setRole(ColorRole::text2);
  codes->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  noticeLine->addWidget(codes, 1, Qt::AlignTop);
  v->addWidget(notice);

  v->addWidget(new SettingsHeading("Chats with their own rule"));
  // These rows are a local list, so what a lambda needs from one, here its key, is copied into the
  // capture. A reference to the row would be left hanging once the function returns.
  auto chats = pane.chatRows();
  if (chats.empty()) {
    v->addWidget(new Explanation("None. Every chat follows the default above."));
  } else {
    std::vector<QWidget*> rows;
    for (const auto& chat : chats) {
      std::vector<QWidget*> lines{semibold(chat.name)};
      if (chat.account) lines.push_back(small(*chat.account));
      // The entries shown come from the row, but the choice is looked up in allReachChoices, so
      // both must have the same order and length. `selected` is cast to an index in that order
      // too.
      auto* reachMenu =
          menu(chat.entries, static_cast<int>(chat.selected), "Agents can see",
               [pane, key = chat.key](int i) mutable { pane.chooseChat(key, allReachChoices[i]); });
      auto* reset = button(StyledButton::Kind::link, "Reset",
                           [pane, key = chat.key]() mutable { pane.resetChat(key); });
      reset->setToolTip(QStringLiteral("Back to the default"));
      // The names take the spare width (index 0), which lines up the menu and Reset at the right
      // edge across rows, however long or short the names are.
      rows.push_back(line(10, 14, 8, {words(lines, 1), reachMenu, reset}, 0));
    }
    v->addWidget(card(rows));
  }

  v->addWidget(new SettingsHeading("People with their own rule"));
  auto people = pane.personRows();
  if (people.empty()) {
    v->addWidget(new Explanation(
        "None. Hide a person from their chat on Parlorix’s Chats page: their chat disappears for "
        "agents, they leave participant lists, and their messages in groups are blanked."));
  } else {
    std::vector<QWidget*> rows;
    for (const auto& person : people) {
      // The button's title comes from the row, unlike the fixed "Reset" of the chats above, so its
      // wording is changed in the pane's model and not here.
      auto* reset = button(StyledButton::Kind::link, person.button,
                           [pane, key = person.key]() mutable { pane.resetPerson(key); });
      rows.push_back(line(10, 14, 8,
                          {words({semibold(person.name), small(person.line)}, 1),
                           small(person.status, ColorRole::text2, 12), reset},
                          0));
    }
    v->addWidget(card(rows));
  }
  return page;
}

// Has two parts: a rule control for each action, always there, and a list of agent chats, which is
// left out with its heading when there are none. The controls above set the rule for an action
// through setRule; a row below only opens its agent chat.
QWidget* actions(SettingsModel& model) {
  ActionsPane pane(model.state(), model.engineModel(), model.actions());
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  v->addWidget(new SettingsHeading("What agents may do"));
  v->addWidget(new Explanation(
      "Every agent chat starts with these. Ask shows you the exact message and the chat in "
      "Parlorix’s card, lets you change the message, and waits up to two minutes. Block refuses at "
      "once. An agent can only act in a chat it can read."));
  std::vector<QWidget*> rows;
  for (const auto& action : pane.actionRows()) {
    auto* control = new RuleControl(
        action.rule, [pane, a = action.action](ActionRule r) mutable { pane.setRule(a, r); },
        action.title);
    // The detail wraps and the title elides, so in a narrow window the row grows taller instead of
    // pushing the rule control out of sight.
    rows.push_back(line(
        12, 14, 10,
        {words({semibold(action.title), wrapped(small(action.detail, ColorRole::text3, 12))}, 2),
         control},
        0));
  }
  v->addWidget(card(rows));
  auto agents = pane.agentRows();
  if (!agents.empty()) {
    v->addWidget(new SettingsHeading("Agent chats with rules of their own"));
    std::vector<QWidget*> agentRows;
    for (const auto& agent : agents) {
      // An empty button serves as the frame of the row: the monogram, texts and chevron are laid
      // out inside it, so the row acts as one button.
      auto* b = new StyledButton(StyledButton::Kind::row, "");
      auto* h = new QHBoxLayout(b);
      h->setContentsMargins(14, 8, 14, 8);
      h->setSpacing(10);
      h->addWidget(new Monogram(agent.initials, 28, false, false));
      auto* top = new QWidget;
      auto* topLine = new QHBoxLayout(top);
      topLine->setContentsMargins(0, 0, 0, 0);
      topLine->setSpacing(6);
      auto* name = new TextLabel(agent.label, 13, FontWeight::semibold, ColorRole::text);
      name->setElide(Qt::ElideRight);
      // The name has the stretch, but is held to the width of its own text. That keeps the mark
      // right behind a short name, with the stretch at the end taking the rest, while a long name
      // can still shrink and elide. The width is measured here, so a text set later would keep the
      // old limit.
      name->setMaximumWidth(name->sizeHint().width());
      topLine->addWidget(name, 1);
      if (agent.allowedMore) topLine->addWidget(new AllowedMoreMark);
      topLine->addStretch(0);
      auto* summary = small(agent.summary, ColorRole::text3, 12);
      summary->setElide(Qt::ElideRight);
      h->addWidget(words({top, summary}, 1), 1);
      auto* chevron = new QLabel;
      chevron->setPixmap(Style::icon("chevron.right", Style::color(ColorRole::text3), 11));
      h->addWidget(chevron);
      // Matches the layout above: margins of 8 at top and bottom and the 28 given to the monogram
      // make 44.
      b->setMinimumHeight(44);
      QObject::connect(b, &QAbstractButton::clicked, b,
                       [pane, id = agent.id]() mutable { pane.open(id); });
      agentRows.push_back(b);
    }
    v->addWidget(card(agentRows, false));
  }
  return page;
}

// `linking` makes the view for linking a phone. It is called at most once per build, and only
// while the pane says linking is shown; the view it returns goes into the holder's layout, which
// makes the holder its parent. The view must call `done` when it is through, as that is what tells
// the pane. An empty function leaves the holder blank.
QWidget* phones(SettingsModel& model,
                const std::function<QWidget*(std::function<void()> done)>& linking) {
  AccountsPane pane(model.state(), model.engineModel(), model.actions());
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  v->addWidget(new SettingsHeading("Linked numbers"));
  if (pane.showsEmptyNotice()) {
    auto* empty = new Explanation(std::string(AccountsPane::emptyNotice));
    empty->setRole(ColorRole::text2);
    v->addWidget(empty);
  }
  auto rows = pane.rows();
  if (!rows.empty()) {
    std::vector<QWidget*> lines;
    for (const auto& r : rows) {
      auto* w = new QWidget;
      auto* h = new QHBoxLayout(w);
      h->setContentsMargins(14, 12, 14, 12);
      h->setSpacing(12);
      h->addWidget(new Monogram(r.initials, 34, false, true), 0, Qt::AlignTop);
      // Collects the lines top to bottom: name and status are always there, the detail and the
      // progress bar only when the row has them, so rows differ in height.
      std::vector<QWidget*> texts{semibold(r.name)};
      auto* status = new QWidget;
      auto* statusLine = new QHBoxLayout(status);
      statusLine->setContentsMargins(0, 0, 0, 0);
      statusLine->setSpacing(6);
      // 3.5 is half of the 7 pixel side set below, which rounds the square card into a dot. Change
      // the two together.
      auto* dot = new Card(3.5, toneColor(r.tone), std::nullopt);
      dot->setFixedSize(7, 7);
      statusLine->addWidget(dot);
      statusLine->addWidget(small(r.statusLine, ColorRole::text2, 12), 1);
      texts.push_back(status);
      if (r.detail) texts.push_back(new Explanation(*r.detail));
      // No value means no bar at all, whereas 0 gives an empty one. The value is taken as a
      // percentage, and the cast drops any fraction: 42.9 shows as 42, and the bar is full only
      // from 100.
      if (r.progress) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setValue(static_cast<int>(*r.progress));
        bar->setTextVisible(false);
        bar->setMaximumWidth(240);
        bar->setFixedHeight(6);
        texts.push_back(bar);
      }
      h->addWidget(words(texts, 3), 1);
      auto* buttons = new QWidget;
      auto* b = new QHBoxLayout(buttons);
      b->setContentsMargins(0, 0, 0, 0);
      b->setSpacing(6);
      // Copied out of the row because the buttons outlive the local list. The three actions that
      // concern this number hand it back to the pane to say which one is meant; linking again
      // needs no such argument.
      auto status_ = r.status;
      if (r.reconnect)
        b->addWidget(button(
            StyledButton::Kind::secondary, "Reconnect",
            [pane, status_]() mutable { pane.reconnect(status_); }, false, true));
      if (r.linkAgain)
        b->addWidget(button(
            StyledButton::Kind::secondary, "Link Again…", [pane]() mutable { pane.linkPhone(); },
            false, true));
      if (r.unlink)
        b->addWidget(button(
            StyledButton::Kind::secondary, "Unlink…",
            [pane, status_]() mutable { pane.unlink(status_); }, false, true));
      // Unlike the three before it, this button does not depend on the row's state, and it is the
      // one in red.
      b->addWidget(button(
          StyledButton::Kind::secondary, "Delete…",
          [pane, status_]() mutable { pane.deleteAccount(status_); }, true, true));
      h->addWidget(buttons, 0, Qt::AlignVCenter);
      lines.push_back(w);
    }
    v->addWidget(card(lines));
  }
  // Either the linking view or the button that starts it is on the page, never both, so linking
  // cannot be started from that button while its view is open.
  if (pane.linkingShown()) {
    auto* holder = new Card(10, ColorRole::card, ColorRole::line);
    holder->setMinimumHeight(520);
    auto* inside = new QVBoxLayout(holder);
    inside->setContentsMargins(0, 0, 0, 0);
    if (linking) inside->addWidget(linking([pane]() mutable { pane.linkingDone(); }));
    v->addWidget(holder);
  } else {
    v->addWidget(button(StyledButton::Kind::primary, "Link a Phone…",
                        [pane]() mutable { pane.linkPhone(); }),
                 0, Qt::AlignLeft);
  }
  v->addWidget(new Explanation(pane.explanation()));
  return page;
}

// `wake` is only passed on to the pane and never used here directly. Whether there is anything to
// wake is asked through hasWake, and without it the row for waking is left out altogether.
QWidget* advanced(SettingsModel& model, WakePort* wake) {
  AdvancedPane pane(model.state(), model.actions(), model.defaults(), wake);
  QVBoxLayout* v;
  QWidget* page = column(14, &v);
  v->addWidget(new SettingsHeading("Agent chats"));
  auto choices = AdvancedPane::limitChoices();
  std::vector<std::string> titles;
  int selected = 0;
  // Builds the menu's titles and finds the current limit in one pass, so that title i always
  // belongs to choices[i]. If no choice equals the current limit, `selected` stays 0 and the menu
  // shows the first one.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    titles.push_back(choices[i].title);
    if (choices[i].limit == model.state().idleLimit()) selected = static_cast<int>(i);
  }
  // The lambda keeps its own copy of `choices`, the very list the titles came from, so the index
  // it receives still fits after this function has returned.
  v->addWidget(
      card({row("Close agent chats unused for",
                "Its ID then stops working, and what you allowed for it ends.",
                menu(titles, selected, "Close agent chats unused for",
                     [pane, choices](int i) mutable { pane.chooseLimit(choices[i].limit); }))}));
  v->addWidget(new SettingsHeading("Scheduled sends"));
  std::vector<QWidget*> rows{
      row("Notify me about scheduled sends",
          "When an agent schedules a message, and when one is sent or can’t be. Never the message "
          "itself.",
          new SettingsSwitch(model.state().scheduledNotices(), "Notify me about scheduled sends",
                             [pane](bool on) mutable { pane.setNotices(on); }))};
  if (pane.hasWake()) {
    // Stays null unless the pane asks for the link, and is passed to the row either way.
    QWidget* under = nullptr;
    if (pane.showsLoginItems())
      under =
          button(StyledButton::Kind::link, "Unblock…", [pane]() mutable { pane.openLoginItems(); });
    rows.push_back(row("Wake this computer to send them", pane.wakeExplanation(),
                       new SettingsSwitch(pane.wakeSwitch(), "Wake this computer to send them",
                                          [pane](bool on) mutable { pane.setWake(on); }),
                       14, under));
  }
  v->addWidget(card(rows));
  return page;
}

// Choices of two kinds are made here: the look, through clickable swatches, and the place where
// the app shows, through segments. `presence` and `storeAndApply` are handed to the pane; the
// controls reach them only by way of chooseAppearance and choosePresence.
QWidget* appearance(SettingsModel& model, PresenceSetting* presence,
                    const std::function<void(AppearanceChoice)>& storeAndApply) {
  SettingsState& state = model.state();
  AppearancePane pane(state, presence, storeAndApply);
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  v->addWidget(new SettingsHeading("Appearance"));
  auto* pictures = new QWidget;
  auto* h = new QHBoxLayout(pictures);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(14);
  // One swatch and its title for each case, in the order of allCases. The current one is marked
  // twice, by the swatch itself and by the heavier title. Each lambda captures its own `c`, so a
  // swatch keeps its case after the loop moves on.
  for (AppearanceChoice c : Appearance::allCases) {
    bool selected = c == state.appearance();
    auto* swatch = new AppearanceSwatch(c, selected);
    QObject::connect(swatch, &QAbstractButton::clicked, swatch,
                     [pane, c]() mutable { pane.chooseAppearance(c); });
    auto* label =
        new TextLabel(std::string(Appearance::title(c)), 13,
                      selected ? FontWeight::semibold : FontWeight::regular, ColorRole::text);
    label->setAlignment(Qt::AlignCenter);
    auto* item = words({swatch, label}, 8);
    h->addWidget(item);
  }
  h->addStretch(1);
  v->addWidget(pictures);
  v->addWidget(new SettingsHeading("Where Parlorix shows"));
  std::vector<std::string> places;
  int selected = 0;
  // The position in Presences::allCases ties title, selection and callback together: segment 1
  // shows the title of allCases[1] and chooses that same case. Reordering the list is fine, as all
  // three follow it.
  for (std::size_t i = 0; i < Presences::allCases.size(); ++i) {
    places.emplace_back(Presences::title(Presences::allCases[i]));
    if (Presences::allCases[i] == state.presence()) selected = static_cast<int>(i);
  }
  auto* segments = new Segments(
      places, selected, [pane](int i) mutable { pane.choosePresence(Presences::allCases[i]); });
  segments->setAccessibleName(QStringLiteral("Show Parlorix in"));
  v->addWidget(card({row("Show Parlorix in",
                         "Stop all agents stays in reach either way: in the tray icon’s panel, "
                         "or in the main window, which stays on the taskbar.",
                         segments)}));
  return page;
}

// The switches and the menu show the stored settings as they are at this moment, read through
// `media` while the page is built. The callbacks capture the pane and not `media`, so nothing here
// holds on to that reference afterwards.
QWidget* transcription(SettingsModel& model) {
  TranscriptionPane pane(model.state(), model.engine(), model.actions());
  const auto& media = model.state().mediaText();
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  if (pane.showsNoReaderWarning())
    v->addWidget(new Explanation(std::string(TranscriptionPane::noReaderWarning)));
  v->addWidget(new SettingsHeading("Read as they arrive"));
  v->addWidget(card(
      {row("Transcribe voice messages as they arrive",
           "Writes out what is said under each voice message and audio file.",
           new SettingsSwitch(media.transcribeVoice, "Transcribe voice messages as they arrive",
                              [pane](bool on) mutable { pane.setTranscribeVoice(on); })),
       row("Read text in photos as they arrive",
           "Receipts, tickets, screenshots: the text under “Text in photo”.",
           new SettingsSwitch(media.readImageText, "Read text in photos as they arrive",
                              [pane](bool on) mutable { pane.setReadImageText(on); }))}));
  v->addWidget(new SettingsHeading("Voice messages"));
  auto choices = TranscriptionLanguages::choices(media.language);
  std::vector<std::string> labels;
  int selected = 0;
  // The labels follow `choices` one for one, and the callback below captures the same list to turn
  // the index back into a language. With no match for the stored language, the first entry is
  // shown.
  for (std::size_t i = 0; i < choices.size(); ++i) {
    labels.push_back(TranscriptionPane::languageLabel(choices[i]));
    if (choices[i] == media.language) selected = static_cast<int>(i);
  }
  auto* language = menu(labels, selected, "Language",
                        [pane, choices](int i) mutable { pane.chooseLanguage(choices[i]); });
  auto* stepper = new QSpinBox;
  // The range comes first, since a spin box clamps its value to it: a stored 90 would show as 60,
  // and 0 as 1. Both are set before the signal is connected, so filling in the control does not
  // write anything back through setMinutes.
  stepper->setRange(1, 60);
  stepper->setValue(pane.minutes());
  // Picked from the value at the time of building, 1 giving "1 minute" and 5 giving "5 minutes".
  // The leading space is part of the suffix, as the spin box puts none in between.
  stepper->setSuffix(pane.minutes() == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
  stepper->setEnabled(pane.stepperEnabled());
  stepper->setAccessibleName(QStringLiteral("Longest to transcribe automatically"));
  // Fires for each step and, with the spin box's usual keyboard tracking, while typing too:
  // entering 45 over the old number sends 4 and then 45, so setMinutes must cope with values in
  // passing.
  QObject::connect(stepper, &QSpinBox::valueChanged, stepper,
                   [pane](int minutes) mutable { pane.setMinutes(minutes); });
  v->addWidget(card(
      {row("Language",
           "System follows this computer’s language. A chat can have its own, from its eye menu.",
           language),
       row("Longest to transcribe automatically",
           "Longer ones are transcribed when you press Transcribe under them.", stepper)}));
  v->addWidget(new Explanation(
      "Everything is read on this computer, by the system’s own on-device speech and text "
      "recognition. No audio, photo or text is sent anywhere to be read. Agents see a transcript "
      "or a photo’s text only in chats they can already read, with one-time codes hidden, as in "
      "messages. Messages that came before you linked are read only when you ask, from the button "
      "under each one."));
  return page;
}

// The header and the card with the checkbox are always there; the line for an offered update and
// the closing note come only when the pane has them. Nothing is fetched here: the buttons pass the
// wish to check on to the pane.
QWidget* updates(SettingsModel& model) {
  UpdatesPane pane(model.state(), model.actions());
  QVBoxLayout* v;
  QWidget* page = column(16, &v);
  auto* tile = new Card(9, ColorRole::accent, std::nullopt);
  tile->setFixedSize(40, 40);
  auto* tileLayout = new QHBoxLayout(tile);
  tileLayout->setContentsMargins(0, 0, 0, 0);
  auto* glyph = new QLabel;
  glyph->setPixmap(
      Style::icon("bubble.left.and.bubble.right.fill", Style::color(ColorRole::onAccent), 20));
  glyph->setAlignment(Qt::AlignCenter);
  tileLayout->addWidget(glyph);
  // The version and signer lines take the spare width (index 1), so the tile keeps to the left at
  // its fixed size.
  auto* header =
      line(12, 0, 0,
           {tile, words({new TextLabel(pane.versionLine(), 15, FontWeight::bold, ColorRole::text),
                         small(pane.signerLine(), ColorRole::text3, 12)},
                        2)},
           1);
  v->addWidget(header);
  v->addWidget(new SettingsHeading("Updates"));
  auto* body = new Card(10, ColorRole::card, ColorRole::line);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(14, 14, 14, 14);
  inner->setSpacing(10);
  // The label is drawn apart so that it takes its colour when it paints.
  auto* automatic = new QCheckBox;
  // The box has no text of its own, so without this name a screen reader would have nothing to
  // call it.
  automatic->setAccessibleName(QStringLiteral("Check for updates automatically"));
  // Set before toggled is connected below, as that signal also fires for changes made by code; the
  // other way round, merely opening the pane would call setAutomatic.
  automatic->setChecked(model.state().automaticUpdates());
  auto* automaticLabel =
      new TextLabel("Check for updates automatically", 13, FontWeight::regular, ColorRole::text);
  automaticLabel->setBuddy(automatic);
  QObject::connect(automatic, &QCheckBox::toggled, automatic,
                   [pane](bool on) mutable { pane.setAutomatic(on); });
  // The stretch goes to the label, which keeps it beside its box and moves the button to the right
  // edge.
  inner->addWidget(line(12, 0, 0,
                        {automatic, automaticLabel,
                         button(
                             StyledButton::Kind::secondary, "Check for Updates Now",
                             [pane]() mutable { pane.checkNow(); }, false, true)},
                        1));
  // No offer, no line. "Update…" calls the same checkNow as the button above, so both lead into
  // one path. Here the stretch is on the link (index 2), so the text keeps its own width and the
  // link follows right after it.
  if (auto offered = pane.offeredLine()) {
    auto* arrow = new QLabel;
    arrow->setPixmap(Style::icon("arrow.down.circle", Style::color(ColorRole::accent), 14));
    inner->addWidget(
        line(6, 0, 0,
             {arrow, small(*offered, ColorRole::text, 12),
              button(StyledButton::Kind::link, "Update…", [pane]() mutable { pane.checkNow(); })},
             2));
  }
  v->addWidget(body);
  v->addWidget(new Explanation(
      "An update waits while an agent waits for your answer. Installing restarts Parlorix; "
      "WhatsApp reconnects and agents carry on with their IDs."));
  if (pane.showsNotApplicable())
    v->addWidget(new Explanation(
        "This copy of Parlorix isn’t an installed app, so it doesn’t update itself."));
  return page;
}

}  // namespace parlorix::SettingsPaneViews
