#include "ParlorixUI/widgets/SettingsWindow.hpp"

#include <QApplication>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/ClickGuard.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/SettingsParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// The bar material behind the tabs.
class TabBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Style::color(ColorRole::chrome));
  }
};

}  // namespace

SettingsWindow::SettingsWindow(Ports ports, Views views, QWidget* parent)
    : FramedWindow(parent), ports_(std::move(ports)), views_(std::move(views)) {
  resize(SettingsFrame::contentSize.width, SettingsFrame::contentSize.height);
  held_ = new ClickGuard(*this, [this] { scheduleRefresh(); });
  refresh_.setSingleShot(true);
  refresh_.setInterval(0);
  connect(&refresh_, &QTimer::timeout, this, &SettingsWindow::refreshNow);
  model_ = std::make_unique<SettingsModel>(
      SettingsModel::Ports{ports_.engineModel, ports_.engine, *this, ports_.alerts, ports_.defaults,
                           ports_.updates, ports_.showAgent});

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new TabBar;
  tabs_ = new QHBoxLayout(bar);
  tabs_->setContentsMargins(8, 7, 8, 7);
  tabs_->setSpacing(2);
  column->addWidget(bar);
  column->addWidget(SettingsLayout::divider());
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Pages wrap to the window's width; none scrolls sideways.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);

  std::weak_ptr<bool> alive = alive_;
  model_->state().listeners.push_back([this, alive] {
    if (!alive.expired()) scheduleRefresh();
  });
  ports_.engineModel.listeners.push_back(
      [this, alive](const std::optional<EngineSnapshot>&, const EngineSnapshot&) {
        if (!alive.expired()) scheduleRefresh();
      });
  if (ports_.wake)
    ports_.wake->setOnChange([this, alive] {
      if (!alive.expired()) scheduleRefresh();
    });
  refreshNow();
}

SettingsWindow::~SettingsWindow() {
  *alive_ = false;
}

void SettingsWindow::scheduleRefresh() {
  // Later, so the control that asked for the change is not taken away while
  // it still handles its click; changes in one turn draw once.
  if (!refresh_.isActive()) refresh_.start();
}

void SettingsWindow::refreshNow() {
  refresh_.stop();
  setWindowTitle(Style::text(model_->title()));
  // The tabs are made once and only follow the page: a tab rebuilt between
  // the press and the release of a click (snapshots arrive many times a
  // second beside a busy agent) would lose the click.
  if (tabs_->count() == 0) {
    tabs_->addStretch(1);
    for (SettingsPage page : SettingsPages::allCases) {
      auto* tab = new SettingsTabButton(SettingsPages::title(page),
                                        std::string(SettingsPages::icon(page)), false);
      QPointer<SettingsWindow> self(this);
      connect(tab, &QAbstractButton::clicked, this, [self, page] {
        if (self) self->model_->choose(page);
      });
      tabs_->addWidget(tab);
      tab_[page] = tab;
    }
    tabs_->addStretch(1);
    // Never so narrow that a tab's title is cut.
    setMinimumWidth(std::max(minimumWidth(), tabs_->parentWidget()->sizeHint().width()));
  }
  for (auto [page, tab] : tab_)
    tab->setSelected(page == model_->state().page());
  // The page's content is made anew, but not under a held mouse button:
  // the control being clicked would go before its release.
  if (shownPage_ == model_->state().page() && held_->holds()) return;

  int scrolled = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  bool samePage = shownPage_ == model_->state().page();
  // A choice made by keyboard remakes the page: the focus stays on it.
  QString focused = samePage ? focusedName(*scroll_) : QString();
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(28, 20, 28, 20);
  stack->setSpacing(16);
  stack->addWidget(page());
  stack->addStretch(1);
  delete scroll_->takeWidget();
  scroll_->setWidget(content);
  // The scroll area fills what it holds with the palette; the window's own
  // colour shows through instead.
  content->setAutoFillBackground(false);
  shownPage_ = model_->state().page();
  if (samePage) scroll_->verticalScrollBar()->setValue(scrolled);
  refocus(*content, focused);
  // Advanced: showing the page asks the wake control again.
  if (!samePage && shownPage_ == SettingsPage::advanced && ports_.wake && isVisible())
    ports_.wake->refreshStatus();
}

QWidget* SettingsWindow::page() {
  switch (model_->state().page()) {
    case SettingsPage::appearance:
      return SettingsPaneViews::appearance(*model_, ports_.presence,
                                           ports_.storeAndApplyAppearance);
    case SettingsPage::integrations:
      return views_.integrations ? views_.integrations() : new QWidget;
    case SettingsPage::phones:
      return SettingsPaneViews::phones(*model_, views_.linking);
    case SettingsPage::privacy:
      return SettingsPaneViews::privacy(*model_);
    case SettingsPage::actions:
      return SettingsPaneViews::actions(*model_);
    case SettingsPage::transcription:
      return SettingsPaneViews::transcription(*model_);
    case SettingsPage::updates:
      return SettingsPaneViews::updates(*model_);
    case SettingsPage::advanced:
      return SettingsPaneViews::advanced(*model_, ports_.wake);
  }
  return new QWidget;
}

QSize SettingsWindow::sizeHint() const {
  return {SettingsFrame::contentSize.width, SettingsFrame::contentSize.height};
}

void SettingsWindow::bringForward() {
  bool wasHidden = !QWidget::isVisible();
  FramedWindow::bringForward();
  if (wasHidden && model_->state().page() == SettingsPage::advanced && ports_.wake)
    ports_.wake->refreshStatus();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  hide();
  event->ignore();
}

void SettingsWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::window));
}

}  // namespace parlorix
