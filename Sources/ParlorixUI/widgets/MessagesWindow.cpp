/*
 * Builds the messages window and keeps it in step with the chats model and the engine. One stack
 * of pages holds the linking view or the chat list; beside the list, a second stack holds the
 * conversation or a placeholder. Model changes queue a single refresh for a later event-loop turn,
 * while engine snapshots refresh at once, after a reload if the account list changed. refresh()
 * derives the page, title, badge and buttons from the current state, and replaces the badge and,
 * when needed, the linking view; the other widgets live as long as the window.
 */
#include "ParlorixUI/widgets/MessagesWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

#include "Framewright/Titlebar.hpp"
#include "ParlorixUI/widgets/ChatList.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Conversation.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

// Stands in for the linking view when none is given.
QWidget* simpleLinking(std::function<void()> onDone) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setSpacing(10);
  column->addStretch(1);
  column->addWidget(new Symbol("bubble.left.and.bubble.right", 34, ColorRole::text3), 0,
                    Qt::AlignHCenter);
  auto* title = new TextLabel("Link Your Phone", 16, FontWeight::semibold, ColorRole::text);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text =
      new TextLabel("Link WhatsApp on your phone to Parlorix to read and write your chats here.",
                    13, FontWeight::regular, ColorRole::text3);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setFixedWidth(340);
  // A wrapped label's height depends on its width, so the height needed at the fixed 340 px is
  // reserved here to keep lines from being cut.
  text->setMinimumHeight(text->heightForWidth(340));
  column->addWidget(text, 0, Qt::AlignHCenter);
  if (onDone) {
    auto* later = new StyledButton(StyledButton::Kind::secondary, "Not Now");
    later->setObjectName("notNow");
    // The callback is copied into the connection, and `page` as its context ends the connection
    // with the page.
    QObject::connect(later, &QAbstractButton::clicked, page, [onDone] { onDone(); });
    column->addWidget(later, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  return page;
}

// Keeps the engine's order, so the same accounts in another order compare as a change.
std::vector<std::string> accountIDs(const EngineModel& engine) {
  std::vector<std::string> ids;
  for (const auto& status : engine.accounts())
    ids.push_back(status.account);
  return ids;
}

}  // namespace

// services_ is declared before model_, so the model is built from the stored copy and not from the
// moved-from parameter. The engine model, person, desktop and defaults are held by reference and
// must outlive the window.
ChatsWindow::ChatsWindow(Services services)
    : QWidget(nullptr),
      services_(std::move(services)),
      model_(std::make_unique<ChatsModel>(services_.engineModel, services_.person,
                                          services_.desktop, services_.clock, services_.timers)),
      alive_(std::make_shared<bool>(true)) {
  useWindowRole(*this);
  setWindowTitle("Messages");
  // Closing only hides the window: the widgets, the model and the selection's views stay for the
  // next show().
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* content = new QWidget;
  auto* root = new QVBoxLayout(content);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  pages_ = new QStackedWidget;
  root->addWidget(pages_);

  split_ = new QWidget;
  auto* row = new QHBoxLayout(split_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  list_ = new ChatList(*model_, services_.handOver, services_.clock);
  list_->setFixedWidth(300);
  row->addWidget(list_);
  auto* line = new Card(0, ColorRole::line, std::nullopt);
  line->setFixedWidth(1);
  row->addWidget(line);
  detail_ = new QStackedWidget;
  placeholder_ = new Card(0, ColorRole::conversation, std::nullopt);
  auto* hint = new QVBoxLayout(placeholder_);
  hint->setAlignment(Qt::AlignCenter);
  hint->setSpacing(10);
  hint->addWidget(new Symbol("bubble.left.and.bubble.right", 34, ColorRole::text3), 0,
                  Qt::AlignHCenter);
  auto* choose = new TextLabel("Choose a chat", 16, FontWeight::semibold, ColorRole::text);
  choose->setAlignment(Qt::AlignCenter);
  hint->addWidget(choose);
  auto* explain = new TextLabel(
      "The badge beside each chat says how far agents can see it. Right-click a chat to "
      "change it.",
      13, FontWeight::regular, ColorRole::text3);
  explain->setWordWrap(true);
  explain->setAlignment(Qt::AlignCenter);
  explain->setFixedWidth(340);
  explain->setMinimumHeight(explain->heightForWidth(340));
  hint->addWidget(explain, 0, Qt::AlignHCenter);
  detail_->addWidget(placeholder_);
  conversation_ = new ConversationView(*model_, services_.clock);
  detail_->addWidget(conversation_);
  row->addWidget(detail_, 1);
  pages_->addWidget(split_);

  // The bar.
  title_ = new framewright::TitlebarTitle("Messages");
  auto* badgeBox = new QWidget;
  badgeSlot_ = new QHBoxLayout(badgeBox);
  badgeSlot_->setContentsMargins(0, 0, 0, 0);
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Presses on the empty stretch go to the band beneath instead of stopping at the spacer.
  spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
  QSize band(32, 28);
  reach_ = new SymbolButton("eye", 16, ColorRole::text2, band, "");
  // The chat is looked up at the click, so one button serves whichever chat is selected. popup()
  // returns at once, which is why the menu has to delete itself on closing.
  connect(reach_, &QAbstractButton::clicked, this, [this] {
    auto chat = model_->selectedChat();
    if (!chat) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addReachItems(menu, *model_, *chat);
    menu->popup(reach_->mapToGlobal(QPoint(0, reach_->height())));
  });
  markRead_ = new SymbolButton("checkmark.message", 16, ColorRole::text2, band,
                               "Mark as Read. The senders see blue ticks.");
  connect(markRead_, &QAbstractButton::clicked, this, [this] {
    if (auto chat = model_->selectedChat()) model_->markRead(chat->key);
  });
  handOver_ = new SymbolButton("key", 16, ColorRole::text2, band,
                               "Generate a new ID that lets an agent use only this chat…");
  connect(handOver_, &QAbstractButton::clicked, this, [this] {
    if (auto chat = model_->selectedChat()) services_.handOver({chat->key});
  });
  settings_ = new SymbolButton("gearshape", 16, ColorRole::text2, band, "Settings");
  connect(settings_, &QAbstractButton::clicked, this, [this] { services_.settings(); });
  auto* trailing = new QWidget;
  auto* trailingRow = new QHBoxLayout(trailing);
  trailingRow->setContentsMargins(0, 0, 12, 0);
  trailingRow->setSpacing(8);
  for (QWidget* w : std::initializer_list<QWidget*>{reach_, markRead_, handOver_, settings_})
    trailingRow->addWidget(w);
  // This puts the spacer into the band's layout. The stretch set below finds that layout through
  // the spacer's parent, so it has to come after this call.
  framewright::configure(
      this, content, framewright::TitlebarSize::large,
      framewright::TitlebarBackground::of(framewright::TitlebarBackground::Kind::titlebar), true,
      {title_, badgeBox, spacer, trailing});
  // The band keeps its widgets at the leading edge; the spacer outweighs its
  // trailing stretch so the buttons stand at the trailing edge.
  if (auto* bar = qobject_cast<QBoxLayout*>(spacer->parentWidget()->layout()))
    bar->setStretchFactor(spacer, 1000);
  resize(contentSize);

  // Each callback holds its own share of the flag, so it can still be read after the window is
  // gone. Check it before touching any member through `this`.
  auto alive = alive_;
  // Several changes in one turn give one refresh: the first sets refreshQueued_ and the rest
  // return early. The timer is bound to the window, so a pending refresh is dropped with it.
  model_->listeners.push_back([this, alive] {
    if (!*alive || refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before refresh(), so a change reported while refreshing can queue another one.
      refreshQueued_ = false;
      refresh();
    });
  });
  services_.engineModel.listeners.push_back(
      [this, alive](const std::optional<EngineSnapshot>&, const EngineSnapshot&) {
        if (!*alive) return;
        auto ids = accountIDs(services_.engineModel);
        // A snapshot with the same accounts only redraws. Going from one account to two, say, also
        // reloads the model, before the refresh that shows the result.
        if (ids != accountIDs_) {
          accountIDs_ = ids;
          model_->reload();
        }
        refresh();
      });
  // The starting list, so that a first snapshot with the same accounts causes no reload.
  accountIDs_ = accountIDs(services_.engineModel);
  model_->isKey = [this, alive] { return *alive && isActiveWindow(); };
  // Called outright because drawnDark_ starts as false: in the light appearance refresh() would
  // see no difference and leave the palette unset.
  syncPalette();
  refresh();
}

// The flag falls before the members are destroyed, so a listener called during or after that does
// nothing.
ChatsWindow::~ChatsWindow() {
  *alive_ = false;
}

// A pairing that has reached Linked keeps the linking view up even when accounts exist. Next, no
// snapshot or no accounts also means linking; only then does the model's own flag decide.
bool ChatsWindow::showsLinking() const {
  const auto& snapshot = services_.engineModel.snapshot();
  if (snapshot && snapshot->pairing &&
      std::holds_alternative<EnginePairing::Linked>(snapshot->pairing->value))
    return true;
  if (!snapshot || snapshot->accounts.empty()) return true;
  return model_->linking();
}

// Passing false does not end a linking state set earlier. A window already on screen keeps its
// size and place.
void ChatsWindow::show(bool linking) {
  if (linking) model_->setLinking(true);
  model_->setShown(true);
  setMinimumSize(minimumContent);
  if (!isVisible()) {
    // The remembered frame, unless it is below the minimum.
    QSize size = contentSize;
    std::optional<QPoint> place;
    if (auto saved = services_.defaults.string(frameKey)) {
      std::istringstream in(*saved);
      int x, y, w, h;
      if (in >> x >> y >> w >> h) {
        place = QPoint(x, y);
        // Both sides must reach the minimum: a saved 700 by 600 is dropped for 980 by 680, because
        // 700 is below 720. Text that does not parse as four integers also leaves the default.
        if (w >= minimumContent.width() && h >= minimumContent.height()) size = QSize(w, h);
      }
    }
    resize(size);
    centerOnScreen(*this, size);
  }
  bringToFront(*this);
  model_->reload();
  refresh();
}

// Writes x, y, width and height as in "40 60 980 680"; show() reads them in this order, so change
// both together.
void ChatsWindow::saveFrame() {
  std::ostringstream out;
  out << x() << ' ' << y() << ' ' << width() << ' ' << height();
  services_.defaults.setString(frameKey, out.str());
}

void ChatsWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  model_->setShown(false);
  QWidget::closeEvent(event);
}

bool ChatsWindow::event(QEvent* e) {
  // Activation is a further moment to mark messages read, beside the button. The event still goes
  // on to QWidget.
  if (e->type() == QEvent::WindowActivate) model_->markReadIfShown();
  return QWidget::event(e);
}

void ChatsWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
}

void ChatsWindow::syncPalette() {
  // Recorded first, so the repaint that a palette change brings finds the appearance up to date
  // and does not sync again.
  drawnDark_ = Style::dark();
  followTheme(this);
  // The band draws its separator in the palette's mid colour.
  QPalette p = palette();
  p.setColor(QPalette::Mid, Style::color(ColorRole::line));
  setPalette(p);
}

void ChatsWindow::paintEvent(QPaintEvent*) {
  // The band and Qt's own controls read the palette: follow the appearance.
  if (drawnDark_ != Style::dark()) syncPalette();
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::window));
}

void ChatsWindow::refresh() {
  if (drawnDark_ != Style::dark()) syncPalette();
  bool linking = showsLinking();
  if (linking) {
    bool canLeave = !services_.engineModel.accounts().empty();
    // The view is kept across refreshes, so whatever it shows is not reset. It is remade only when
    // leaving becomes possible or impossible: once a first account appears, canLeave turns true
    // and the new view gets a callback.
    if (!linkingView_ || linkingDone_ != canLeave) {
      if (linkingView_) {
        pages_->removeWidget(linkingView_);
        // Deletion waits for the event loop, so a handler of the old view that is still running
        // can finish.
        linkingView_->deleteLater();
      }
      auto alive = alive_;
      std::function<void()> onDone;
      if (canLeave)
        onDone = [this, alive] {
          if (!*alive) return;
          model_->setLinking(false);
          model_->reload();
        };
      auto factory = services_.linking ? services_.linking : LinkingFactory(simpleLinking);
      linkingView_ = factory(onDone);
      linkingDone_ = canLeave;
      pages_->addWidget(linkingView_);
    }
    pages_->setCurrentWidget(linkingView_);
  } else {
    pages_->setCurrentWidget(split_);
  }
  // The list and the detail pane are brought up to date even while the linking view covers them.
  list_->refresh();
  auto chat = model_->selectedChat();
  if (chat) {
    detail_->setCurrentWidget(conversation_);
    conversation_->refresh();
  } else {
    detail_->setCurrentWidget(placeholder_);
  }
  // A chat can stay selected during linking, so both conditions count; otherwise its name and
  // buttons would stand above the linking view.
  bool withChat = chat && !linking;
  title_->setText(withChat ? qt(chat->name) : linking ? "Link Your Phone" : "Messages");
  // Deleting the badge also takes it out of its layout, so there is at most one. The pointer is
  // cleared because without a chat no new badge follows and badge() must return null.
  delete badge_;
  badge_ = nullptr;
  if (withChat) {
    badge_ = new ReachBadge(chat->reach, chat->rule.has_value());
    badgeSlot_->addWidget(badge_);
  }
  reach_->setVisible(withChat);
  markRead_->setVisible(withChat);
  handOver_->setVisible(withChat);
  if (withChat) {
    reach_->setSymbol(chat->reach == Reach::hidden ? "eye.slash" : "eye");
    reach_->setAccessibleName(
        Style::text("What agents can see: " + std::string(parlorix::title(chat->reach))));
    reach_->setToolTip(Style::plainToolTip(
        "What agents can see of this chat: " + std::string(parlorix::title(chat->reach)) + ". " +
        std::string(explanation(chat->reach))));
    // Needs both conditions: three unread messages with canSend() false still leave the button
    // disabled.
    markRead_->setEnabled(chat->unread > 0 && model_->canSend());
  }
}

}  // namespace parlorix
