/*
 * Draws the chat column and keeps it in step with the chats model. ChatList::refresh is the one
 * entry point for model changes: it updates the controls above the list, lets ChatRows rebuild its
 * rows, then restores the selection, which needs the new row numbers. User input goes the other
 * way, from widget signals into the model. The applying_ flag separates the two directions, so
 * changes made by refresh are not sent back as if the user had made them. The delegate and the
 * list both read the typed rows directly through ChatRows::row.
 */
#include "ParlorixUI/widgets/ChatList.hpp"

#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QToolTip>
#include <QVBoxLayout>

#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/TimeWords.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Conversation.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

// Row tooltip used by helpEvent when the row's personHidden flag is set.
constexpr std::string_view hiddenPersonTip =
    "You hid this person from agents, so agents can't see this chat.";

}  // namespace

// ---- Rows ----

ChatRows::ChatRows(ChatsModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

// Builds the new rows aside and compares them with the held ones, then takes the smallest update
// that fits: nothing, a repaint of single rows, or a full reset. A reset makes the view lose its
// current row and selection, which ChatList::refresh puts back afterwards.
void ChatRows::refresh() {
  auto visible = model_.visibleChats();
  std::vector<Row> rows;
  auto add = [&](const PersonChat& chat) {
    rows.push_back({chat, model_.personRule(chat) == PersonReach::hidden,
                    model_.scheduledChats().count(chat.key) > 0});
  };
  for (const auto& chat : visible.active)
    add(chat);
  // A Row without a chat is the header. With 2 active and 3 archived chats there are 6 rows and
  // the header is row 2; with no archived chats there is no header.
  if (!visible.archived.empty()) rows.push_back({});
  for (const auto& chat : visible.archived)
    add(chat);
  if (rows == rows_) return;
  // Same rows in the same places: only repaint what changed.
  bool sameKeys =
      rows.size() == rows_.size() &&
      std::equal(rows.begin(), rows.end(), rows_.begin(), [](auto& a, auto& b) {
        // Two headers match because neither has a chat. The keys are compared only when both sides
        // have one, so an empty optional is never dereferenced.
        return a.chat.has_value() == b.chat.has_value() && (!a.chat || a.chat->key == b.chat->key);
      });
  if (sameKeys) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!(rows[i] == rows_[i])) {
        // The row must be stored before dataChanged goes out, because the view reads it back while
        // repainting.
        rows_[i] = rows[i];
        auto at = index(static_cast<int>(i));
        emit dataChanged(at, at);
      }
    return;
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int ChatRows::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ChatRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& r = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return r.chat ? qt(r.chat->name) : QStringLiteral("Archived");
    case headerRole:
      return !r.chat;
    case personHiddenRole:
      return r.personHidden;
    case scheduledRole:
      return r.scheduled;
    case Qt::AccessibleTextRole:
      return r.chat ? qt(r.chat->name) : QStringLiteral("Archived");
    default:
      return {};
  }
}

Qt::ItemFlags ChatRows::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The header stays enabled but can't be selected. It may still become the current row, so the
  // list's currentChanged handler also checks for a chat.
  if (!row(index.row()).chat) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Scans the rows in order and returns -1 when the chat has no row, for instance when the search or
// the unread filter leaves it out. Callers must test for that before using the result as a row.
int ChatRows::rowOf(const ChatKey& key) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].chat && rows_[i].chat->key == key) return static_cast<int>(i);
  return -1;
}

// ---- Delegate ----

ChatRowDelegate::ChatRowDelegate(ChatRows& rows, std::function<Date()> clock, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows), clock_(std::move(clock)) {}

// The two heights, 52 for a chat and 30 for the header, are why the view can't use uniform item
// sizes.
QSize ChatRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto& row = rows_.row(index.row());
  return {option.rect.width(), row.chat ? 52 : 30};
}

// Works from both edges inwards: the avatar and name start at the left, while the time and the
// marks are placed from the right, and the name and preview are elided to what remains. Every
// return path must restore the painter, since the view uses it for the next rows too.
void ChatRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const auto& row = rows_.row(index.row());
  QRect r = option.rect.adjusted(8, 0, -8, 0);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (!row.chat) {
    p->setFont(Style::font(11, FontWeight::semibold));
    p->setPen(Style::color(ColorRole::text3));
    p->drawText(r.adjusted(6, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("Archived"));
    p->restore();
    return;
  }
  const auto& chat = *row.chat;
  if (option.state & QStyle::State_Selected) {
    p->setPen(Qt::NoPen);
    p->setBrush(Style::color(ColorRole::selection));
    // The 1 pixel trim at top and bottom leaves a 2 pixel gap between the highlights of
    // neighbouring rows.
    p->drawRoundedRect(QRectF(r).adjusted(0, 1, 0, -1), 7, 7);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor lit = Style::color(ColorRole::text);
    lit.setAlphaF(0.05);
    p->setPen(Qt::NoPen);
    p->setBrush(lit);
    p->drawRoundedRect(QRectF(r).adjusted(0, 1, 0, -1), 7, 7);
  }
  int x = r.left() + 6;
  // Centres the 36 pixel circle in the row: at a height of 52 it starts (52 - 36) / 2 = 8 pixels
  // down.
  QRectF avatar(x, r.top() + (r.height() - 36) / 2.0, 36, 36);
  p->setPen(Qt::NoPen);
  p->setBrush(Style::color(ColorRole::chip));
  p->drawEllipse(avatar);
  if (chat.isGroup) {
    auto icon = Style::icon("person.3.fill", Style::color(ColorRole::text2), 16,
                            p->device()->devicePixelRatioF());
    p->drawPixmap(QPointF(avatar.center().x() - 8, avatar.center().y() - 8), icon);
  } else {
    p->setFont(Style::font(36 * 0.36, FontWeight::bold));
    p->setPen(Style::color(ColorRole::text2));
    p->drawText(avatar, Qt::AlignCenter, qt(initials(chat.name)));
  }
  int left = x + 36 + 10;
  int right = r.right() - 6;
  int top = r.top() + 8;
  // Name line.
  QString time;
  if (chat.lastMessageAt) time = qt(shortTime(*chat.lastMessageAt, clock_()));
  QFont timeFont = Style::font(11);
  // Without a time the width is 0, so the name takes that room as well.
  int timeWidth = time.isEmpty() ? 0 : QFontMetrics(timeFont).horizontalAdvance(time);
  QFont nameFont = Style::font(13, chat.unread > 0 ? FontWeight::bold : FontWeight::semibold);
  p->setFont(nameFont);
  p->setPen(Style::color(ColorRole::text));
  QRect nameRect(left, top, right - left - timeWidth - 4, 18);
  p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(nameFont).elidedText(qt(chat.name), Qt::ElideRight, nameRect.width()));
  if (!time.isEmpty()) {
    p->setFont(timeFont);
    p->setPen(Style::color(chat.unread > 0 ? ColorRole::accent : ColorRole::text3));
    p->drawText(QRect(right - timeWidth, top, timeWidth, 18), Qt::AlignRight | Qt::AlignVCenter,
                time);
  }
  // Preview line, with its marks at the trailing edge.
  int line = top + 21;
  // The right edge still free on the preview line. Each mark draws to its left and lowers it.
  // Starting at 300, an 18 wide count leaves 276, a 60 wide badge leaves 210 and the clock leaves
  // 192, so the preview ends at 188.
  int end = right;
  if (chat.unread > 0) {
    QFont countFont = Style::font(10, FontWeight::bold);
    QString count = QString::number(chat.unread);
    // The minimum equals the capsule's height of 18, so a narrow count becomes a circle with the
    // corner radius of 9, and longer ones widen it.
    int w = std::max(18, QFontMetrics(countFont).horizontalAdvance(count) + 12);
    QRectF capsule(end - w, line, w, 18);
    p->setPen(Qt::NoPen);
    p->setBrush(Style::color(ColorRole::accent));
    p->drawRoundedRect(capsule, 9, 9);
    p->setFont(countFont);
    p->setPen(Style::color(ColorRole::onAccent));
    p->drawText(capsule, Qt::AlignCenter, count);
    end -= w + 6;
  }
  // The second argument is true when the chat has its own rule or when its person is hidden.
  auto badge = Looks::reachBadge(chat.reach, chat.rule.has_value() || row.personHidden);
  QFont badgeFont = Style::font(10, FontWeight::semibold);
  // Left padding, icon, gap, title and right padding. The title is drawn at 6 + 10 + 3 = 19 from
  // the pill's left edge, so a change to the first three must be repeated there.
  int bw = 6 + 10 + 3 + QFontMetrics(badgeFont).horizontalAdvance(qt(badge.title)) + 6;
  QRectF pill(end - bw, line + 1, bw, 16);
  p->setPen(Qt::NoPen);
  p->setBrush(Style::color(badge.fill));
  p->drawRoundedRect(pill, 8, 8);
  if (badge.outlined) {
    p->setPen(QPen(Style::color(ColorRole::border), 1));
    p->setBrush(Qt::NoBrush);
    // The half pixel inset centres the 1 pixel pen inside the pill's edge instead of straddling
    // it; the radius shrinks to match.
    p->drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  }
  QColor ink = Style::color(badge.text);
  p->drawPixmap(QPointF(pill.left() + 6, pill.top() + 3),
                Style::icon(badge.symbol, ink, 10, p->device()->devicePixelRatioF()));
  p->setFont(badgeFont);
  p->setPen(ink);
  p->drawText(pill.adjusted(19, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, qt(badge.title));
  end -= bw + 6;
  if (row.scheduled) {
    p->drawPixmap(QPointF(end - 12, line + 3), Style::icon("clock", Style::color(ColorRole::text3),
                                                           12, p->device()->devicePixelRatioF()));
    end -= 18;
  }
  QFont previewFont = Style::font(12);
  p->setFont(previewFont);
  p->setPen(Style::color(ColorRole::text3));
  // In a narrow column the marks may leave no room, and the clamp keeps the width from going
  // negative.
  QRect previewRect(left, line, std::max(0, end - left - 4), 18);
  // simplified() turns line breaks and runs of spaces into single spaces, so a message of several
  // lines fits on this one.
  QString preview = chat.preview ? qt(*chat.preview).simplified() : QStringLiteral(" ");
  p->drawText(previewRect, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(previewFont).elidedText(preview, Qt::ElideRight, previewRect.width()));
  p->restore();
}

// Picks one tip per chat row. In the rightmost 120 pixels of a scheduled row the waiting message
// tip replaces the hidden person one; elsewhere the hidden person tip stands.
bool ChatRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto& row = rows_.row(index.row());
  if (!row.chat) return false;
  std::string tip;
  if (row.personHidden) tip = std::string(hiddenPersonTip);
  if (row.scheduled && event->pos().x() > option.rect.right() - 120)
    tip = "A message is waiting to be sent to this chat";
  if (tip.empty()) {
    // Removes a tip still showing from another row. Returning true marks the event as handled even
    // though there is nothing to show.
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), Style::plainToolTip(tip), view);
  return true;
}

// ---- The list ----

ChatList::ChatList(ChatsModel& model, std::function<void(std::vector<ChatKey>)> handOver,
                   std::function<Date()> clock, QWidget* parent)
    : QWidget(parent), model_(model), handOver_(std::move(handOver)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QVBoxLayout;
  header->setContentsMargins(10, 10, 10, 10);
  header->setSpacing(8);
  picker_ = new QComboBox;
  picker_->setAccessibleName("Account");
  // activated comes only from a user's choice, not from setCurrentIndex in refresh.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (applying_) return;
    model_.pickAccount(picker_->itemData(index).toString().toStdString());
  });
  header->addWidget(picker_);
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(6);
  search_ = new BoxField("Search chats");
  // textEdited, unlike textChanged, stays silent when refresh calls setText, so this handler needs
  // no applying_ check.
  connect(search_->field(), &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setSearch(text.toStdString()); });
  searchRow->addWidget(search_, 1);
  unread_ = new SymbolButton("line.3.horizontal.decrease.circle", 16, ColorRole::text2, {28, 28},
                             "Only chats with unread messages");
  unread_->setCheckable(true);
  // toggled also fires when refresh calls setChecked, so the flag check is what stops the model's
  // own value from being sent back to it.
  connect(unread_, &QAbstractButton::toggled, this, [this](bool on) {
    if (!applying_) model_.setUnreadOnly(on);
  });
  searchRow->addWidget(unread_);
  header->addLayout(searchRow);
  noticeCard_ = new Card(7, ColorRole::waitFill, ColorRole::waitBorder);
  auto* noticeRow = new QVBoxLayout(noticeCard_);
  noticeRow->setContentsMargins(8, 8, 8, 8);
  notice_ = new TextLabel(
      "This number is signed out. Its messages stay readable; link it again in Settings → "
      "Phones to send.",
      12, FontWeight::regular, ColorRole::waitText);
  notice_->setWordWrap(true);
  noticeRow->addWidget(notice_);
  header->addWidget(noticeCard_);
  progressBox_ = new QWidget;
  auto* progressColumn = new QVBoxLayout(progressBox_);
  progressColumn->setContentsMargins(0, 0, 0, 0);
  progressColumn->setSpacing(3);
  progressText_ = new TextLabel("", 11, FontWeight::regular, ColorRole::text3);
  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  progressColumn->addWidget(progressText_);
  progressColumn->addWidget(progress_);
  header->addWidget(progressBox_);
  problem_ = new TextLabel("", 12, FontWeight::regular, ColorRole::danger);
  problem_->setWordWrap(true);
  header->addWidget(problem_);
  column->addLayout(header);
  auto* line = new Card(0, ColorRole::line, std::nullopt);
  line->setFixedHeight(1);
  column->addWidget(line);

  rows_ = new ChatRows(model_, this);
  view_ = new QListView;
  view_->setAccessibleName(QStringLiteral("Chats"));
  view_->setModel(rows_);
  // A view doesn't take ownership of its delegate, so the delegate is given the view as parent. It
  // keeps a reference to the rows, which must therefore exist first.
  view_->setItemDelegate(new ChatRowDelegate(*rows_, std::move(clock), view_));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setMouseTracking(true);
  view_->setUniformItemSizes(false);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->setAutoFillBackground(false);
  view_->viewport()->setAutoFillBackground(false);
  view_->setStyleSheet("QListView { background: transparent; }");
  // Must come after setModel, which installs a new selection model; a connection made earlier
  // would listen to the old one. The applying_ check lets refresh move the current row without
  // selecting the chat again in the model.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (applying_) return;
            if (!current.isValid() || current.row() >= rows_->rowCount()) return;
            if (const auto& chat = rows_->row(current.row()).chat) model_.select(chat->key);
          });
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    auto index = view_->indexAt(at);
    if (!index.isValid()) return;
    const auto& chat = rows_->row(index.row()).chat;
    if (!chat) return;
    auto* menu = makeMenu(*chat, this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(at));
  });
  column->addWidget(view_, 1);
  empty_ = new TextLabel("", 12, FontWeight::regular, ColorRole::text3);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setContentsMargins(20, 20, 20, 20);
  // Has the same stretch as the view. refresh shows exactly one of the two, and that one fills the
  // rest of the column.
  column->addWidget(empty_, 1);
  // Comes last because it touches every widget created above.
  refresh();
}

// The list and its viewport are transparent, so this fill is also the background behind the rows.
void ChatList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::chrome));
}

QMenu* ChatList::makeMenu(const PersonChat& chat, QWidget* parent) {
  auto* menu = new QMenu(parent);
  addReachItems(menu, model_, chat);
  menu->addSeparator();
  // The actions keep a copy of the key, because chat may refer to a row that a refresh replaces
  // while the menu is open. With the menu as their context, the connections end when it is
  // deleted.
  ChatKey key = chat.key;
  auto* read = menu->addAction("Mark as Read", menu, [this, key] { model_.markRead(key); });
  // Needs both something unread and an account that can send.
  read->setEnabled(chat.unread > 0 && model_.canSend());
  menu->addAction("Generate New Agent ID for Only This Chat…", menu,
                  [this, key] { handOver_({key}); });
  return menu;
}

// Copies the model's whole state into the widgets and can be called repeatedly, since parts that
// already match are mostly left alone. applying_ stays set to the last line, so an early return
// added here would leave the picker, the filter and row selection ignoring the user.
void ChatList::refresh() {
  applying_ = true;
  auto accounts = model_.engineModel().accounts();
  picker_->setVisible(accounts.size() >= 2);
  std::vector<std::pair<QString, QString>> entries;
  // The label takes the push name, else the business name, else the account, and then always adds
  // the account: with neither name, account "A" reads "A · A".
  for (const auto& status : accounts)
    entries.emplace_back(qt(status.pushName.value_or(status.businessName.value_or(status.account)) +
                            " · " + status.account),
                         qt(status.account));
  // Rebuilds the picker only when a count, label or id differs. The count is compared first, which
  // also keeps entries[i] within range in the loop.
  bool same = static_cast<int>(entries.size()) == picker_->count();
  for (int i = 0; same && i < picker_->count(); ++i)
    same = picker_->itemText(i) == entries[i].first && picker_->itemData(i) == entries[i].second;
  if (!same) {
    picker_->clear();
    for (auto& [text, id] : entries)
      picker_->addItem(text, id);
  }
  // findData returns -1 for an account that isn't listed, which leaves the picker with no choice.
  picker_->setCurrentIndex(picker_->findData(qt(model_.account().value_or(""))));

  // setText moves the cursor to the end, so writing the same text back would disturb someone
  // typing in the middle of it.
  if (search_->field()->text().toStdString() != model_.search())
    search_->field()->setText(qt(model_.search()));
  unread_->setChecked(model_.unreadOnly());

  std::optional<EngineAccountStatus> current;
  for (const auto& status : accounts)
    if (model_.account() == status.account) current = status;
  noticeCard_->setVisible(current && current->isSignedOut());
  // A signed out account shows the notice and no progress, so the two never appear together. The
  // progress is tested for presence, not value: 0% still shows the bar.
  bool syncing = current && !current->isSignedOut() && current->historyProgress;
  progressBox_->setVisible(syncing);
  if (syncing) {
    progress_->setValue(static_cast<int>(*current->historyProgress));
    progressText_->setText(qt("Your phone is sending recent chats · " +
                              std::to_string(*current->historyProgress) + "%"));
  }
  problem_->setVisible(model_.listError().has_value());
  if (model_.listError()) problem_->setText(qt("Chats could not be read: " + *model_.listError()));

  // Must run before the row count and rowOf are read below, or both would describe the old rows.
  rows_->refresh();
  bool none = rows_->rowCount() == 0;
  view_->setVisible(!none);
  empty_->setVisible(none);
  // Tells an account without chats from a search or filter that matches none of them.
  empty_->setText(model_.chats().empty() ? "No chats yet. They appear as your phone sends them."
                                         : "No chats match.");
  // -1 covers both no selected chat and one without a row at present. The view's selection is then
  // cleared while the model keeps its own, so the highlight returns once the chat is listed again.
  int selected = model_.selected() ? rows_->rowOf(*model_.selected()) : -1;
  auto currentIndex = view_->selectionModel()->currentIndex();
  if (selected < 0) {
    view_->selectionModel()->clear();
  } else if (!currentIndex.isValid() || currentIndex.row() != selected ||
             !view_->selectionModel()->isSelected(currentIndex)) {
    // Reached when the chat moved to another row, when a reset dropped the current row, or when
    // the row is current but not selected.
    view_->selectionModel()->setCurrentIndex(rows_->index(selected),
                                             QItemSelectionModel::ClearAndSelect);
  }
  applying_ = false;
}

}  // namespace parlorix
