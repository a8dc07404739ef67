/*
 * Builds the main window out of a title band and a body that shows either the sidebar with its
 * pages or the linking view. MainWindow and MainSidebar each listen to the model and bring their
 * own part up to date in refresh(), while clicks are passed to the model or the shell. Pages are
 * made on first use and kept, so switching only changes which one is in front. The sidebar holds a
 * reference to the shell that MainWindow owns, which fixes the order of building and of tearing
 * down. The window's frame is read back while it is built and written again as a visible window
 * moves or changes size.
 */
#include "ParlorixUI/widgets/MainWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ParlorixUI/model/MainWords.hpp"
#include "ParlorixUI/widgets/ActivityPage.hpp"
#include "ParlorixUI/widgets/AgentsPage.hpp"
#include "ParlorixUI/widgets/ChatsPage.hpp"
#include "ParlorixUI/widgets/ClickGuard.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

}  // namespace

// One page row of the sidebar.
class NavButton : public QAbstractButton {
 public:
  NavButton(NavRow row, QWidget* parent = nullptr) : QAbstractButton(parent), row_(std::move(row)) {
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qt(row_.title));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  MainModel::Page page() const { return row_.page; }
  // Storing only a changed row spares a repaint on the many refreshes that change nothing. The
  // accessible name is set again because the title is painted, not held as the button's text.
  void setRow(NavRow row) {
    if (row == row_) return;
    row_ = std::move(row);
    setAccessibleName(qt(row_.title));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(rect());
    if (row_.selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(Style::color(ColorRole::selection));
      p.drawRoundedRect(r, 7, 7);
    }
    QColor ink = Style::color(row_.selected ? ColorRole::text : ColorRole::text2);
    // The 18-pixel symbol is centred in the 30-pixel row: (30 - 18) / 2 = 6 from the top.
    p.drawPixmap(QPointF(10, 6), Style::icon(row_.symbol, ink, 18, devicePixelRatioF()));
    p.setFont(Style::font(13, FontWeight::medium));
    p.setPen(ink);
    // The title starts at 38: the left padding of 10, the symbol's 18 and a gap of 10.
    p.drawText(r.adjusted(10 + 18 + 10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
               qt(row_.title));
    p.setFont(Style::font(11, row_.highlighted ? FontWeight::semibold : FontWeight::regular));
    p.setPen(Style::color(row_.highlighted ? ColorRole::waitIcon : ColorRole::text3));
    p.drawText(r.adjusted(10, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter, qt(row_.count));
  }

 private:
  NavRow row_;
};

// Shows one account as a coloured dot with a name, and under them the account and its state. It
// takes no clicks, so refresh() may hand any card any account.
class PhoneCard : public QWidget {
 public:
  explicit PhoneCard(const EngineAccountStatus& account, QWidget* parent = nullptr)
      : QWidget(parent), account_(account) {
    // Padding, name line, gap, state line and padding make 48. paintEvent() places its text by the
    // same numbers, so they must change together.
    setFixedHeight(8 + 16 + 2 + 14 + 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setAccount(const EngineAccountStatus& account) {
    if (account == account_) return;
    account_ = account;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(ColorRole::card));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(QPen(Style::color(ColorRole::line), 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the path moves in by half a pixel to keep the
    // whole line inside the widget; the radius shrinks by the same half.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    ColorRole dot = ColorRole::idle;
    switch (AccountWords::tone(account_)) {
      case AccountWords::Tone::good:
        dot = ColorRole::liveDot;
        break;
      case AccountWords::Tone::busy:
        dot = ColorRole::waitIcon;
        break;
      case AccountWords::Tone::bad:
        dot = ColorRole::danger;
        break;
      case AccountWords::Tone::quiet:
        dot = ColorRole::idle;
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(dot));
    // The 7-pixel dot is centred on the 16-pixel name line: (16 - 7) / 2 = 4.5 below its top.
    p.drawEllipse(QRectF(10, 8 + 4.5, 7, 7));
    // The push name comes first, then the business name, then the account itself, which then
    // appears on both lines.
    std::string name = account_.pushName       ? *account_.pushName
                       : account_.businessName ? *account_.businessName
                                               : account_.account;
    QFont bold = Style::font(12, FontWeight::semibold);
    p.setFont(bold);
    p.setPen(Style::color(ColorRole::text));
    // The text begins after the dot at 23 and ends 10 before the right edge. In the sidebar a card
    // is 210 - 20 = 190 wide, which leaves the name 157 before it is elided.
    QRectF first(10 + 7 + 6, 8, width() - 10 - 7 - 6 - 10, 16);
    p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(bold).elidedText(qt(name), Qt::ElideRight, first.width()));
    QFont small = Style::font(11);
    p.setFont(small);
    p.setPen(Style::color(ColorRole::text3));
    QRectF second(10, 8 + 16 + 2, width() - 20, 14);
    p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(small).elidedText(
                   qt(account_.account + " · " + AccountWords::state(account_)), Qt::ElideRight,
                   second.width()));
  }

 private:
  EngineAccountStatus account_;
};

// ---- Sidebar ----

MainSidebar::MainSidebar(MainShell& shell, QWidget* parent) : QWidget(parent), shell_(shell) {
  setFixedWidth(210);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(2);
  // This layout, phones_ and stopHolder_ start empty; refresh() fills them.
  rows_ = new QVBoxLayout;
  rows_->setSpacing(2);
  column->addLayout(rows_);
  // The stretch takes the spare height, which keeps the phones, the stop button and Settings at
  // the bottom.
  column->addStretch(1);
  phones_ = new QVBoxLayout;
  phones_->setSpacing(6);
  phones_->setContentsMargins(0, 0, 0, 6);
  column->addLayout(phones_);
  stopHolder_ = new QVBoxLayout;
  stopHolder_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(stopHolder_);
  // The button's own title stays empty; two labels in a layout inside it put the words at the left
  // and the shortcut at the right.
  auto* settings = new StyledButton(StyledButton::Kind::row, "");
  settings->setFixedHeight(30);
  auto* label = new QHBoxLayout(settings);
  label->setContentsMargins(10, 0, 10, 0);
  label->addWidget(new TextLabel("Settings…", 13, FontWeight::regular, ColorRole::text2));
  label->addStretch(1);
  label->addWidget(new TextLabel("Ctrl+,", 12, FontWeight::regular, ColorRole::text3));
  connect(settings, &QAbstractButton::clicked, this, [this] {
    shell_.model().act({MainModel::Act::Kind::settings, {}});
  });
  column->addWidget(settings);
  // The guard must exist before the first refresh(): stop_ is still null then, so that call goes
  // past the in-place update and asks held_.
  held_ = new ClickGuard(*this, [this] { refresh(); });
  listener_ = shell_.model().listen([this] { refresh(); });
  refresh();
}

MainSidebar::~MainSidebar() {
  // The listener captures this sidebar, so it has to be gone before the sidebar is.
  shell_.model().unlisten(listener_);
}

void MainSidebar::refresh() {
  auto rows = shell_.sidebar();
  const auto accounts = shell_.model().engineModel().accounts();
  bool paused = shell_.model().engineModel().paused();
  // The same pages and phones are set in place: snapshots come many times a
  // second beside a busy agent, and a row made anew under the pointer
  // loses its click.
  if (stop_ && navs_.size() == rows.size() && phoneCards_.size() == accounts.size()) {
    // Equal counts are not enough. Each button's click handler keeps the page it was made with, so
    // a row for another page set into it would show one page and open a different one.
    bool samePages = true;
    for (std::size_t i = 0; i < rows.size(); ++i)
      samePages &= navs_[i]->page() == rows[i].page;
    if (samePages) {
      for (std::size_t i = 0; i < rows.size(); ++i)
        navs_[i]->setRow(rows[i]);
      // Cards are matched by position alone; setAccount() replaces all that a card shows.
      for (std::size_t i = 0; i < accounts.size(); ++i)
        phoneCards_[i]->setAccount(accounts[i]);
      stop_->setPaused(paused);
      return;
    }
  }
  // From here on buttons are thrown away, which the guard can hold off. Leaving before anything is
  // cleared keeps navs_ and phoneCards_ in step with the widgets on screen.
  if (held_->holds()) return;
  // The layout and its vector are emptied together, as navs_ holds plain pointers to the widgets
  // that clearLayout() disposes of.
  clearLayout(rows_);
  navs_.clear();
  for (const auto& row : rows) {
    auto* button = new NavButton(row);
    // The page is captured by value because `rows` ends with this call while the button lives on.
    connect(button, &QAbstractButton::clicked, this,
            [this, page = row.page] { shell_.model().choose(page); });
    rows_->addWidget(button);
    navs_.push_back(button);
  }
  clearLayout(phones_);
  phoneCards_.clear();
  for (const auto& account : accounts) {
    auto* card = new PhoneCard(account);
    phones_->addWidget(card);
    phoneCards_.push_back(card);
  }
  // The stop button is made once and survives later rebuilds, since its holder is never cleared.
  // Being set also tells the check above that a first build has taken place.
  if (!stop_) {
    stop_ = new StopAllButton(paused, 32);
    connect(stop_, &QAbstractButton::clicked, this, [this] { shell_.stopAllClicked(); });
    stopHolder_->addWidget(stop_);
  }
  stop_->setPaused(paused);
}

void MainSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::chrome));
}

// ---- Window ----

MainWindow::MainWindow(MainModel& model, Timers& timers, Views views, Defaults* frames,
                       QWidget* parent)
    : FramedWindow(parent), model_(model), views_(std::move(views)), frames_(frames) {
  setWindowTitle(Style::text(MainFrame::title));
  setObjectName(Style::text(MainFrame::autosaveName));
  resize(MainFrame::contentSize.width, MainFrame::contentSize.height);
  // Comes after the default resize, so that size stays when nothing usable was saved.
  restoreFrame();
  // The shell is needed by the sidebar built below and by refresh().
  shell_ = std::make_unique<MainShell>(model_, *this, timers);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The title band.
  auto* band = new QWidget;
  band->setFixedHeight(52);
  auto* bar = new QHBoxLayout(band);
  bar->setContentsMargins(20, 0, 12, 0);
  bar->setSpacing(8);
  auto* words = new QVBoxLayout;
  words->setSpacing(0);
  title_ = new TextLabel("", 15, FontWeight::bold, ColorRole::text);
  subtitle_ = new TextLabel("", 11, FontWeight::regular, ColorRole::text3);
  subtitle_->setElide(Qt::ElideRight);
  words->addStretch(1);
  words->addWidget(title_);
  words->addWidget(subtitle_);
  // With a stretch above and below, the title stays centred in the band when the subtitle is
  // hidden.
  words->addStretch(1);
  bar->addLayout(words, 1);
  newID_ = new StyledButton(StyledButton::Kind::primary, "Generate New Agent ID…");
  connect(newID_, &QAbstractButton::clicked, this, [this] {
    model_.act({MainModel::Act::Kind::handOver, {}});
  });
  bar->addWidget(newID_);
  column->addWidget(band);
  column->addWidget(new Divider(Qt::Horizontal));

  auto* bodyHolder = new QWidget;
  // Two stacks are nested: body_ chooses between the pages view and the linking view, and pages_
  // chooses the page inside the former. The sidebar belongs to the pages view, so it disappears
  // while linking is shown.
  body_ = new QStackedLayout(bodyHolder);
  pagesView_ = new QWidget;
  auto* split = new QHBoxLayout(pagesView_);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  split->addWidget(new MainSidebar(*shell_));
  split->addWidget(new Divider(Qt::Vertical));
  auto* pagesHolder = new QWidget;
  pages_ = new QStackedLayout(pagesHolder);
  split->addWidget(pagesHolder, 1);
  body_->addWidget(pagesView_);
  linkingHolder_ = new Surface(ColorRole::window);
  linkingLayout_ = new QVBoxLayout(linkingHolder_);
  linkingLayout_->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(linkingHolder_);
  column->addWidget(bodyHolder, 1);

  // Registered only now because refresh() touches the labels, the button and both stacks.
  listener_ = model_.listen([this] { refresh(); });
  // Looking pages up in made_ rather than through page() means a tick never builds one. The casts
  // hold because page() stores exactly these types under these keys.
  ages_ = shell_->listenAges([this] {
    if (auto it = made_.find(MainModel::Page::chats); it != made_.end())
      static_cast<ChatsPage*>(it->second)->followAges();
    if (auto it = made_.find(MainModel::Page::agents); it != made_.end())
      static_cast<AgentsPage*>(it->second)->followAges();
  });
  refresh();
}

MainWindow::~MainWindow() {
  // Both listeners go first, so neither can reach widgets that are being deleted; the second needs
  // the shell, which is still alive here.
  model_.unlisten(listener_);
  shell_->unlistenAges(ages_);
  // The sidebar and the pages hold the shell; they go before it does.
  for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    delete child;
}

// Gives the page from made_, or builds it and adds it to pages_. A page therefore keeps its state
// while another is shown.
QWidget* MainWindow::page(MainModel::Page which) {
  if (auto it = made_.find(which); it != made_.end()) return it->second;
  QWidget* made = nullptr;
  switch (which) {
    case MainModel::Page::agents:
      made = new AgentsPage(model_);
      break;
    case MainModel::Page::chats:
      made = new ChatsPage(model_);
      break;
    case MainModel::Page::scheduled:
      made = views_.scheduled ? views_.scheduled() : new Surface(ColorRole::window);
      break;
    case MainModel::Page::activity:
      made = new ActivityPage(model_);
      break;
  }
  pages_->addWidget(made);
  made_[which] = made;
  return made;
}

// Sets the title band first, then picks the linking view or the current page.
void MainWindow::refresh() {
  auto bar = shell_->bar();
  title_->setText(qt(bar.title));
  subtitle_->setVisible(bar.subtitle.has_value());
  if (bar.subtitle) subtitle_->setText(qt(*bar.subtitle));
  newID_->setVisible(bar.showsNewID);
  if (shell_->showsLinking()) {
    bool canFinish = shell_->linkingCanFinish();
    // linkingCanFinish_ is empty while linking is not shown, so the first pass differs from either
    // value and builds the view. With false, a second false keeps that view, and a change to true
    // rebuilds it with a `done`. Without this check each notice from the model would replace the
    // view in use.
    if (linkingCanFinish_ != canFinish) {
      linkingCanFinish_ = canFinish;
      clearLayout(linkingLayout_);
      if (views_.linking) {
        std::function<void()> done;
        if (canFinish) done = [this] { shell_->linkingDone(); };
        linkingLayout_->addWidget(views_.linking(done));
      }
    }
    body_->setCurrentWidget(linkingHolder_);
    // Leaving here means that no page is built while linking is shown.
    return;
  }
  // Forgetting the value makes the next linking start with a fresh view; the old one stays in its
  // hidden holder until then.
  linkingCanFinish_.reset();
  pages_->setCurrentWidget(page(model_.page()));
  body_->setCurrentWidget(pagesView_);
}

QSize MainWindow::sizeHint() const {
  return {MainFrame::contentSize.width, MainFrame::contentSize.height};
}

// Ignoring the event stops Qt from closing the window, so the object and its pages remain for the
// next show.
void MainWindow::closeEvent(QCloseEvent* event) {
  shell_->windowWillClose();
  hide();
  event->ignore();
}

namespace {
std::string frameKey() {
  return "frame." + std::string(MainFrame::autosaveName);
}
}  // namespace

void MainWindow::restoreFrame() {
  if (!frames_) return;
  auto saved = frames_->string(frameKey());
  if (!saved) return;
  // "x y width height"; anything else is ignored and the built size stays.
  auto parts = QString::fromStdString(*saved).split(' ');
  // "40 60 1000 700" gives four parts. A doubled space adds an empty part, making five, and the
  // text is ignored.
  if (parts.size() != 4) return;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    // All four numbers are read before any is used, so a bad one leaves the window untouched.
    values[i] = parts[i].toInt(&ok);
    if (!ok) return;
  }
  // Only the size is bounded; a position may be negative, as on a screen left of the main one.
  if (values[2] <= 0 || values[3] <= 0 || values[2] > 100000 || values[3] > 100000) return;
  // move() and resize() can each lead to saveFrame(); the flag keeps a half-restored frame from
  // being written.
  restoring_ = true;
  move(values[0], values[1]);
  resize(values[2], values[3]);
  restoring_ = false;
}

void MainWindow::saveFrame() {
  // Skipping a hidden window matters while it is built: the default resize must not overwrite the
  // saved frame before restoreFrame() reads it.
  if (!frames_ || restoring_ || !QWidget::isVisible()) return;
  // Written in the order restoreFrame() reads. x() and y() pair with move(), width() and height()
  // with resize(), so the numbers go back in as they came out.
  frames_->setString(frameKey(), std::to_string(x()) + " " + std::to_string(y()) + " " +
                                     std::to_string(width()) + " " + std::to_string(height()));
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  saveFrame();
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::window));
}

}  // namespace parlorix
