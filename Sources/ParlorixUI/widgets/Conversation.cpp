/*
 * Builds the pane for the selected chat and keeps it in step with the model. The constructor lays
 * out the widgets once and wires them to model calls; refresh then rereads the model and updates
 * the strip, the bubbles, the suggestion banner and the composer. Clicks travel the other way: a
 * widget's callback calls the model, and the outcome shows at the next refresh. Bubbles are kept
 * by message id between refreshes, and the scroll position follows the newest message while
 * pinned_ is set.
 */
#include "ParlorixUI/widgets/Conversation.hpp"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Bubble.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Composer.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

QWidget* divider() {
  auto* line = new Card(0, ColorRole::line, std::nullopt);
  line->setFixedHeight(1);
  return line;
}

}  // namespace

// Appends to the menu and clears nothing, so a caller that reuses a menu must empty it first. The
// items hold a reference to the model, which has to outlive them.
void addReachItems(QMenu* menu, ChatsModel& model, const PersonChat& chat) {
  menu->addSection("Agents can see this chat");
  // Action groups are exclusive by default, so one reach is ticked at a time.
  auto* reaches = new QActionGroup(menu);
  auto current = choiceOf(chat.rule);
  // Copied because the items run after this call has returned, when the chat passed by reference
  // may be gone.
  ChatKey key = chat.key;
  for (auto choice : allReachChoices) {
    auto* action = menu->addAction(qt(title(choice, model.defaults().chatReach)), menu,
                                   [&model, key, choice] { model.setReach(key, choice); });
    action->setCheckable(true);
    action->setChecked(choice == current);
    reaches->addAction(action);
  }
  menu->addSeparator();
  auto* languages = menu->addMenu("Transcription Language");
  auto* group = new QActionGroup(languages);
  // Stays empty when the chat has no language of its own; the empty choice, "As in Settings", then
  // matches and gets the tick.
  std::optional<std::string> language;
  if (auto it = model.chatLanguages().find(key); it != model.chatLanguages().end())
    language = it->second;
  for (const auto& choice : transcriptionChoices(language)) {
    auto* action =
        languages->addAction(qt(choice ? languageName(*choice) : "As in Settings"), languages,
                             [&model, key, choice] { model.setLanguage(choice, key); });
    action->setCheckable(true);
    action->setChecked(choice == language);
    group->addAction(action);
  }
  if (chat.isGroup) return;
  menu->addSeparator();
  // The item offers the opposite of the rule in force, so the menu must be filled again after a
  // change.
  if (model.personRule(chat) == PersonReach::hidden)
    menu->addAction(qt("Show " + chat.name + " to Agents"), menu,
                    [&model, key] { model.setPerson(key, false); });
  else
    menu->addAction(qt("Hide " + chat.name + " from Agents"), menu,
                    [&model, key] { model.setPerson(key, true); });
}

ConversationView::ConversationView(ChatsModel& model, std::function<Date()> clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  strip_ = new Card(0, ColorRole::chrome, std::nullopt);
  strip_->setFixedHeight(32);
  auto* row = new QHBoxLayout(strip_);
  stripRow_ = row;
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(8);
  stripText_ = new TwoToneLabel(12, ColorRole::text2, ColorRole::text3);
  row->addWidget(stripText_, 1);
  change_ = new QToolButton;
  change_->setText("Change");
  change_->setFont(Style::font(12));
  change_->setAutoRaise(true);
  change_->setPopupMode(QToolButton::InstantPopup);
  change_->setMenu(new QMenu(change_));
  // Filled at each opening, so the ticks show the chat selected at that moment. Without the clear,
  // the items would pile up.
  connect(change_->menu(), &QMenu::aboutToShow, this, [this] {
    change_->menu()->clear();
    if (auto chat = model_.selectedChat()) addReachItems(change_->menu(), model_, *chat);
  });
  row->addWidget(change_);
  column->addWidget(strip_);
  column->addWidget(divider());

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(16, 12, 16, 12);
  listColumn_->setSpacing(6);
  earlier_ = new StyledButton(StyledButton::Kind::link, "Show earlier messages");
  connect(earlier_, &QAbstractButton::clicked, this, [this] {
    // The limit has to rise before the load: from 200, one click asks for 400.
    model_.setMessageLimit(model_.messageLimit() + 200);
    model_.loadMessages();
  });
  listColumn_->addWidget(earlier_, 0, Qt::AlignHCenter);
  empty_ = new TextLabel("No messages stored for this chat yet.", 12, FontWeight::regular,
                         ColorRole::text3);
  empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty_->setContentsMargins(0, 40, 0, 0);
  listColumn_->addWidget(empty_);
  // Takes the spare height, so a few bubbles sit at the top. Bubbles are inserted before it.
  listColumn_->addStretch(1);
  scroll_->setWidget(list_);
  scroll_->setStyleSheet("QScrollArea { background: transparent; }");
  scroll_->viewport()->setStyleSheet("background: transparent;");
  // Kept at the newest message while it is the one to show, until the
  // person scrolls away.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
    // Bubbles can still grow after the first scroll, so the end is followed at each change of
    // range.
    if (pinned_) scroll_->verticalScrollBar()->setValue(maximum);
  });
  // The person's wheel, keys and arrows emit actionTriggered but setValue does not, so the
  // scrolling above never undoes its own pin.
  connect(scroll_->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int) { pinned_ = false; });
  connect(scroll_->verticalScrollBar(), &QScrollBar::sliderPressed, this,
          [this] { pinned_ = false; });
  column->addWidget(scroll_, 1);

  bannerLine_ = divider();
  column->addWidget(bannerLine_);
  banner_ = new SuggestionBanner;
  banner_->use = [this] { model_.useSuggestion(); };
  banner_->send = [this] { model_.sendSuggestion(); };
  banner_->dismiss = [this] { model_.dismissSuggestion(); };
  column->addWidget(banner_);
  column->addWidget(divider());
  composer_ = new Composer(model_, clock_);
  column->addWidget(composer_);
  refresh();
}

void ConversationView::paintEvent(QPaintEvent*) {
  followTheme(this);
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::conversation));
}

MessageBubble* ConversationView::bubble(const std::string& id) const {
  auto it = bubbles_.find(id);
  return it == bubbles_.end() ? nullptr : it->second;
}

QMenu* ConversationView::changeMenu() const {
  // Emitted by hand so the menu is filled as a click would fill it, without being opened.
  emit change_->menu()->aboutToShow();
  return change_->menu();
}

void ConversationView::refresh() {
  auto chat = model_.selectedChat();
  // With no chat selected, the widgets keep what they last showed.
  if (!chat) return;
  // The strip.
  auto strip = ConversationWords::strip(*chat, model_.personRule(*chat));
  if (strip.symbol != stripSymbol_ || !stripIcon_) {
    delete stripIcon_;
    stripIcon_ = new Symbol(strip.symbol, 14, strip.color);
    static_cast<QHBoxLayout*>(stripRow_)->insertWidget(0, stripIcon_);
    stripSymbol_ = strip.symbol;
  }
  stripText_->setTexts(strip.sentence, strip.yourDefault ? " Your default." : "");

  // Bubbles, kept by message id.
  const auto& messages = model_.messages();
  bool canAct = model_.canSend();
  std::map<std::string, MessageBubble*> kept;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    BubbleValues values;
    values.message = m;
    values.isGroup = chat->isGroup;
    // True even when the quoted message is not among those loaded; quoted is then left unset.
    values.hasQuote = m.quotedID.has_value();
    if (m.quotedID)
      for (const auto& other : messages)
        if (other.id == *m.quotedID) {
          values.quoted = other;
          break;
        }
    values.canAct = canAct;
    values.reading = model_.reading().count(m.id) > 0;
    if (auto it = model_.readErrors().find(m.id); it != model_.readErrors().end())
      values.readError = it->second;
    values.canReadMedia = model_.canReadMedia();
    MessageBubble* bubble = nullptr;
    // A known bubble is taken out of bubbles_, so what remains there after the loop belongs to
    // messages no longer shown. Its actions need no renewal, since they hold the id and not the
    // message.
    if (auto it = bubbles_.find(m.id); it != bubbles_.end()) {
      bubble = it->second;
      bubbles_.erase(it);
      bubble->setValues(std::move(values));
    } else {
      std::string id = m.id;
      BubbleActions actions;
      // Looks the message up at the click, so the model gets its present contents. If it has gone
      // by then, the action does nothing.
      auto find = [this, id]() -> std::optional<PersonMessage> {
        for (const auto& message : model_.messages())
          if (message.id == id) return message;
        return std::nullopt;
      };
      actions.reply = [this, find] {
        if (auto message = find()) model_.setReply(*message);
      };
      actions.react = [this, find](std::string emoji) {
        if (auto message = find()) model_.react(*message, emoji);
      };
      actions.save = [this, find] {
        if (auto message = find()) model_.saveMedia(*message);
      };
      actions.readMedia = [this, find] {
        if (auto message = find()) model_.readMedia(*message);
      };
      actions.copy = [this](std::string text) { model_.copyText(text); };
      bubble = new MessageBubble(std::move(values), std::move(actions));
      bubble->setObjectName(qt("bubble-" + id));
    }
    kept.emplace(m.id, bubble);
    // Place: after the button and the empty text, in message order.
    listColumn_->removeWidget(bubble);
    // Going from A, B, C to B, C, D puts B at 2, C at 3 and D at 4, which pushes A to 5, where it
    // is hidden below.
    listColumn_->insertWidget(static_cast<int>(2 + i), bubble);
  }
  for (auto& [id, gone] : bubbles_) {
    // Hidden at once but deleted later, because a bubble's own action may have led to this refresh
    // and the bubble must outlive its callback.
    gone->hide();
    gone->deleteLater();
  }
  bubbles_ = std::move(kept);
  // A full load suggests there is more: at a limit of 200, 200 messages show the button and 150
  // hide it.
  earlier_->setVisible(static_cast<std::int64_t>(messages.size()) >= model_.messageLimit());
  empty_->setVisible(messages.empty());

  auto shown = model_.shownSuggestion();
  // The line goes with the banner, or two dividers would touch.
  bannerLine_->setVisible(shown.has_value());
  banner_->setVisible(shown.has_value());
  if (shown) banner_->show(*shown, model_.canSend() && !model_.sending(), clock_());
  composer_->refresh();

  // Scroll when a new last message arrives (or another chat shows), never
  // for earlier messages or a changed reaction.
  std::optional<std::string> last;
  if (!messages.empty()) last = messages.back().id;
  // Also true on the first refresh, when shownChat_ is still empty.
  bool otherChat = shownChat_ != chat->key;
  shownChat_ = chat->key;
  if (last != lastID_ || otherChat) {
    lastID_ = last;
    if (last) {
      // Pinned first, so the range handler follows any later growth. The zero timer lets the event
      // loop run before the end is measured.
      pinned_ = true;
      QTimer::singleShot(0, this, [this] { scrollToEnd(); });
    }
  }
}

void ConversationView::scrollToEnd() {
  // Sizes the list to its present bubbles before the maximum is read.
  list_->adjustSize();
  scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
}

}  // namespace parlorix
