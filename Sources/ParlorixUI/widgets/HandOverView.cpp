/*
 * Shows the form that makes a new agent ID, and the window that holds it. The form's values live
 * in a shared state object: edits write to it, and its changed callback runs refresh, which copies
 * the state back into the widgets. The chat list is rebuilt apart from the rest, since a search
 * alters just that part. Writing back is guarded by comparisons and signal blockers, so that
 * showing the state is not mistaken for an edit by the person.
 */
#include "ParlorixUI/widgets/HandOverView.hpp"

#include "ParlorixUI/widgets/FramedWindow.hpp"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

HandOverView::HandOverView(HandOverState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setFont(Style::font(13));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  auto* intro = new TextLabel(
      "Makes a new ID and copies it, to paste into the agent chat that should use Parlorix. That "
      "chat sees what your Privacy settings allow, asks you as your Actions settings say, and "
      "shows in the menu bar under the name you give it here.",
      13, FontWeight::regular, ColorRole::text2);
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* what = new QVBoxLayout;
  what->setSpacing(4);
  what->addWidget(new TextLabel("What it is for", 13, FontWeight::semibold, ColorRole::text));
  purpose_ = new BoxField("Plan the family trip");
  // textEdited fires for typing and not for setText, so refresh can fill the field without writing
  // back to the state.
  connect(purpose_->field(), &QLineEdit::textEdited, this,
          [this](const QString& text) { state_.purpose = text.toStdString(); });
  what->addWidget(purpose_);
  column->addLayout(what);

  limit_ = new QCheckBox(QStringLiteral("Only these chats"));
  connect(limit_, &QCheckBox::toggled, this, [this](bool on) {
    // Returns when the state already agrees. Otherwise refresh runs, because the choice decides
    // which parts are visible.
    if (state_.limited == on) return;
    state_.limited = on;
    refresh();
  });
  column->addWidget(limit_);

  limitedPart_ = new QWidget;
  auto* limitedColumn = new QVBoxLayout(limitedPart_);
  limitedColumn->setContentsMargins(0, 0, 0, 0);
  limitedColumn->setSpacing(14);
  limitedColumn->addWidget(new Explanation(
      "It can read the chats you tick, unless you hid them or set them to Listed. Every other "
      "chat is hidden from it."));
  search_ = new BoxField("Search chats");
  connect(search_->field(), &QLineEdit::textEdited, this, [this](const QString& text) {
    // Only the rows depend on the search, so the list is rebuilt without a full refresh.
    state_.search = text.toStdString();
    rebuildList();
  });
  limitedColumn->addWidget(search_);
  auto* frame = new Card(6, ColorRole::card, ColorRole::border);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(160);
  scroll->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(10, 6, 10, 6);
  listLayout_->setSpacing(4);
  scroll->setWidget(list_);
  frameLayout->addWidget(scroll);
  limitedColumn->addWidget(frame, 1);
  column->addWidget(limitedPart_, 1);
  // Stands in for the chat list when it is hidden. One of the two is visible at a time, with the
  // same stretch, so the footer stays at the bottom.
  filler_ = new QWidget;
  filler_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  column->addWidget(filler_, 1);

  messages_ = new QWidget;
  messagesLayout_ = new QVBoxLayout(messages_);
  messagesLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(messages_);

  auto* footer = new QHBoxLayout;
  summary_ = new TextLabel("", 12, FontWeight::regular, ColorRole::text3);
  footer->addWidget(summary_);
  footer->addStretch(1);
  copy_ = new StyledButton(StyledButton::Kind::primary, "Generate and Copy ID");
  connect(copy_, &QAbstractButton::clicked, this, [this] { state_.copy(); });
  footer->addWidget(copy_);
  column->addLayout(footer);

  // Set once the widgets exist, because refresh uses them. The call after it shows the starting
  // state.
  state_.changed = [this] { refresh(); };
  refresh();
}

HandOverView::~HandOverView() {
  state_.changed = [] {};
}

void HandOverView::paintEvent(QPaintEvent*) {
  // The check boxes and the list take their colours from the palette, which
  // follows the appearance from here.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Style::color(ColorRole::text));
  palette.setColor(QPalette::Text, Style::color(ColorRole::text));
  palette.setColor(QPalette::Window, Style::color(ColorRole::card));
  palette.setColor(QPalette::Base, Style::color(ColorRole::sunken));
  // Setting a palette asks for another paint, so without this comparison each paint would lead to
  // the next.
  if (palette != this->palette()) setPalette(palette);
  QPainter(this).fillRect(rect(), Style::color(ColorRole::window));
}

void HandOverView::keyPressEvent(QKeyEvent* event) {
  // Return gets here when the focused child leaves it unused. While copying is not possible, the
  // key goes on to the base class.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state_.canCopy()) {
    state_.copy();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HandOverView::refresh() {
  // Written only when different: setText moves the cursor to the end, which would disturb someone
  // typing in the middle.
  if (purpose_->field()->text().toStdString() != state_.purpose)
    purpose_->field()->setText(Style::text(state_.purpose));
  if (search_->field()->text().toStdString() != state_.search)
    search_->field()->setText(Style::text(state_.search));
  if (limit_->isChecked() != state_.limited) {
    QSignalBlocker quiet(limit_);
    limit_->setChecked(state_.limited);
  }
  limitedPart_->setVisible(state_.limited);
  filler_->setVisible(!state_.limited);
  rebuildList();

  // takeAt hands over the layout item but not its widget's deletion, so both are deleted here.
  // Deleting at once also means that messages() finds just the current labels.
  while (auto* item = messagesLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (state_.copied()) {
    auto* done =
        new TextLabel("✓ " + *state_.copied(), 13, FontWeight::regular, ColorRole::liveText);
    done->setWordWrap(true);
    messagesLayout_->addWidget(done);
  }
  if (state_.problem()) {
    auto* failed = new TextLabel(*state_.problem(), 13, FontWeight::regular, ColorRole::danger);
    failed->setWordWrap(true);
    messagesLayout_->addWidget(failed);
  }
  summary_->setText(Style::text(state_.summary()));
  copy_->setEnabled(state_.canCopy());
}

// Compares the filtered chats with the rows on show, order included, and either updates the ticks
// or builds the rows anew. toggles_ and shownKeys_ run in parallel: toggles_[i] is the box for
// shownKeys_[i].
void HandOverView::rebuildList() {
  auto shown = state_.filtered();
  std::vector<ChatKey> keys;
  for (const auto& chat : shown)
    keys.push_back(chat.key);
  // The same rows: only their ticks follow (a row's own toggle may be what
  // changed the state, so it must not be deleted under its signal).
  if (keys == shownKeys_) {
    for (std::size_t i = 0; i < toggles_.size(); ++i) {
      // Without the blocker, setting a tick from the state would call toggle on that state again.
      QSignalBlocker quiet(toggles_[i]);
      toggles_[i]->setChecked(state_.chosen.count(keys[i]) > 0);
    }
    return;
  }
  while (auto* item = listLayout_->takeAt(0)) {
    // The stretch at the end has no widget, so only its item is deleted.
    if (auto* widget = item->widget()) {
      // A row leaving the layout is still a child of the list, so it is hidden now, before the
      // delayed deletion, or it would show among the new rows.
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  toggles_.clear();
  for (const auto& chat : shown) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* toggle = new QCheckBox(Style::text(chat.name));
    toggle->setObjectName(QStringLiteral("row"));
    // The tick comes from the state and not from the old box. If a search narrows A, B, C to A, C
    // and is then cleared, B's new row is ticked if its key is still in chosen.
    toggle->setChecked(state_.chosen.count(chat.key) > 0);
    // Copied for the handler, which runs long after the local list of chats is gone.
    ChatKey key = chat.key;
    connect(toggle, &QCheckBox::toggled, this, [this, key](bool on) { state_.toggle(key, on); });
    line->addWidget(toggle, 1);
    line->addWidget(new ReachBadge(chat.reach, chat.rule.has_value()));
    listLayout_->addWidget(row);
    toggles_.push_back(toggle);
  }
  listLayout_->addStretch(1);
  // Recorded last, once the rows match the keys, for the next comparison.
  shownKeys_ = std::move(keys);
}

QList<QCheckBox*> HandOverView::rows() const {
  return QList<QCheckBox*>(toggles_.begin(), toggles_.end());
}

QString HandOverView::summaryText() const {
  return summary_->text();
}

QStringList HandOverView::messages() const {
  QStringList all;
  // The success text comes before the problem when both are present, as refresh adds them in that
  // order.
  for (auto* label : messages_->findChildren<TextLabel*>())
    all << label->text();
  return all;
}

}  // namespace parlorix

namespace parlorix {

HandOverWindow::HandOverWindow(HandOverPort& engine, Clipboard& clipboard)
    : QWidget(nullptr, Qt::Window), state_(engine, clipboard) {
  useWindowRole(*this);
  setWindowTitle(QStringLiteral("Generate New Agent ID"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view keeps a reference to the window's state, so both work on the same values.
  view_ = new HandOverView(state_);
  layout->addWidget(view_);
  resize(520, 560);
}

void HandOverWindow::show(const std::vector<ChatKey>& limitedTo,
                          const std::vector<std::string>& accounts) {
  // The state takes the new chats and accounts first, so the window comes forward with them in
  // place.
  state_.show(limitedTo, accounts);
  setMinimumSize(460, 420);
  if (width() < 460 || height() < 420) resize(520, 560);
  // Only a hidden window is centred; one already open stays where the person put it. At 520 by
  // 560, rect().center() is 259, 279, which is taken from the screen's centre to get the top left
  // corner.
  if (!isVisible()) {
    if (auto* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
  }
  bringToFront(*this);
}

}  // namespace parlorix
