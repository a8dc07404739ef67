/*
 * Shows the chats as a list with filters above it and the open chat's access detail beside it, all
 * read from a shared MainModel. The page registers one listener with the model; when it is called,
 * refresh copies the model's state into the controls and the list and ends in rebuildDetail.
 * Clicks travel the other way: the handlers hand a choice to the model and leave the redrawing to
 * that listener. The list model keeps its own copy of the visible chats, and the delegate and the
 * page's event filter both read rows from it and share one badge rectangle, so drawing and hit
 * testing agree.
 */
#include "ParlorixUI/widgets/ChatsPage.hpp"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolTip>

#include "ParlorixUI/model/MainWords.hpp"
#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/TimeWords.hpp"
#include "ParlorixUI/widgets/ClickGuard.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

constexpr int rowHeight = 54;
constexpr int detailWidth = 380;

QString qt(const std::string& s) {
  return Style::text(s);
}

// Shared by the list's delegate and ChatAvatar, so a chat looks the same in both. Sizes scale with
// the rectangle: at 40 px a group's icon is 20 px, centred by taking half its side from the
// centre, and at 32 px a person's initials are set at 11.52 px. The painter's pen, brush and font
// are left changed, so callers set their own afterwards.
void paintAvatar(QPainter& p, const QRectF& r, const PersonChat& chat, qreal ratio) {
  p.setPen(Qt::NoPen);
  p.setBrush(Style::color(ColorRole::chip));
  p.drawEllipse(r);
  if (chat.isGroup) {
    int side = static_cast<int>(r.width() * 0.5);
    p.drawPixmap(QPointF(r.center().x() - side / 2.0, r.center().y() - side / 2.0),
                 Style::icon("person.3.fill", Style::color(ColorRole::text2), side, ratio));
    return;
  }
  p.setPen(Style::color(ColorRole::text2));
  p.setFont(Style::font(r.width() * 0.36, FontWeight::bold));
  p.drawText(r, Qt::AlignCenter, qt(initials(chat.name)));
}

// The chat's picture as a widget, for the detail's header.
class ChatAvatar : public QWidget {
 public:
  ChatAvatar(PersonChat chat, int size, QWidget* parent = nullptr)
      : QWidget(parent), chat_(std::move(chat)) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintAvatar(p, QRectF(rect()), chat_, devicePixelRatioF());
  }

 private:
  PersonChat chat_;
};

// A clickable row of the "Read lately by" card.
class ReadRow : public StyledButton {
 public:
  // The title is left empty and the words sit in child labels, which StyledButtonAccessible joins
  // into the name a screen reader speaks.
  ReadRow(const ChatRead& read, Date now, std::function<void()> click, QWidget* parent = nullptr)
      : StyledButton(Kind::row, "", parent), click_(std::move(click)) {
    setFixedHeight(36);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new Monogram(initials(read.agent), 22, false, false));
    auto* name = new TextLabel(read.agent, 13, FontWeight::regular, ColorRole::text);
    // setElide sets the horizontal policy to Ignored, so the Preferred policy has to be set after
    // it; in the other order it would be overwritten.
    name->setElide(Qt::ElideRight);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(name, 1);
    // The read's time is copied into the closure because the label calls it again on later ticks,
    // when `read` may be gone. The inner `now` is the moment passed by AgeLabel, not the
    // constructor's argument.
    row->addWidget(new AgeLabel([at = read.at](Date now) { return ago(wholeSeconds(at, now)); },
                                now, 12, FontWeight::regular, ColorRole::text3));
    // A read by an agent chat that is gone leads nowhere.
    if (click_)
      connect(this, &QAbstractButton::clicked, this, [this] { click_(); });
    else
      setEnabled(false);
  }

 private:
  std::function<void()> click_;
};

// A text the person may select and copy, on a small card.
QWidget* selectableCard(const std::string& text) {
  auto* card = new Card(8, ColorRole::card, ColorRole::line);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* label = new QLabel(qt(text));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setFont(Style::font(13));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Style::color(ColorRole::text));
  label->setPalette(pal);
  layout->addWidget(label);
  return card;
}

}  // namespace

// ---- The list ----

ChatListModel::ChatListModel(MainModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), chats_(model.visibleChats()) {}

// A list has no children, so a valid parent has zero rows, as Qt asks of flat models.
int ChatListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(chats_.size());
}

// The row is checked first because chat() indexes the vector without a check. Only the words for
// assistive tools and the name are answered here; what is seen in a row is drawn by the delegate
// straight from chat().
QVariant ChatListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& c = chat(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qt(c.name);
  if (role == Qt::AccessibleDescriptionRole) {
    std::string text =
        ChatRowWords::subtitle(model_, c) + ". " + Looks::reachBadge(c.reach, true).accessibility;
    // The view runs with NoSelection, so Qt itself reports no row as selected; the spoken
    // description has to carry it.
    if (model_.selectedChat() == c.key) text = "Selected. " + text;
    return qt(text);
  }
  return {};
}

// The sizes are compared before std::equal, since its three-iterator form would read past the end
// of chats_ if the fresh list were longer. Only keys decide whether rows are the same: a chat with
// a new name or reach at the same place still takes the dataChanged path, which leaves the view's
// indexes valid. A reset drops them, so it is kept for chats that were added, removed or moved.
void ChatListModel::refresh() {
  auto fresh = model_.visibleChats();
  bool sameRows =
      fresh.size() == chats_.size() &&
      std::equal(fresh.begin(), fresh.end(), chats_.begin(),
                 [](const PersonChat& a, const PersonChat& b) { return a.key == b.key; });
  if (sameRows) {
    chats_ = std::move(fresh);
    // With no rows, index(rowCount() - 1) would ask for row -1, so an empty list that stays empty
    // emits nothing.
    if (!chats_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  beginResetModel();
  chats_ = std::move(fresh);
  endResetModel();
}

AccessRowDelegate::AccessRowDelegate(MainModel& model, ChatListModel& list, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), list_(list) {}

// One pixel more than rowHeight, 55 in all, leaves room for the separating line. The view has
// uniform item sizes switched on, so this must stay the same for every row.
QSize AccessRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {300, rowHeight + 1};
}

// Used for painting, for the tooltip and for clicks, so a change here moves all three together.
// QRect::right() is the last pixel inside: a row at left 0 and 600 px wide has right 599, which
// puts the badge at x = 599 - 14 - 106 = 479, and 16 px below the row's top.
QRectF AccessRowDelegate::badgeRect(const QRect& row) {
  return {row.right() - 14.0 - 106, row.top() + (rowHeight - 22) / 2.0, 106, 22};
}

// Works inwards from both edges: `x` moves right past the avatar and `right` moves left past the
// badge and the age, and the name and second line share what remains. In a 600 px row at left 0, x
// becomes 58 and right becomes 467; an age 30 px wide then takes right down to 429. The painter
// belongs to the view, so its state is saved and restored around the drawing.
void AccessRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const auto& chat = list_.chat(index.row());
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  qreal ratio = p.device()->devicePixelRatioF();
  // Drops the last pixel of the item, so the selection fill stays off the line drawn there at
  // row.bottom() + 1.
  QRect row = option.rect.adjusted(0, 0, 0, -1);
  if (model_.selectedChat() == chat.key) p.fillRect(row, Style::color(ColorRole::accentSoft));
  // A line between rows, none under the last.
  if (index.row() + 1 < list_.rowCount())
    p.fillRect(QRect(row.left(), row.bottom() + 1, row.width(), 1), Style::color(ColorRole::line));

  double x = row.left() + 14;
  paintAvatar(p, QRectF(x, row.top() + (rowHeight - 32) / 2.0, 32, 32), chat, ratio);
  x += 32 + 12;
  QRectF badge = badgeRect(option.rect);
  double right = badge.left() - 12;

  auto age = ChatRowWords::readAge(model_, chat);
  if (age) {
    p.setFont(Style::font(11));
    p.setPen(Style::color(ColorRole::text3));
    double width = QFontMetricsF(p.font()).horizontalAdvance(qt(*age));
    p.drawText(QRectF(right - width, row.top(), width, rowHeight), Qt::AlignVCenter, qt(*age));
    // Taken off before the name and the second line are measured, so both end 8 px short of the
    // age. A chat without an age gives them that room.
    right -= width + 8;
  }

  QFont nameFont = Style::font(13, FontWeight::semibold);
  QFontMetricsF nameMetrics(nameFont);
  bool mark = ChatRowWords::showsRuleMark(model_, chat);
  QFont markFont = Style::font(10, FontWeight::semibold);
  double markWidth = mark ? QFontMetricsF(markFont).horizontalAdvance("your rule") + 10 : 0;
  // The mark's room is set aside before the name is cut, so a long name is shortened rather than
  // pushing the mark into the age or badge. The floor of 20 px keeps the width given to elidedText
  // positive in a very narrow row.
  double nameRoom = std::max(20.0, right - x - (mark ? markWidth + 6 : 0));
  QString name = nameMetrics.elidedText(qt(chat.name), Qt::ElideRight, nameRoom);
  double top = row.top() + 10;
  p.setFont(nameFont);
  p.setPen(Style::color(ColorRole::text));
  p.drawText(QRectF(x, top, nameRoom, 18), Qt::AlignLeft | Qt::AlignVCenter, name);
  if (mark) {
    // Placed after the name as it was cut, not after the whole room, so the mark follows a short
    // name directly.
    QRectF tag(x + nameMetrics.horizontalAdvance(name) + 6, top + 1.5, markWidth, 15);
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(ColorRole::waitFill));
    p.drawRoundedRect(tag, 4, 4);
    p.setFont(markFont);
    p.setPen(Style::color(ColorRole::waitText));
    p.drawText(tag, Qt::AlignCenter, QStringLiteral("your rule"));
  }
  QFont subFont = Style::font(12);
  p.setFont(subFont);
  p.setPen(Style::color(ColorRole::text3));
  QString sub = QFontMetricsF(subFont).elidedText(qt(ChatRowWords::subtitle(model_, chat)),
                                                  Qt::ElideRight, right - x);
  p.drawText(QRectF(x, top + 20, right - x, 16), Qt::AlignLeft | Qt::AlignVCenter, sub);

  paintReachBadge(p, badge, chat.reach, ratio);
  p.restore();
}

// ---- The detail ----

ChatAccessDetail::ChatAccessDetail(MainModel& model, const PersonChat& chat, QWidget* parent)
    : QWidget(parent) {
  auto* column = scrollingColumn(this, ColorRole::window, 18);

  bool hidden = model.personHidden(chat);
  // The closures below capture this copy and not `chat`, which is a reference to a local of
  // rebuildDetail and ends when that returns.
  auto key = chat.key;

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new ChatAvatar(chat, 40));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* title = new TextLabel(chat.name, 18, FontWeight::semibold, ColorRole::text);
  title->setWordWrap(true);
  names->addWidget(title);
  auto* place =
      new TextLabel(ChatDetailWords::place(model, chat), 12, FontWeight::regular, ColorRole::text3);
  place->setElide(Qt::ElideRight);
  names->addWidget(place);
  header->addLayout(names, 1);
  column->addLayout(header);

  // Reach.
  auto* reach = new QVBoxLayout;
  reach->setSpacing(8);
  auto* heading = new QHBoxLayout;
  heading->addWidget(new SectionLabel("Agents can see it as"));
  heading->addStretch(1);
  // An empty result means there is nothing to reset, and then no link is made at all; otherwise
  // the text becomes its tooltip.
  if (auto help = ChatDetailWords::resetHelp(model, chat)) {
    auto* reset = new StyledButton(StyledButton::Kind::link, "Reset");
    reset->setToolTip(qt(*help));
    QObject::connect(reset, &QAbstractButton::clicked, this,
                     [&model, key] { model.setReach(key, ReachChoice::useDefault); });
    heading->addWidget(reset);
  }
  reach->addLayout(heading);
  auto* card = new Card(10, ColorRole::card, ColorRole::line);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(12, 12, 12, 12);
  cardLayout->setSpacing(8);
  auto* control =
      new ReachControl(chat.reach, [&model, key](Reach r) { model.setReach(key, choiceOf(r)); });
  control->setEnabled(ChatDetailWords::reachEnabled(model, chat));
  cardLayout->addWidget(control);
  auto* explanation = new TextLabel(ChatDetailWords::explanation(model, chat), 12,
                                    FontWeight::regular, ColorRole::text2);
  explanation->setWordWrap(true);
  cardLayout->addWidget(explanation);
  cardLayout->addWidget(
      new TextLabel(ChatDetailWords::note(model, chat), 11, FontWeight::regular, ColorRole::text3));
  reach->addWidget(card);
  if (!chat.isGroup) {
    auto* person =
        new StyledButton(StyledButton::Kind::link, ChatDetailWords::personButton(model, chat));
    person->setToolTip(QStringLiteral(
        "Hidden people are absent from every chat, group and search an agent sees."));
    // `hidden` is captured as it was when the pane was built, and the click asks for the opposite.
    // That holds because `hidden` is among the inputs rebuildDetail compares: after a change a new
    // button with the new value takes this one's place.
    QObject::connect(person, &QAbstractButton::clicked, this,
                     [&model, key, hidden] { model.setPerson(key, !hidden); });
    auto* line = new QHBoxLayout;
    line->addWidget(person);
    line->addStretch(1);
    reach->addLayout(line);
  }
  column->addLayout(reach);

  // Reads.
  auto* readsBox = new QVBoxLayout;
  readsBox->setSpacing(8);
  readsBox->addWidget(new SectionLabel("Read lately by"));
  auto reads = model.readsOf(key);
  if (reads.empty()) {
    readsBox->addWidget(new Explanation("No agent has read it."));
  } else {
    auto* readsCard = new Card(10, ColorRole::card, ColorRole::line);
    auto* rows = new QVBoxLayout(readsCard);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // At most readsShown rows are made, from the front of the list, and dividers go only between
    // them: three rows get one after the first and one after the second.
    std::size_t shown = std::min(reads.size(), ChatDetailWords::readsShown);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& read = reads[i];
      // Stays empty for a read without a handle, and ReadRow then disables itself. The handle is
      // copied out of the optional, as `reads` is a local that is gone by the time of a click.
      std::function<void()> click;
      if (read.handle)
        click = [&model, handle = *read.handle] {
          // The handle is set before the page is chosen, so the activity page already has it when
          // it comes up.
          model.setActivityHandle(handle);
          model.choose(MainModel::Page::activity);
        };
      rows->addWidget(new ReadRow(read, model.now(), click));
      if (i + 1 < shown) rows->addWidget(new Divider(Qt::Horizontal));
    }
    readsBox->addWidget(readsCard);
  }
  column->addLayout(readsBox);

  // Suggestion.
  if (const auto& draft = model.suggestion()) {
    auto* box = new Card(10, ColorRole::accentSoft, ColorRole::accentSoftBorder);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(new TextLabel(ChatDetailWords::suggestionHeading(*draft), 11,
                                    FontWeight::semibold, ColorRole::accent));
    layout->addWidget(selectableCard(draft->text));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* nothing = new TextLabel("Nothing is sent unless you send it.", 11, FontWeight::regular,
                                  ColorRole::text3);
    nothing->setElide(Qt::ElideRight);
    nothing->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    buttons->addWidget(nothing, 1);
    buttons->addSpacing(4);
    auto* dismiss = new StyledButton(StyledButton::Kind::secondary, "Dismiss");
    dismiss->setFlags(false, true);
    QObject::connect(dismiss, &QAbstractButton::clicked, this,
                     [&model] { model.dismissSuggestion(); });
    auto* edit = new StyledButton(StyledButton::Kind::secondary, "Edit…");
    edit->setFlags(false, true);
    edit->setToolTip(
        QStringLiteral("Opens the chat, where you can put it in the message box and change it"));
    // Goes through the same action as Show Messages, with the open chat's key; the draft itself is
    // not passed along.
    QObject::connect(edit, &QAbstractButton::clicked, this, [&model, key] {
      model.act({MainModel::Act::Kind::messages, {key}});
    });
    auto* send = new StyledButton(StyledButton::Kind::primary, "Send");
    send->setFlags(false, true);
    // Whether sending is possible is worked out once here. The model's `sending` and canSend are
    // both among the inputs rebuildDetail compares, so a change in either gives a new button.
    send->setEnabled(ChatDetailWords::sendEnabled(model, chat));
    QObject::connect(send, &QAbstractButton::clicked, this, [&model] { model.sendSuggestion(); });
    buttons->addWidget(dismiss);
    buttons->addWidget(edit);
    buttons->addWidget(send);
    layout->addLayout(buttons);
    column->addWidget(box);
  }

  // Buttons.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  auto* show = new StyledButton(StyledButton::Kind::secondary, "Show Messages");
  show->setFlags(false, true);
  QObject::connect(show, &QAbstractButton::clicked, this, [&model, key] {
    model.act({MainModel::Act::Kind::messages, {key}});
  });
  auto* handOver = new StyledButton(StyledButton::Kind::secondary, "New Agent ID for This Chat…");
  handOver->setFlags(false, true);
  QObject::connect(handOver, &QAbstractButton::clicked, this, [&model, key] {
    model.act({MainModel::Act::Kind::handOver, {key}});
  });
  actions->addWidget(show);
  actions->addWidget(handOver);
  actions->addStretch(1);
  column->addLayout(actions);
  column->addStretch(1);
}

// ---- The page ----

ChatsPage::ChatsPage(MainModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* listColumn = new Surface(ColorRole::sunken);
  auto* listLayout = new QVBoxLayout(listColumn);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);

  phones_ = new PickerBox;
  phones_->setAccessibleName(QStringLiteral("Phone"));
  phones_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  connect(phones_, &QComboBox::activated, this, [this](int index) {
    auto id = phones_->itemData(index).toString().toStdString();
    model_.choosePhone(id);
  });
  search_ = new BoxField("Search chats");
  search_->setFixedWidth(170);
  // textEdited fires for typing only and not for setText, so refresh can write the model's text
  // back into the field without starting a new search.
  connect(search_->field(), &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setSearch(text.toStdString()); });
  filter_ = new ReachFilter(model_);
  order_ = new StyledButton(StyledButton::Kind::link, "");
  order_->setFont(Style::font(12));
  // The menu is made anew for each click, so its check marks show the order in force at that
  // moment. exec returns only once the menu is closed, which is why it can live on the stack.
  connect(order_, &QAbstractButton::clicked, this, [this] {
    QMenu menu(this);
    menu.addSection(QStringLiteral("Order"));
    for (auto sort : {MainModel::ChatSort::lastRead, MainModel::ChatSort::lastMessage,
                      MainModel::ChatSort::name}) {
      auto* action = menu.addAction(Style::text(menuTitle(sort)));
      action->setCheckable(true);
      action->setChecked(model_.sort() == sort);
      connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
    }
    menu.exec(order_->mapToGlobal(QPoint(0, order_->height())));
  });
  auto* filtersHolder = new QWidget;
  filters_ = new QVBoxLayout(filtersHolder);
  filters_->setContentsMargins(20, 12, 20, 12);
  filters_->setSpacing(8);
  listLayout->addWidget(filtersHolder);

  auto* stackHolder = new QWidget;
  listStack_ = new QStackedLayout(stackHolder);
  chats_ = new ChatListModel(model_, this);
  list_ = new QListView;
  list_->setAccessibleName(QStringLiteral("Chats"));
  list_->setModel(chats_);
  list_->setItemDelegate(new AccessRowDelegate(model_, *chats_, list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setUniformItemSizes(true);
  // Selection lives in the model as selectedChat and is painted by the delegate; the view's own
  // selection would be a second, competing state.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setMouseTracking(true);
  // Tooltips and clicks reach the viewport rather than the list itself, so the filter has to sit
  // there.
  list_->viewport()->installEventFilter(this);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
    auto index = list_->indexAt(at);
    if (!index.isValid()) return;
    // A copy, since exec runs an event loop in which a refresh can replace the rows; a reference
    // into them would then dangle, and the row number could mean another chat.
    auto key = chats_->chat(index.row()).key;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Show Messages"), this, [this, key] {
      model_.act({MainModel::Act::Kind::messages, {key}});
    });
    menu.addAction(QStringLiteral("New Agent ID for Only This Chat…"), this, [this, key] {
      model_.act({MainModel::Act::Kind::handOver, {key}});
    });
    menu.exec(list_->viewport()->mapToGlobal(at));
  });
  // The list stands on a card inset from the column's edges.
  auto* listCard = new Card(10, ColorRole::card, ColorRole::line);
  auto* cardLayout = new QVBoxLayout(listCard);
  cardLayout->setContentsMargins(1, 1, 1, 1);
  cardLayout->addWidget(list_);
  QPalette pal = list_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  list_->setPalette(pal);
  list_->viewport()->setAutoFillBackground(false);
  auto* listArea = new QWidget;
  auto* areaLayout = new QVBoxLayout(listArea);
  areaLayout->setContentsMargins(20, 0, 20, 20);
  areaLayout->addWidget(listCard);
  // Added first, so it is index 0 of the stack, which refresh relies on to bring the list back.
  listStack_->addWidget(listArea);
  empty_ = new QLabel;
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setFont(Style::font(12));
  empty_->setContentsMargins(30, 30, 30, 30);
  listStack_->addWidget(empty_);
  listLayout->addWidget(stackHolder, 1);

  row->addWidget(listColumn, 1);
  row->addWidget(new Divider(Qt::Vertical));
  auto* detailColumn = new Surface(ColorRole::window);
  detailColumn->setFixedWidth(detailWidth);
  detail_ = new QVBoxLayout(detailColumn);
  detail_->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detailColumn);

  // The guard has to exist before the first refresh, as rebuildDetail asks it. It is a child of
  // this page and goes with it. The final rebuildDetail normally finds the inputs refresh has just
  // recorded and returns at once.
  held_ = new ClickGuard(*this, [this] { rebuildDetail(); });
  listener_ = model_.listen([this] { refresh(); });
  layoutFilters();
  refresh();
  rebuildDetail();
}

// The listener captures `this`, so it must be removed before the page goes, or the model would
// call into a dead object. The model is held by reference and has to outlive the page.
ChatsPage::~ChatsPage() {
  model_.unlisten(listener_);
}

// Handles two events of the list's viewport and lets the rest through. Tooltip events are always
// consumed, so the view never looks for a tooltip of its own. A left release on a row is consumed
// too: on the badge it opens the reach menu, elsewhere in the row it selects the chat. Other
// buttons and releases below the last row pass on to the view.
bool ChatsPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    auto index = list_->indexAt(help->pos());
    // The badge tells what its reach means; the rest of the row has no help.
    if (index.isValid() &&
        AccessRowDelegate::badgeRect(list_->visualRect(index)).contains(help->pos())) {
      auto look = Looks::reachBadge(chats_->chat(index.row()).reach, true);
      QToolTip::showText(help->globalPos(), qt(look.toolTip), list_->viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    auto index = list_->indexAt(mouse->position().toPoint());
    if (!index.isValid()) return false;
    // Copied rather than referenced: the calls below can lead to a refresh that replaces the
    // list's vector while the chat is still in use.
    auto chat = chats_->chat(index.row());
    QRect row = list_->visualRect(index);
    if (AccessRowDelegate::badgeRect(row).contains(mouse->position())) {
      auto key = chat.key;
      auto at = AccessRowDelegate::badgeRect(row).bottomLeft().toPoint();
      showReachMenu(list_->viewport(), at, chat, model_.defaults().chatReach,
                    [this, key](ReachChoice choice) { model_.setReach(key, choice); });
    } else {
      model_.selectChat(chat.key);
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ChatsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The page's width decides between one and two lines of filters, so it is checked after each
  // resize; layoutFilters returns early when the answer stays the same.
  layoutFilters();
}

void ChatsPage::layoutFilters() {
  // The list's share of the page: the fixed detail column, the 1 px divider and the filters' side
  // margins of 20 px each are taken off. A page 1000 px wide leaves 1000 - 380 - 1 - 40 = 579, and
  // the filters go on two lines if they need more than that.
  int listWidth = width() - detailWidth - 1 - 40;
  bool phones = !phones_->isHidden() || phones_->count() > 1;
  int oneLine = (phones ? phones_->sizeHint().width() + 10 : 0) + 170 + 10 +
                filter_->sizeHint().width() + 8 + order_->sizeHint().width() + 10;
  bool two = listWidth < oneLine;
  // The count tells the very first call, when nothing is laid out yet, from later ones where the
  // arrangement already fits.
  if (two == twoLines_ && filters_->count() > 0) return;
  twoLines_ = two;
  // Take the controls out without deleting them, then lay them out again.
  while (auto* item = filters_->takeAt(0)) {
    if (auto* inner = item->layout()) {
      // A layout's items don't own their widgets, so deleting them leaves the controls alive as
      // children of the holder, ready to be added again. The nested row has to be emptied before
      // it is deleted with `item` below.
      while (auto* child = inner->takeAt(0))
        delete child;
    }
    delete item;
  }
  auto* first = new QHBoxLayout;
  first->setSpacing(10);
  first->addWidget(phones_);
  first->addWidget(search_);
  if (!two) first->addWidget(filter_);
  first->addStretch(1);
  first->addSpacing(8);
  first->addWidget(order_);
  filters_->addLayout(first);
  if (two) filters_->addWidget(filter_, 0, Qt::AlignLeft);
}

// The listener's way in, so it may run often and writes to the phone picker and the search field
// only where the value differs. layoutFilters comes after the controls have their new texts and
// widths, since it measures their size hints.
void ChatsPage::refresh() {
  const auto accounts = model_.engineModel().accounts();
  phones_->setVisible(accounts.size() > 1);
  // Filled again only when its phones change: an open picker keeps its
  // items while snapshots come.
  std::vector<std::pair<QString, QString>> items;
  if (accounts.size() > 1)
    for (const auto& account : accounts)
      items.emplace_back(qt(accountName(account)), qt(account.account));
  bool sameItems = static_cast<int>(items.size()) == phones_->count();
  for (std::size_t i = 0; sameItems && i < items.size(); ++i)
    sameItems = phones_->itemText(static_cast<int>(i)) == items[i].first &&
                phones_->itemData(static_cast<int>(i)).toString() == items[i].second;
  if (accounts.size() > 1 && !sameItems) {
    phones_->blockSignals(true);
    phones_->clear();
    for (const auto& [name, id] : items)
      phones_->addItem(name, id);
    phones_->updateGeometry();
    phones_->blockSignals(false);
  }
  // Refilling an emptied combo box makes its first item current, so the model's phone is set again
  // afterwards. With no phone chosen, or one that isn't in the list, the index is -1 and the
  // picker shows none.
  if (accounts.size() > 1) {
    int current = model_.account() ? phones_->findData(qt(*model_.account())) : -1;
    if (phones_->currentIndex() != current) {
      phones_->blockSignals(true);
      phones_->setCurrentIndex(current);
      phones_->blockSignals(false);
    }
  }
  // Written only when the two differ: setText moves the cursor to the end, which would disturb
  // someone typing in the middle of the text.
  if (search_->field()->text().toStdString() != model_.search())
    search_->field()->setText(qt(model_.search()));
  filter_->updateGeometry();
  filter_->setFixedWidth(filter_->sizeHint().width());
  filter_->update();
  std::string shortLabel(shortTitle(model_.sort()));
  order_->setText(qt(shortLabel + "  ▾"));
  order_->setToolTip(qt("Order: " + std::string(menuTitle(model_.sort()))));
  order_->updateGeometry();

  chats_->refresh();
  list_->viewport()->update();
  // Tells two empty lists apart: the model has no chats at all, or it has some and the search or
  // filter leaves none.
  if (chats_->rowCount() == 0) {
    empty_->setText(model_.chats().empty()
                        ? QStringLiteral("No chats yet. They appear as your phone sends them.")
                        : QStringLiteral("No chats match."));
    QPalette pal = empty_->palette();
    pal.setColor(QPalette::WindowText, Style::color(ColorRole::text3));
    empty_->setPalette(pal);
    listStack_->setCurrentWidget(empty_);
  } else {
    listStack_->setCurrentIndex(0);
  }
  layoutFilters();
  rebuildDetail();
}

void ChatsPage::followAges() {
  // The rows' ages are worked out as they are drawn.
  list_->viewport()->update();
  Date now = model_.now();
  // Ages in the detail are finished texts in labels, so they must be told the new time. The search
  // goes through all descendants, which reaches the labels inside the read rows.
  for (auto* age : findChildren<AgeLabel*>())
    age->follow(now);
}

// The inputs are compared first, so an unchanged pane neither rebuilds nor arms the guard. They
// are recorded only after the guard lets the rebuild through; recorded earlier, the postponed run
// would find them equal and leave the old pane standing.
void ChatsPage::rebuildDetail() {
  auto open = model_.openChat();
  // Filled by position, so the order must follow DetailInputs's fields. The two empty values and
  // flags stand for reads, hidden and canSend, which need an open chat and are set below. A new
  // value the pane shows belongs here too, or its changes won't reach the screen.
  DetailInputs inputs{open,
                      model_.suggestion(),
                      model_.sending(),
                      model_.defaults(),
                      {},
                      false,
                      false,
                      model_.engineModel().accounts()};
  if (open) {
    inputs.reads = model_.readsOf(open->key);
    inputs.hidden = model_.personHidden(*open);
    inputs.canSend = model_.canSend(open->key);
  }
  // detailShown_ starts out empty and an empty optional equals no inputs, so the first call
  // builds.
  if (detailShown_ == inputs) return;
  // Not made anew under a held button: the control being clicked would go
  // before its release.
  if (held_->holds()) return;
  detailShown_ = inputs;
  clearLayout(detail_);
  if (!open) {
    auto* hint = new QLabel(
        QStringLiteral("Choose a chat to see what agents can see of it, and which read it."));
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setContentsMargins(30, 30, 30, 30);
    hint->setFont(Style::font(13));
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, Style::color(ColorRole::text3));
    hint->setPalette(pal);
    detail_->addWidget(hint);
    return;
  }
  detail_->addWidget(new ChatAccessDetail(model_, *open));
}

}  // namespace parlorix
