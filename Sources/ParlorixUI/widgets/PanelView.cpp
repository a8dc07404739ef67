#include "ParlorixUI/widgets/PanelView.hpp"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include "ParlorixUI/model/StatusMenu.hpp"
#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/widgets/ClickGuard.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// The application badge: the filled bubbles on the accent.
class Badge : public QWidget {
 public:
  explicit Badge(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(ColorRole::accent));
    p.drawRoundedRect(QRectF(0, 0, 28, 28), 7, 7);
    p.drawPixmap(6, 6,
                 Style::icon("bubble.left.and.bubble.right.fill", Style::color(ColorRole::onAccent),
                             16, devicePixelRatioF()));
  }
};

// A plain-styled button: text on a filled rounded rectangle.
class FilledButton : public QAbstractButton {
 public:
  FilledButton(const std::string& title, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText(Style::text(title));
    setFont(Style::font(12, FontWeight::semibold));
    setFixedHeight(28);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 24, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(ColorRole::text));
    if (isDown()) p.setOpacity(0.85);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.setPen(Style::color(ColorRole::panel));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Style::color(ColorRole::line));
  }
};

class PanelFill : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Style::color(ColorRole::panel));
  }
};

// A thin scroll bar in the panel's own colours: the handle alone.
class ThinScrollBar : public QScrollBar {
 public:
  ThinScrollBar() : QScrollBar(Qt::Vertical) { setFixedWidth(8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Style::color(ColorRole::panel));
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRect handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    QColor ink = Style::color(ColorRole::idle);
    ink.setAlphaF(isSliderDown() ? 0.8 : 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(handle).adjusted(2, 2, -1, -2), 2.5, 2.5);
  }
};

class SectionScroll : public QScrollArea {
 public:
  int wanted = 40;
  QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), wanted}; }
};

// A row button with a context menu of its own.
class AgentButton : public StyledButton {
 public:
  AgentButton(std::function<void(MenuAction)> perform, std::string id, QWidget* parent = nullptr)
      : StyledButton(Kind::row, "", parent), perform_(std::move(perform)), id_(std::move(id)) {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu menu(this);
    auto perform = perform_;
    auto id = id_;
    menu.addAction(QStringLiteral("Show in Parlorix"),
                   [perform, id] { perform(MenuAction::agent(id)); });
    menu.addAction(QStringLiteral("Close Agent Chat…"),
                   [perform, id] { perform(MenuAction::closeAgent(id)); });
    menu.exec(event->globalPos());
  }

 private:
  std::function<void(MenuAction)> perform_;
  std::string id_;
};

QHBoxLayout* row(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* layout = new QHBoxLayout(owner);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(owner);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

// Children of a row button must let the button take the clicks.
void passClicks(QWidget* button) {
  for (auto* child : button->findChildren<QWidget*>())
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Names a row for the rule that keeps rows still under the pointer.
template <class W>
W* named(W* widget, const std::string& row) {
  widget->setProperty("panelRow", QString::fromStdString(row));
  return widget;
}

QWidget* inset(QWidget* inner, QMargins margins) {
  auto* box = new QWidget;
  auto* layout = column(box, 0, margins);
  layout->addWidget(inner);
  return box;
}

TextLabel* line(const std::string& text, double px, FontWeight weight, ColorRole role) {
  auto* label = new TextLabel(text, px, weight, role);
  label->setElide(Qt::ElideRight);
  return label;
}

}  // namespace

PanelView::PanelView(PanelState& state, std::function<void(MenuAction)> perform, QWidget* parent)
    : QWidget(parent), state_(state), perform_(std::move(perform)) {
  // The new state is drawn once the click is over, and the tray told.
  held_ = new ClickGuard(*this, [this] {
    rebuild();
    rebuiltLater();
  });
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedWidth(static_cast<int>(StatusMenu::panelWidth));
  layout_ = column(this, 0);
  // The footer's shortcuts work while the panel has the focus, as it does
  // whenever it is open; the application's menus are not in its window.
  for (const auto& entry : MenuModel::footer()) {
    auto* key = new QAction(Style::text(entry.title), this);
    key->setShortcut(QKeySequence(Style::text(entry.shortcut)));
    key->setShortcutContext(Qt::WindowShortcut);
    auto action = entry.action;
    connect(key, &QAction::triggered, this, [this, action] { perform_(action); });
    addAction(key);
  }
  rebuild();
}

void PanelView::rebuild() {
  // Snapshots come many times a second beside a busy agent; a row made anew
  // between the press and the release of a click would lose it.
  if (held_->holds()) return;
  PanelPresentation p = state_.presentation();
  std::vector<std::string> rows = p.rows();
  if (!keepsPlace(rows)) {
    pending_ = true;
    return;
  }
  pending_ = false;
  rows_ = std::move(rows);
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  // The control that asked for the rebuild may still be inside its own
  // click: old rows leave the view at once and are deleted later.
  while (auto* item = layout_->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  scroll_ = nullptr;

  layout_->addWidget(named(inset(header(p), {16, 14, 16, 10}), "header"));
  auto* stop = new StopAllButton(p.paused, 34);
  connect(stop, &QAbstractButton::clicked, this, [this] {
    // Decided at the moment of the click.
    perform_(MenuAction::of(state_.model().paused ? MenuAction::Kind::resume
                                                  : MenuAction::Kind::stopAll));
  });
  layout_->addWidget(named(inset(stop, {16, 0, 16, 12}), "stop-all"));
  if (p.prompt) layout_->addWidget(named(inset(prompt(*p.prompt), {16, 0, 16, 12}), "prompt"));
  if (p.update) layout_->addWidget(named(updateLine(*p.update), "update"));
  if (p.scheduled)
    layout_->addWidget(named(inset(scheduledRow(*p.scheduled), {8, 0, 8, 8}), "scheduled"));

  scroll_ = new SectionScroll;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The scrolling area paints the panel's colour itself: a translucent
  // window without a compositor shows nothing behind a transparent child.
  scroll_->setViewport(new PanelFill);
  scroll_->setVerticalScrollBar(new ThinScrollBar);
  QWidget* content = sections(p);
  content->setAutoFillBackground(false);
  scroll_->setWidget(content);
  // Short content takes its own height, long content scrolls within 440
  // px; a panel squeezed by a small screen shrinks this area first.
  const int contentWidth = static_cast<int>(StatusMenu::panelWidth) - 2;
  int natural = content->sizeHint().height();
  if (auto* inner = content->layout(); inner && inner->hasHeightForWidth())
    natural = std::max(natural, inner->totalHeightForWidth(contentWidth));
  natural = std::max(natural, content->minimumSizeHint().height());
  int wanted = std::clamp(natural, 40, 440);
  static_cast<SectionScroll*>(scroll_)->wanted = wanted;
  scroll_->setMinimumHeight(40);
  scroll_->setMaximumHeight(wanted);
  // One pixel in from each side, so the panel's border stays visible.
  layout_->addWidget(inset(scroll_, {1, 0, 1, 0}));

  // A panel that holds its height while the pointer is over it keeps the
  // footer at its bottom: room left over or missing is taken here and in
  // the scrolling area, never from under the footer's rows.
  layout_->addSpacing(10);
  layout_->addStretch(1);
  divider_ = new Divider;
  layout_->addWidget(divider_);
  layout_->addWidget(inset(footer(), {8, 6, 8, 6}));
  // Rows added to a view on screen stay hidden until a later turn shows
  // them, and hidden rows take no room: the tray would size the panel to a
  // strip from the hint taken now, as it does when the recent activity
  // arrives just after the first open.
  if (isVisible())
    for (int i = 0; i < layout_->count(); ++i)
      if (auto* w = layout_->itemAt(i)->widget()) w->show();
  updateGeometry();
  // Inside the panel window the window decides the size; a view on its
  // own takes the height it wants.
  if (isWindow()) resize(width(), sizeHint().height());
  layout_->activate();
  // The same rows in the same places: the person's scrolling stays.
  if (scrolled) {
    content->adjustSize();
    scroll_->verticalScrollBar()->setValue(scrolled);
  }
  update();
}

void PanelView::catchUp() {
  if (!pending_) return;
  rebuild();
  rebuiltLater();
}

void PanelView::leaveEvent(QEvent* event) {
  // Rows that changed below the pointer were shown at once, in a frame
  // that waited: the tray fits it now, with or without a change to show.
  // Once the leave is over, so that the view no longer counts as under
  // the pointer.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (underMouse()) return;
        if (pending_)
          catchUp();
        else
          rebuiltLater();
      },
      Qt::QueuedConnection);
  QWidget::leaveEvent(event);
}

bool PanelView::keepsPlace(const std::vector<std::string>& next) const {
  // Under the pointer by the enter and leave events the view got: the
  // pointer's position alone goes stale once it is over another program's
  // window on some desktops.
  if (next == rows_ || !isVisible() || !underMouse()) return true;
  QPoint at = mapFromGlobal(QCursor::pos());
  if (!rect().contains(at)) return true;
  // The footer keeps to the bottom of a panel that holds its height.
  if (divider_ && at.y() >= divider_->geometry().top() - 10) return true;
  std::string under = rowAt(at);
  auto found = std::find(rows_.begin(), rows_.end(), under);
  if (under.empty() || found == rows_.end()) return false;
  auto through = static_cast<std::size_t>(found - rows_.begin()) + 1;
  return next.size() >= through && std::equal(rows_.begin(), found + 1, next.begin());
}

std::string PanelView::rowAt(QPoint at) const {
  for (QWidget* w = childAt(at); w && w != this; w = w->parentWidget()) {
    QVariant row = w->property("panelRow");
    if (row.isValid()) return row.toString().toStdString();
  }
  return {};
}

int PanelView::scrollHeight() const {
  return scroll_ ? scroll_->sizeHint().height() : 0;
}

QWidget* PanelView::header(const PanelPresentation& p) {
  auto* box = new QWidget;
  auto* layout = row(box, 10);
  layout->addWidget(new Badge);
  auto* words = new QWidget;
  auto* stack = column(words, 1);
  stack->addWidget(new TextLabel("Parlorix", 14, FontWeight::semibold, ColorRole::text));
  auto* summary = line(p.summary, 12, FontWeight::regular, ColorRole::text3);
  summary->setObjectName(QStringLiteral("summary"));
  stack->addWidget(summary);
  layout->addWidget(words, 1);
  auto* pill = new Pill(p.pill);
  pill->setObjectName(QStringLiteral("status-pill"));
  layout->addWidget(pill);
  return box;
}

QWidget* PanelView::prompt(const PanelPresentation::PromptRow& r) {
  auto* card = new Card(10, ColorRole::waitFill, ColorRole::waitBorder);
  card->setObjectName(QStringLiteral("prompt"));
  auto* layout = row(card, 10, {12, 10, 12, 10});
  layout->addWidget(new Symbol("questionmark.circle", 16, ColorRole::waitIcon));
  auto* words = new QWidget;
  auto* stack = column(words, 2);
  stack->addWidget(line(r.title, 13, FontWeight::semibold, ColorRole::text));
  stack->addWidget(line(r.subtitle, 12, FontWeight::regular, ColorRole::waitText));
  layout->addWidget(words, 1);
  layout->addSpacing(4);
  auto* show = new FilledButton("Show");
  connect(show, &QAbstractButton::clicked, this,
          [this] { perform_(MenuAction::of(MenuAction::Kind::showPrompt)); });
  layout->addWidget(show);
  return card;
}

QWidget* PanelView::updateLine(const std::string& text) {
  auto* box = new QWidget;
  auto* layout = row(box, 8, {16, 0, 16, 12});
  layout->addWidget(new Symbol("arrow.down.circle", 14, ColorRole::accent));
  layout->addWidget(new TextLabel(text, 12, FontWeight::regular, ColorRole::text2));
  auto* link = new StyledButton(StyledButton::Kind::link, "Update…");
  connect(link, &QAbstractButton::clicked, this,
          [this] { perform_(MenuAction::of(MenuAction::Kind::update)); });
  layout->addWidget(link);
  layout->addStretch(1);
  return box;
}

QWidget* PanelView::scheduledRow(const std::string& text) {
  auto* button = new StyledButton(StyledButton::Kind::row, "");
  button->setObjectName(QStringLiteral("scheduled"));
  button->setToolTip(Style::text(PanelPresentation::scheduledTip));
  button->setFixedHeight(28);
  auto* layout = row(button, 8, {8, 0, 8, 0});
  layout->addWidget(new Symbol("clock", 14, ColorRole::text2));
  layout->addWidget(new TextLabel(text, 13, FontWeight::regular, ColorRole::text));
  layout->addStretch(1);
  layout->addWidget(new Symbol("chevron.right", 11, ColorRole::text3));
  passClicks(button);
  connect(button, &QAbstractButton::clicked, this,
          [this] { perform_(MenuAction::of(MenuAction::Kind::scheduled)); });
  return button;
}

QWidget* PanelView::sections(const PanelPresentation& p) {
  auto* content = new PanelFill;
  auto* layout = column(content, 14, {15, 0, 15, 0});

  auto* phones = new QWidget;
  auto* phoneStack = column(phones, 6);
  phoneStack->addWidget(named(new SectionLabel("WhatsApp"), "phones"));
  if (p.noPhone) {
    auto* card = new Card(10, ColorRole::sunken, std::nullopt);
    linkRow(card, {12, 12, 12, 12}, PanelPresentation::noPhoneText, ColorRole::text3,
            "Link a Phone…", MenuAction::Kind::link);
    phoneStack->addWidget(named(card, "no-phone"));
  }
  for (std::size_t i = 0; i < p.accounts.size(); ++i) {
    const auto& account = p.accounts[i];
    auto* line = new QWidget;
    auto* lineRow = row(line, 10);
    auto* dot = new Card(4, account.dot, std::nullopt);
    dot->setFixedSize(8, 8);
    lineRow->addWidget(dot);
    auto* words = new QWidget;
    auto* stack = column(words, 1);
    stack->addWidget(parlorix::line(account.name, 13, FontWeight::semibold, ColorRole::text));
    auto* subtitle = parlorix::line(account.subtitle, 12, FontWeight::regular, ColorRole::text3);
    subtitle->setToolTip(Style::plainToolTip(account.toolTip));
    stack->addWidget(subtitle);
    lineRow->addWidget(words, 1);
    phoneStack->addWidget(named(line, "account-" + std::to_string(i)));
  }
  if (p.serviceStopped) {
    auto* line = new QWidget;
    linkRow(line, {}, PanelPresentation::serviceStoppedText, ColorRole::danger, "Start",
            MenuAction::Kind::start);
    phoneStack->addWidget(named(line, "service-stopped"));
  }
  layout->addWidget(phones);

  auto* agents = new QWidget;
  auto* agentStack = column(agents, 4);
  agentStack->addWidget(named(new SectionLabel("Agent chats"), "agents"));
  if (p.noAgents) {
    auto* card = new Card(10, ColorRole::sunken, std::nullopt);
    auto* cardStack = column(card, 0, {12, 12, 12, 12});
    cardStack->addWidget(new Explanation(std::string(PanelPresentation::noAgentsText)));
    agentStack->addWidget(named(card, "no-agents"));
  }
  for (const auto& agent : p.liveAgents)
    agentStack->addWidget(agentRow(agent));
  if (p.idleToggle) {
    auto* toggle = new StyledButton(StyledButton::Kind::row, "");
    toggle->setObjectName(QStringLiteral("idle-toggle"));
    auto* toggleRow = row(toggle, 10, {8, 8, 8, 8});
    auto* chevron = new QWidget;
    chevron->setFixedWidth(14);
    auto* chevronBox = column(chevron, 0);
    chevronBox->addWidget(new Symbol(p.idleToggle->symbol, 11, ColorRole::text3), 0,
                          Qt::AlignCenter);
    toggleRow->addWidget(chevron);
    auto* words = new QWidget;
    auto* stack = column(words, 2);
    auto* title = new QWidget;
    auto* titleRow = row(title, 0);
    titleRow->addWidget(new TextLabel("Idle ", 13, FontWeight::semibold, ColorRole::text));
    titleRow->addWidget(
        new TextLabel(p.idleToggle->count, 13, FontWeight::regular, ColorRole::text3));
    titleRow->addStretch(1);
    stack->addWidget(title);
    if (p.idleToggle->names)
      stack->addWidget(line(*p.idleToggle->names, 12, FontWeight::regular, ColorRole::text3));
    toggleRow->addWidget(words, 1);
    passClicks(toggle);
    connect(toggle, &QAbstractButton::clicked, this,
            [this] { state_.setShowIdle(!state_.showIdle()); });
    agentStack->addWidget(named(toggle, p.idleToggle->row()));
  }
  for (const auto& agent : p.idleAgents)
    agentStack->addWidget(agentRow(agent));
  layout->addWidget(agents);

  if (!p.recent.empty()) {
    auto* recent = new QWidget;
    auto* recentStack = column(recent, 4);
    recentStack->addWidget(named(new SectionLabel("Recent"), "recent"));
    for (std::size_t i = 0; i < p.recent.size(); ++i)
      recentStack->addWidget(named(line(p.recent[i], 12, FontWeight::regular, ColorRole::text2),
                                   "recent-" + std::to_string(i)));
    for (auto* label : recent->findChildren<TextLabel*>())
      if (!dynamic_cast<SectionLabel*>(label)) label->setElide(Qt::ElideMiddle);
    layout->addWidget(recent);
  }
  return content;
}

void PanelView::linkRow(QWidget* owner, QMargins margins, std::string_view text, ColorRole role,
                        const std::string& link, MenuAction::Kind action) {
  auto* layout = row(owner, 8, margins);
  layout->addWidget(new TextLabel(std::string(text), 12, FontWeight::regular, role));
  layout->addStretch(1);
  auto* button = new StyledButton(StyledButton::Kind::link, link);
  connect(button, &QAbstractButton::clicked, this,
          [this, action] { perform_(MenuAction::of(action)); });
  layout->addWidget(button);
}

QWidget* PanelView::agentRow(const PanelPresentation::AgentRow& r) {
  auto* button = new AgentButton(perform_, r.id);
  button->setObjectName(Style::text("agent-" + r.id));
  named(button, r.row());
  auto* layout = row(button, 10, {6, 6, 6, 6});
  layout->addWidget(new Monogram(r.initials, 30, r.live, false));
  auto* words = new QWidget;
  auto* stack = column(words, 2);
  auto* nameRow = new QWidget;
  auto* nameLayout = row(nameRow, 6);
  auto* name = new TextLabel(r.name, 13, FontWeight::semibold, ColorRole::text);
  // A long name ends in "…" rather than at the panel's edge; a short one
  // keeps its width, with the mark beside it.
  name->setElide(Qt::ElideRight);
  name->setMaximumWidth(name->sizeHint().width());
  nameLayout->addWidget(name, 1);
  if (r.allowedMore) nameLayout->addWidget(new AllowedMoreMark);
  nameLayout->addStretch(0);
  stack->addWidget(nameRow);
  stack->addWidget(line(r.activity, 12, FontWeight::regular, r.activityColor));
  if (!r.place.empty()) stack->addWidget(line(r.place, 11, FontWeight::regular, ColorRole::text3));
  layout->addWidget(words, 1);
  passClicks(button);
  auto id = r.id;
  connect(button, &QAbstractButton::clicked, this, [this, id] { perform_(MenuAction::agent(id)); });
  return button;
}

QWidget* PanelView::footer() {
  auto* box = new QWidget;
  auto* stack = column(box, 0);
  for (const auto& entry : MenuModel::footer()) {
    auto* button = new StyledButton(StyledButton::Kind::row, "");
    button->setObjectName(Style::text("footer-" + entry.title));
    button->setFixedHeight(28);
    auto* layout = row(button, 8, {8, 0, 8, 0});
    layout->addWidget(new TextLabel(entry.title, 13, FontWeight::regular, ColorRole::text));
    layout->addStretch(1);
    layout->addWidget(new TextLabel(entry.shortcut, 12, FontWeight::regular, ColorRole::text3));
    passClicks(button);
    auto action = entry.action;
    connect(button, &QAbstractButton::clicked, this, [this, action] { perform_(action); });
    stack->addWidget(button);
  }
  return box;
}

void PanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(Style::color(ColorRole::panel));
  p.drawRoundedRect(r, 12, 12);
  p.setPen(QPen(Style::color(ColorRole::border), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

}  // namespace parlorix
