/*
 * Lays out agent chats as a grid of cards beside a column with the selected one's rules, readable
 * chats and actions. AgentsPage listens to the model and runs rebuild() at each notice, which
 * compares what the page was last made from with the present state and does the least it can:
 * nothing, setting the existing cards in place, or a new grid. The detail column is compared and
 * rebuilt separately. Clicks go to the model, and the page changes when the model reports back; a
 * rename under way is the exception, as its state lives in the page. Full rebuilds wait while the
 * click guard holds.
 */
#include "ParlorixUI/widgets/AgentsPage.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ParlorixUI/model/MainWords.hpp"
#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/TimeWords.hpp"
#include "ParlorixUI/widgets/ClickGuard.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

constexpr int detailWidth = 380;
// The least width a card gets when more than one column fits; columns() works out from this and
// gap how many do.
constexpr int cardMinimum = 290;
constexpr int gap = 14;

QString qt(const std::string& s) {
  return Style::text(s);
}

TextLabel* line(const std::string& text, double size, ColorRole role,
                FontWeight weight = FontWeight::regular) {
  auto* label = new TextLabel(text, size, weight, role);
  label->setElide(Qt::ElideRight);
  // Its natural width when there is room, cut when there is not.
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return label;
}

// The card's own words: always whole, so a long chat name beside them is
// what gets cut.
TextLabel* word(const std::string& text, double size, ColorRole role) {
  auto* label = new TextLabel(text, size, FontWeight::regular, role);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

// An age on a card: whole, and following the clock.
AgeLabel* age(std::function<std::string(Date)> words, Date now) {
  auto* label = new AgeLabel(std::move(words), now, 12, FontWeight::regular, ColorRole::text3);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return label;
}

// Keeps the order, so comparing two results also notices cards that have changed places.
std::vector<std::string> idsOf(const std::vector<EngineHandleSummary>& handles) {
  std::vector<std::string> ids;
  for (const auto& handle : handles)
    ids.push_back(handle.id);
  return ids;
}

// A width of 0 sets no maximum, and the text wraps at whatever width the layout gives it.
QLabel* centred(const std::string& text, double size, ColorRole role,
                FontWeight weight = FontWeight::regular, int width = 0) {
  auto* label = new TextLabel(text, size, weight, role);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  if (width) label->setMaximumWidth(width);
  return label;
}

}  // namespace

// ---- Card ----

AgentCard::AgentCard(const EngineHandleSummary& handle,
                     const std::vector<Store::ActivityRow>& recent,
                     const std::map<std::string, std::string>& names, bool selected, Date now,
                     QWidget* parent)
    : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(12);
  // The constructor sets only what stays for the card's life; everything in the column comes from
  // present(), which the page calls again for later snapshots.
  present(handle, recent, names, selected, now);
}

void AgentCard::present(const EngineHandleSummary& handle,
                        const std::vector<Store::ActivityRow>& recent,
                        const std::map<std::string, std::string>& names, bool selected, Date now) {
  // What the card's words are made from; its ages and live dot follow the
  // clock by themselves, so a use alone changes nothing else.
  Shown shown{handle, recent, {}, selected};
  shown.handle.lastUsed = {};
  // Only the names of chats in these rows are kept for the comparison, so a name arriving for some
  // other chat does not rebuild the card. A chat in two rows is inserted once.
  for (const auto& row : recent)
    if (row.chat)
      if (auto name = names.find(*row.chat); name != names.end()) shown.names.insert(*name);
  // Stored before the comparison, because the new last use must reach the live dot and the "used"
  // label even when nothing else has changed and the card is not rebuilt.
  handle_ = handle;
  if (shown_ == shown) {
    follow(now);
    return;
  }
  shown_ = std::move(shown);
  selected_ = selected;
  setAccessibleName(qt(handle.label));
  // Only the contents are replaced. The card itself, which is the button, stays in place, so a
  // press that has begun on it is not lost.
  clearLayout(column_);
  update();

  auto* header = new QHBoxLayout;
  // The monogram is made here and kept in monogram_, replacing the pointer to the one just cleared
  // away; follow() updates it from then on.
  header->setSpacing(10);
  monogram_ = new Monogram(initials(handle.label), 32, AgentCardWords::live(handle, now), false);
  header->addWidget(monogram_);
  auto* who = new QVBoxLayout;
  who->setSpacing(1);
  who->addWidget(line(handle.label, 14, ColorRole::text, FontWeight::bold));
  who->addWidget(line(AgentWords::origin(handle), 12, ColorRole::text3));
  header->addLayout(who, 1);
  header->addSpacing(4);
  if (handle.allowedMore) header->addWidget(new AllowedMoreMark);
  column_->addLayout(header);

  auto* box = new Card(8, ColorRole::sunken, std::nullopt);
  auto* lines = new QVBoxLayout(box);
  lines->setContentsMargins(10, 10, 10, 10);
  lines->setSpacing(5);
  if (recent.empty()) lines->addWidget(line("Nothing yet", 12, ColorRole::text3));
  for (const auto& row : recent) {
    auto words = AgentCardWords::line(row, names, now);
    auto* one = new QHBoxLayout;
    one->setSpacing(6);
    one->addWidget(word(words.tool, 12, ColorRole::text2));
    if (words.chat) {
      auto* chat = line(*words.chat, 12, ColorRole::text);
      chat->setToolTip(qt(*words.chat));
      // Cut, but never to nothing.
      chat->setMinimumWidth(chat->fontMetrics().averageCharWidth() * 6);
      one->addWidget(chat);
    }
    if (words.outcome) one->addWidget(word(*words.outcome, 12, ColorRole::waitIcon));
    one->addStretch(1);
    one->addSpacing(4);
    // The call's time is copied into the label's function, since row belongs to the caller's list
    // and the label goes on asking long after this loop.
    one->addWidget(age([at = row.at](Date now) { return ago(wholeSeconds(at, now)); }, now));
    lines->addLayout(one);
  }
  column_->addWidget(box);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(14);
  footer->addWidget(word(AgentWords::reach(handle), 12, ColorRole::text3));
  // Unlike the ages above, this one reads handle_ each time it is asked, so a later use shows
  // without a new label.
  footer->addWidget(age([this](Date now) { return AgentCardWords::used(handle_, now); }, now));
  footer->addStretch(1);
  column_->addLayout(footer);
}

// Moves the card's time-dependent parts on to now without rebuilding it. The search for labels
// goes through all levels, so it finds the ages inside the box as well as the one in the footer.
// It needs monogram_, so present() must have filled the card first.
void AgentCard::follow(Date now) {
  monogram_->setLive(AgentCardWords::live(handle_, now));
  for (auto* label : findChildren<AgeLabel*>())
    label->follow(now);
}

void AgentCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(Style::color(ColorRole::card));
  p.drawRoundedRect(r, 12, 12);
  // A selected card has a heavy accent outline.
  double width = selected_ ? 2 : 1;
  QPen pen(Style::color(selected_ ? ColorRole::accent : ColorRole::line), width);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A pen is drawn centred on its path, so the path moves in by half its width to keep the outline
  // within the card. The radius shrinks with it: a selected card has a width of 2, an inset of 1
  // and a radius of 11; any other has 1, 0.5 and 11.5.
  QRectF inside = r.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  p.drawRoundedRect(inside, 12 - width / 2, 12 - width / 2);
}

// ---- Detail ----

AgentDetail::AgentDetail(MainModel& model, const EngineHandleSummary& handle, RenameState& rename,
                         std::function<void()> rebuild, QWidget* parent)
    : QWidget(parent) {
  // The column is built once from the arguments and never updated; any change means a new
  // AgentDetail. rename is a reference to state that the page owns, so a half-typed name survives
  // such a change.
  auto* column = scrollingColumn(this, ColorRole::window, 18);

  // Header: the name, or the rename field.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new Monogram(initials(handle.label), 40, false, false), 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(4);
  if (!rename.renaming) {
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* label = new TextLabel(handle.label, 18, FontWeight::semibold, ColorRole::text);
    label->setWordWrap(true);
    top->addWidget(label, 1);
    auto* start = new StyledButton(StyledButton::Kind::link, "Rename…");
    // The handle is copied into the click's function, as it is in the ones below, because the
    // reference given to the constructor need not last until a click. The state is set before
    // rebuild(), which makes the next detail from it.
    QObject::connect(start, &QAbstractButton::clicked, this, [&rename, handle, rebuild] {
      rename.name = handle.label;
      rename.renaming = true;
      rebuild();
    });
    top->addWidget(start);
    names->addLayout(top);
    names->addWidget(line(AgentWords::origin(handle), 12, ColorRole::text3));
  } else {
    auto* field = new BoxField("Name for this agent chat");
    field->field()->setText(qt(rename.name));
    // textEdited reports typing but not setText(), so filling the field does not write back. Each
    // keystroke goes into the shared state, from which a rebuilt field takes its text again.
    QObject::connect(field->field(), &QLineEdit::textEdited, this,
                     [&rename](const QString& text) { rename.name = text.toStdString(); });
    // Used both for submitting the field and for the Rename button. Renaming is switched off
    // before the model is told, so if the model reports the change at once, the page is already
    // rebuilt with the name and not with the field.
    auto finish = [&model, &rename, handle, rebuild] {
      rename.renaming = false;
      model.rename(handle, rename.name);
      rebuild();
    };
    field->onSubmit = finish;
    names->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new StyledButton(StyledButton::Kind::secondary, "Cancel");
    cancel->setFlags(false, true);
    // The typed text may stay in the state: "Rename…" overwrites it with the current label before
    // the field shows again.
    QObject::connect(cancel, &QAbstractButton::clicked, this, [&rename, rebuild] {
      rename.renaming = false;
      rebuild();
    });
    auto* done = new StyledButton(StyledButton::Kind::primary, "Rename");
    done->setFlags(false, true);
    QObject::connect(done, &QAbstractButton::clicked, this, finish);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    buttons->addStretch(1);
    names->addLayout(buttons);
  }
  header->addLayout(names, 1);
  column->addLayout(header);

  // What it may do.
  auto* rules = new QVBoxLayout;
  rules->setSpacing(8);
  rules->addWidget(new SectionLabel("What it may do"));
  auto* rulesCard = new Card(10, ColorRole::card, ColorRole::line);
  auto* rows = new QVBoxLayout(rulesCard);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto words = AgentDetailWords::rules(model, handle);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& rule = words[i];
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    // Wraps rather than push the rule control past a narrow column's edge.
    auto* title = new TextLabel(rule.title, 13, FontWeight::regular, ColorRole::text);
    title->setWordWrap(true);
    left->addWidget(title);
    // Only a rule that differs from the defaults by being the agent chat's own gets the mark and a
    // way to reset it.
    if (rule.own) {
      auto* marks = new QHBoxLayout;
      marks->setSpacing(6);
      marks->addWidget(
          new Pill(PillLook{"its own", ColorRole::waitText, ColorRole::waitFill, std::nullopt}));
      auto* reset = new StyledButton(StyledButton::Kind::link, "Reset");
      reset->setToolTip(qt(rule.resetHelp));
      // The action is copied for each row, as rule refers into words, which ends with this
      // constructor.
      QObject::connect(reset, &QAbstractButton::clicked, this,
                       [&model, handle, action = rule.action] { model.resetRule(handle, action); });
      marks->addWidget(reset);
      marks->addStretch(1);
      left->addLayout(marks);
    }
    row->addLayout(left);
    row->addStretch(1);
    row->addWidget(new RuleControl(
        rule.shown,
        [&model, handle, action = rule.action](ActionRule r) { model.setRule(handle, action, r); },
        rule.title));
    rows->addLayout(row);
    // Dividers go between rows, not after the last: three rules get two of them.
    if (i + 1 < words.size()) rows->addWidget(new Divider(Qt::Horizontal));
  }
  rules->addWidget(rulesCard);
  column->addLayout(rules);

  // Chats it may read.
  auto* chats = new QVBoxLayout;
  chats->setSpacing(8);
  chats->addWidget(new SectionLabel("Chats it may read"));
  if (auto limit = AgentDetailWords::limitText(handle)) chats->addWidget(new Explanation(*limit));
  // Only a reference, good for the time of this constructor; the button below copies the chat it
  // is about.
  const auto& allowed = model.agentChats();
  if (allowed.empty()) {
    chats->addWidget(new Explanation(
        "What your Privacy settings make readable. Ask chats you allow when it asks show here."));
  } else {
    auto* card = new Card(10, ColorRole::card, ColorRole::line);
    auto* list = new QVBoxLayout(card);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      const auto& chat = allowed[i];
      auto* holder = new QWidget;
      holder->setFixedHeight(36);
      auto* row = new QHBoxLayout(holder);
      row->setContentsMargins(12, 0, 12, 0);
      row->setSpacing(8);
      row->addWidget(line(chat.name, 13, ColorRole::text));
      // The badge is also told whether the chat has a rule of its own, since the reach alone does
      // not say where it comes from.
      row->addWidget(new ReachBadge(chat.reach, chat.rule.has_value()));
      row->addStretch(1);
      auto* back = new StyledButton(StyledButton::Kind::link, "Take Back");
      QObject::connect(back, &QAbstractButton::clicked, this,
                       [&model, chat, handle] { model.takeBack(chat, handle); });
      row->addWidget(back);
      list->addWidget(holder);
      if (i + 1 < allowed.size()) list->addWidget(new Divider(Qt::Horizontal));
    }
    chats->addWidget(card);
  }
  column->addLayout(chats);

  column->addWidget(line(AgentDetailWords::started(handle.createdAt), 12, ColorRole::text3));

  auto* buttons = new QHBoxLayout;
  auto* activity = new StyledButton(StyledButton::Kind::secondary, "Show Activity");
  activity->setFlags(false, true);
  QObject::connect(activity, &QAbstractButton::clicked, this, [&model, id = handle.id] {
    // The handle is set before the page is chosen, so the Activity page is already narrowed to
    // this agent chat when it shows.
    model.setActivityHandle(id);
    model.choose(MainModel::Page::activity);
  });
  auto* close = new StyledButton(StyledButton::Kind::secondary, "Close Agent Chat…");
  close->setFlags(true, true);
  QObject::connect(close, &QAbstractButton::clicked, this,
                   [&model, handle] { model.close(handle); });
  buttons->addWidget(activity);
  buttons->addStretch(1);
  buttons->addWidget(close);
  column->addLayout(buttons);
  column->addStretch(1);
}

// ---- Page ----

AgentsPage::AgentsPage(MainModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new Surface(ColorRole::sunken);
  scroll_->setWidget(content);
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(20, 20, 20, 20);
  list_->setSpacing(gap);
  row->addWidget(scroll_, 1);
  divider_ = new Divider(Qt::Vertical);
  row->addWidget(divider_);
  detailColumn_ = new Surface(ColorRole::window);
  detailColumn_->setFixedWidth(detailWidth);
  detail_ = new QVBoxLayout(detailColumn_);
  detail_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detailColumn_);
  // Made before the listener and before the first rebuild(), because rebuild() and rebuildDetail()
  // both ask it whether they may replace widgets. It is given rebuild() so that what was put off
  // can be done later.
  held_ = new ClickGuard(*this, [this] { rebuild(); });
  listener_ = model_.listen([this] { rebuild(); });
  // Called before the explicit rebuild, so the first cards and the first detail are made with the
  // selection already settled.
  model_.keepAgentSelection();
  rebuild();
}

AgentsPage::~AgentsPage() {
  // The listener captures this page and must not be called once the page is gone.
  model_.unlisten(listener_);
}

int AgentsPage::columns() const {
  // The 40 is the left and right margin of list_, 20 each.
  int room = scroll_->viewport()->width() - 40;
  // n cards need n × 290 plus n − 1 gaps of 14, so adding one gap to the room lets it be divided
  // by 304. A viewport of 938 leaves 898, and 912 / 304 is exactly 3; one pixel less gives 2. A
  // viewport too narrow for one card still gets a column.
  return std::max(1, (room + gap) / (cardMinimum + gap));
}

void AgentsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Most resizes keep the number of columns and need only the layout. columns_ changes with a full
  // build, so one that was held back is tried again at the next resize.
  if (columns() != columns_) rebuild();
}

// Takes one of three ways: equal inputs leave the grid alone, the same cards in the same places
// are set anew, and anything else makes a new grid. Each way that gets past the click guard goes
// on to rebuildDetail(), since the detail depends on things the grid does not show.
void AgentsPage::rebuild() {
  const auto& snapshot = model_.engineModel().snapshot();
  // Until there is a snapshot, nobody counts as waiting.
  GridInputs inputs{model_.handles(),       snapshot ? snapshot->waiting : 0,
                    model_.selectedAgent(), model_.activity(),
                    model_.chatNames(),     columns()};
  if (grid_ == inputs) {
    rebuildDetail();
    return;
  }
  // The same cards in the same places are set in place: snapshots come
  // many times a second beside a busy agent, and a card made anew under
  // the pointer loses its click.
  auto handles = model_.handles();
  // For the waiting line only its presence matters here: going from 1 to 3 changes a text in
  // place, while going from 0 to 1 needs a new widget above the grid. The IDs must match in order,
  // because the loop below pairs cards_ and handles by index.
  if (grid_ && grid_->columns == inputs.columns && (grid_->waiting > 0) == (inputs.waiting > 0) &&
      idsOf(grid_->handles) == idsOf(handles) && cards_.size() == handles.size()) {
    grid_ = inputs;
    if (waitingLine_) waitingLine_->setText(qt(AgentCardWords::waiting(inputs.waiting)));
    Date now = model_.now();
    for (std::size_t i = 0; i < handles.size(); ++i)
      cards_[i]->present(handles[i], model_.recent(handles[i].id), model_.chatNames(),
                         model_.selectedAgent() == handles[i].id, now);
    rebuildDetail();
    return;
  }
  // grid_ is left as it was, so the next rebuild() sees the same difference and tries again.
  // Storing the inputs before this check would make the postponed change look done.
  if (held_->holds()) return;
  grid_ = inputs;
  clearLayout(list_);
  // cards_ and waitingLine_ point to widgets that were in list_, so they are emptied together with
  // it; otherwise a later update in place would write to cards that are gone.
  cards_.clear();
  waitingLine_ = nullptr;
  columns_ = inputs.columns;
  if (snapshot && snapshot->waiting > 0) {
    auto* wait = new Card(12, ColorRole::waitFill, ColorRole::waitBorder);
    auto* layout = new QHBoxLayout(wait);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);
    layout->addWidget(new Symbol("hand.raised.fill", 18, ColorRole::waitIcon));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    waitingLine_ = line(AgentCardWords::waiting(snapshot->waiting), 13, ColorRole::waitText,
                        FontWeight::semibold);
    words->addWidget(waitingLine_);
    words->addWidget(line("Nothing happens until you answer.", 12, ColorRole::waitText));
    layout->addLayout(words, 1);
    auto* show = new StyledButton(StyledButton::Kind::secondary, "Show");
    show->setFlags(false, true);
    connect(show, &QAbstractButton::clicked, this, [this] {
      model_.act({MainModel::Act::Kind::showPrompt, {}});
    });
    layout->addWidget(show);
    list_->addWidget(wait);
  }
  if (handles.empty()) {
    auto* empty = new QWidget;
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(0, 60, 0, 60);
    layout->setSpacing(10);
    layout->addWidget(new Symbol("person.2", 30, ColorRole::text3), 0, Qt::AlignHCenter);
    layout->addWidget(centred("No agent chats yet", 15, ColorRole::text, FontWeight::semibold));
    layout->addWidget(centred("An AI app starts one when it first uses Parlorix. Set one up in "
                              "Settings → Integrations, or generate an ID and paste it into an "
                              "agent chat.",
                              12, ColorRole::text3, FontWeight::regular, 360),
                      0, Qt::AlignHCenter);
    auto* setUp = new StyledButton(StyledButton::Kind::secondary, "Set Up an AI App…");
    connect(setUp, &QAbstractButton::clicked, this, [this] {
      model_.act({MainModel::Act::Kind::integrations, {}});
    });
    layout->addSpacing(4);
    layout->addWidget(setUp, 0, Qt::AlignHCenter);
    list_->addWidget(empty);
  } else {
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    Date now = model_.now();
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const auto& handle = handles[i];
      auto* card = new AgentCard(handle, model_.recent(handle.id), model_.chatNames(),
                                 model_.selectedAgent() == handle.id, now);
      connect(card, &QAbstractButton::clicked, this,
              [this, id = handle.id] { model_.selectAgent(id); });
      // Kept in the order of handles, which the update in place relies on.
      cards_.push_back(card);
      // Fills row by row: with three columns, card 4 goes to row 1, column 1. Aligned to the top,
      // a short card keeps its height beside a taller one.
      grid->addWidget(card, static_cast<int>(i) / columns_, static_cast<int>(i) % columns_,
                      Qt::AlignTop);
    }
    // Columns without a card are stretched as well, so a single card in a three-column grid takes
    // a third of the width and not all of it.
    for (int c = 0; c < columns_; ++c)
      grid->setColumnStretch(c, 1);
    list_->addLayout(grid);
  }
  list_->addStretch(1);
  // With no agent chats there is nothing to select, so the empty message gets the whole width.
  divider_->setVisible(!handles.empty());
  detailColumn_->setVisible(!handles.empty());
  rebuildDetail();
}

// Lets time pass on the cards when the model has nothing new: ages and live dots move on, and no
// widget is replaced.
void AgentsPage::followAges() {
  Date now = model_.now();
  for (auto* card : findChildren<AgentCard*>())
    card->follow(now);
}

// force passes both the comparison and the click guard. The detail's own rename buttons need it:
// the rename state is not part of DetailInputs, so without force a click on "Rename…" would find
// equal inputs and change nothing.
void AgentsPage::rebuildDetail(bool force) {
  auto selected = model_.selectedHandle();
  DetailInputs inputs{selected, model_.agentChats(), model_.defaults()};
  // The detail shows nothing of the last use, which changes with every
  // call an agent makes.
  if (inputs.handle) inputs.handle->lastUsed = {};
  if (!force && detailShown_ == inputs) return;
  // As in rebuild(), this comes before the inputs are stored, so a change that is held back is
  // still seen as one next time.
  if (!force && held_->holds()) return;
  detailShown_ = inputs;
  // The name of the focused widget has to be read before the layout is cleared, as that widget
  // goes with it; refocus() then looks for its counterpart in the new detail.
  QString focused = detail_->parentWidget() ? focusedName(*detail_->parentWidget()) : QString();
  clearLayout(detail_);
  if (!selected) {
    auto* hint = centred("Choose an agent chat to see what it may do.", 13, ColorRole::text3);
    hint->setContentsMargins(30, 30, 30, 30);
    detail_->addWidget(hint);
    // The inputs are already stored, so the hint is not made again at every notice while nothing
    // is selected.
    return;
  }
  // Another agent chat ends a rename that was under way.
  if (rename_.handle != selected->id) {
    rename_.handle = selected->id;
    rename_.renaming = false;
  }
  // rename_ belongs to the page and outlives each detail that writes to it.
  auto* shown = new AgentDetail(model_, *selected, rename_, [this] { rebuildDetail(true); });
  detail_->addWidget(shown);
  refocus(*shown, focused);
}

}  // namespace parlorix
