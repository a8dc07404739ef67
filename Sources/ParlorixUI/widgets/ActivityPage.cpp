/*
 * Shows the model's activity log as a five-column table below a picker of agent chats.
 * ActivityTableModel holds its own copy of the filtered rows and turns them into texts, colours
 * and tooltips when the view asks. ActivityPage builds its widgets once, then listens to the
 * model; each notice runs refresh(), which brings the picker, the colours and the rows up to date
 * and swaps the table for a message when there are no rows. A pick goes the other way, into the
 * model, whose filtered rows the next refresh reads.
 */
#include "ParlorixUI/widgets/ActivityPage.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

#include "ParlorixUI/model/MainWords.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MainParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

// The call's time in the person's locale: abbreviated date, time with
// seconds.
QString when(Date at) {
  // QDateTime counts in milliseconds, so anything finer in the call's time is cut off here.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  QDateTime time = QDateTime::fromMSecsSinceEpoch(ms.count());
  QLocale locale = QLocale::system();
  return locale.toString(time.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
         locale.toString(time.time(), QLocale::LongFormat).section(' ', 0, 0);
}

}  // namespace

// The rows are copied, not referred to: the view may only see them change between the reset calls
// in refresh(), whatever the model does to its own list meanwhile.
ActivityTableModel::ActivityTableModel(MainModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model), rows_(model.filteredActivity()) {}

// A valid parent is a cell, and cells of a table have no children, hence 0 for it.
int ActivityTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ActivityTableModel::columnCount(const QModelIndex& parent) const {
  // The 5 is tied to the titles in headerData(), the cases in data(), the last column in refresh()
  // and the resize modes in ActivityPage. A new column has to be added in all of them.
  return parent.isValid() ? 0 : 5;
}

QVariant ActivityTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* titles[] = {"Time", "Agent chat", "Did", "Chat", "Outcome"};
  return section >= 0 && section < 5 ? QString::fromUtf8(titles[section]) : QVariant();
}

QVariant ActivityTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  // The words are made anew for each question, with the chat names known at that moment. That is
  // why refresh() needs no new rows to show a name that has just arrived; telling the view to ask
  // again is enough.
  auto cells = ActivityPageWords::cells(row, model_.chatNames());
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0:
          return when(row.at);
        case 1:
          return qt(cells.agent);
        case 2:
          return qt(cells.did);
        case 3:
          return qt(cells.chat);
        case 4:
          return qt(cells.outcome);
      }
      return {};
    case Qt::ForegroundRole:
      // The outcome is the one column whose colour depends on the call: quiet when it went well,
      // the waiting colour when it did not.
      if (index.column() == 4)
        return Style::color(cells.ok ? ColorRole::text2 : ColorRole::waitIcon);
      return Style::color(ColorRole::text);
    case Qt::ToolTipRole:
      if (index.column() == 4 && !cells.toolTip.empty()) return qt(cells.toolTip);
      return {};
    case Qt::FontRole:
      return Style::font(13);
  }
  return {};
}

void ActivityTableModel::refresh() {
  const auto& fresh = model_.filteredActivity();
  if (fresh == rows_) {
    // Names may have arrived for the same rows.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 4));
    return;
  }
  // rows_ is replaced between the two calls because rowCount() and data() read it directly; a view
  // told too late would ask for rows that are gone.
  beginResetModel();
  rows_ = fresh;
  endResetModel();
}

ActivityPage::ActivityPage(MainModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* surface = new Surface(ColorRole::sunken);
  outer->addWidget(surface);
  auto* column = new QVBoxLayout(surface);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  picker_ = new PickerBox;
  picker_->setAccessibleName(QStringLiteral("Agent chat"));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated comes from a person's choice and not from setCurrentIndex(), so refresh() cannot
  // trigger a pick. An item without data gives an empty handle.
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    QVariant value = picker_->itemData(index);
    std::optional<std::string> handle;
    if (value.isValid()) handle = value.toString().toStdString();
    ActivityPageWords::pick(model_, handle);
  });
  header->addWidget(picker_);
  header->addStretch(1);
  column->addLayout(header);

  auto* holder = new QWidget;
  stack_ = new QStackedLayout(holder);
  rows_ = new ActivityTableModel(model_, this);
  table_ = new QTableView;
  table_->setAccessibleName(QStringLiteral("Activity"));
  table_->setModel(rows_);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setSortingEnabled(false);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(false);
  table_->setFrameShape(QFrame::NoFrame);
  // The header is replaced, and the model set, before the settings below: they act on the header
  // installed at that time, and a section's resize mode can only be set once the model has given
  // it sections.
  table_->setHorizontalHeader(new PlainHeader(table_));
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(26);
  table_->horizontalHeader()->setHighlightSections(false);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The columns share the table's width, whatever it is: the agent chat,
  // the action and the chat take what the time and the result leave, and
  // cut their texts with "…"; the result keeps the width of its words.
  auto* columns = table_->horizontalHeader();
  columns->setMinimumSectionSize(60);
  columns->setStretchLastSection(false);
  columns->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  for (int stretched : {1, 2, 3})
    columns->setSectionResizeMode(stretched, QHeaderView::Stretch);
  columns->setSectionResizeMode(4, QHeaderView::ResizeToContents);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->viewport()->setAutoFillBackground(false);
  auto* card = new Card(10, ColorRole::card, ColorRole::line);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(8, 6, 8, 6);
  cardLayout->addWidget(table_);
  // The card is page 0 of the stack and the empty message page 1; refresh() chooses between them
  // by these numbers.
  stack_->addWidget(card);

  auto* empty = new QWidget;
  auto* emptyLayout = new QVBoxLayout(empty);
  emptyLayout->setSpacing(8);
  emptyLayout->addStretch(1);
  emptyLayout->addWidget(new Symbol("list.bullet.rectangle", 30, ColorRole::text3), 0,
                         Qt::AlignHCenter);
  auto* title = new TextLabel("Nothing yet", 15, FontWeight::semibold, ColorRole::text);
  emptyLayout->addWidget(title, 0, Qt::AlignHCenter);
  auto* words = new TextLabel(
      "Every call an agent makes shows here: which agent, what it did, and in which chat.", 12,
      FontWeight::regular, ColorRole::text3);
  words->setWordWrap(true);
  words->setAlignment(Qt::AlignCenter);
  words->setMaximumWidth(320);
  emptyLayout->addWidget(words, 0, Qt::AlignHCenter);
  emptyLayout->addStretch(1);
  stack_->addWidget(empty);
  column->addWidget(holder, 1);

  listener_ = model_.listen([this] { refresh(); });
  // Listening only reports later changes, so the first contents are filled in by hand, once all
  // the widgets that refresh() touches exist.
  refresh();
}

// The listener captures this page, so it must be gone from the model before the page is.
ActivityPage::~ActivityPage() {
  model_.unlisten(listener_);
}

void ActivityPage::refresh() {
  auto items = ActivityPageWords::picker(model_);
  // Filled again only when its items change: snapshots come many times a
  // second beside a busy agent, and an open picker must keep its list.
  bool same = static_cast<int>(items.size()) == picker_->count();
  // Stays at the first item when the model's handle is not among the items.
  int current = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    QVariant value = items[i].handle ? QVariant(qt(*items[i].handle)) : QVariant();
    int at = static_cast<int>(i);
    same = same && picker_->itemText(at) == qt(items[i].title) && picker_->itemData(at) == value;
    if (items[i].handle == model_.activityHandle()) current = at;
  }
  // Clearing, filling and selecting would each report a new current index although nobody picked
  // anything, so the picker is silent until it is done.
  picker_->blockSignals(true);
  if (!same) {
    picker_->clear();
    for (const auto& item : items)
      picker_->addItem(qt(item.title), item.handle ? QVariant(qt(*item.handle)) : QVariant());
    // The picker is as wide as its contents, so new items may need another width from the layout.
    picker_->updateGeometry();
  }
  if (picker_->currentIndex() != current) picker_->setCurrentIndex(current);
  picker_->blockSignals(false);

  // A palette holds plain colours, not roles, so they are looked up again at each refresh. The
  // transparent base lets the card show through behind the rows.
  QPalette pal = table_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Style::color(ColorRole::text));
  table_->setPalette(pal);
  rows_->refresh();
  // Read after rows_->refresh(), so the choice rests on the new rows and not the previous ones.
  stack_->setCurrentIndex(rows_->rowCount() == 0 ? 1 : 0);
}

}  // namespace parlorix
