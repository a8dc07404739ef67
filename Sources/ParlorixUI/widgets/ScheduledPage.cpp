/*
 * Builds a fresh widget tree from the model on each change and discards the old one, so no widget
 * is updated in place. A click on a row or button calls the model, whose onChange callback leads
 * back to rebuild; that puts the list on the left and, when there are items, the current one's
 * detail on the right. Show Chat instead goes to the callback given at construction. The page
 * holds the model by reference and occupies its single onChange slot from construction to
 * destruction, so the model must outlive the page.
 */
#include "ParlorixUI/widgets/ScheduledPage.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// A surface painted in one palette role, looked up at paint time.
class Surface : public QWidget {
 public:
  explicit Surface(ColorRole role, QWidget* parent = nullptr) : QWidget(parent), role_(role) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Style::color(role_)); }

 private:
  ColorRole role_;
};

// One send in the list; a click selects it.
class Row : public Surface {
 public:
  // The background is settled here and has no setter, so a new selection shows only after a
  // rebuild has made new rows.
  Row(bool selected, std::function<void()> choose)
      : Surface(selected ? ColorRole::selection : ColorRole::chrome), choose_(std::move(choose)) {}

 protected:
  // Acts on the press, with any mouse button. If the callback leads to a rebuild, this row is
  // taken off the page while its handler is still running, so nothing here may rely on the page
  // after the call.
  void mousePressEvent(QMouseEvent*) override { choose_(); }

 private:
  std::function<void()> choose_;
};

QScrollArea* scrollArea(const char* name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QString::fromUtf8(name));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the inner widget follow the viewport's width, which is what makes labels inside wrap or
  // elide instead of running on sideways.
  scroll->setWidgetResizable(true);
  return scroll;
}

QVBoxLayout* columnOf(QWidget* widget, int margin, int spacing) {
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  return column;
}

// Only the thickness is fixed; the length comes from the layout the line is put in.
QWidget* divider(Qt::Orientation orientation) {
  auto* line = new Surface(ColorRole::line);
  if (orientation == Qt::Vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  return line;
}

}  // namespace

ScheduledPageView::ScheduledPageView(ScheduledModel& model, Clock clock,
                                     std::function<void(ChatKey)> openChat, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)), openChat_(std::move(openChat)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Captures this, so the destructor has to clear it. Assigning replaces whatever callback the
  // model had before.
  model_.onChange = [this] { rebuild(); };
  rebuild();
}

ScheduledPageView::~ScheduledPageView() {
  // Without this the model could call rebuild on a destroyed page.
  model_.onChange = nullptr;
}

void ScheduledPageView::rebuild() {
  if (content_) {
    // Out of the page at once, destroyed later: the change may come from a
    // click on one of its own buttons.
    content_->hide();
    // Losing its parent also takes the old tree out of the page's layout, so the new content
    // doesn't share the space with it. From here on only deleteLater frees it.
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = new Surface(ColorRole::window);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(list());
  // With no items, list returns the empty state, which then has the whole page to itself.
  if (!model_.items().empty()) {
    row->addWidget(divider(Qt::Vertical));
    // The stretch gives the detail all the width left beside the list, which is fixed at 320.
    row->addWidget(detail(), 1);
  }
  layout()->addWidget(content_);
}

QWidget* ScheduledPageView::list() {
  if (model_.items().empty()) {
    auto* empty = new Surface(ColorRole::sunken);
    empty->setObjectName("emptyState");
    auto* column = new QVBoxLayout(empty);
    column->setSpacing(8);
    column->addStretch();
    column->addWidget(new Symbol("clock", 30, ColorRole::text3), 0, Qt::AlignHCenter);
    auto* title = new TextLabel("Nothing scheduled", 15, FontWeight::semibold, ColorRole::text);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* hint = new Explanation(
        "Use Send Later… beside a chat’s Send button. What agents schedule shows here too.");
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedWidth(260);
    hint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addStretch();
    return empty;
  }
  auto* scroll = scrollArea("list");
  scroll->setFixedWidth(320);
  auto* inside = new Surface(ColorRole::chrome);
  auto* column = columnOf(inside, 8, 2);
  // Read once, so that all rows are worded against the same moment.
  const Date now = clock_();
  // Adds a heading and its rows to the column, or nothing for an empty list, so no heading stands
  // alone.
  auto section = [&](const std::string& heading, const std::vector<ScheduledItem>& items) {
    if (items.empty()) return;
    column->addWidget(new SectionLabel(heading));
    for (const auto& item : items) {
      auto* row =
          new Row(model_.selected() == item.id, [this, id = item.id] { model_.setSelected(id); });
      row->setObjectName(QString::fromStdString("row:" + item.id));
      auto* lines = new QVBoxLayout(row);
      lines->setContentsMargins(8, 4, 8, 4);
      lines->setSpacing(3);
      auto* first = new QHBoxLayout;
      first->setSpacing(6);
      auto* label = new TextLabel(item.label, 13, FontWeight::semibold, ColorRole::text);
      // The label takes the spare width and is cut at its end, which keeps the time beside it in
      // view.
      label->setElide(Qt::ElideRight);
      first->addWidget(label, 1);
      first->addWidget(new TextLabel(ScheduledWords::when(item.sendAt, now), 11,
                                     FontWeight::regular, ColorRole::text3));
      lines->addLayout(first);
      auto* second = new QHBoxLayout;
      second->setSpacing(6);
      // The clip marks a send that is a file without text. With text \"Hi\" and a file there is no
      // clip here; the detail shows a File field instead.
      if (item.fileName && (!item.text || item.text->empty()))
        second->addWidget(new Symbol("paperclip", 11, ColorRole::text3));
      auto* what =
          new TextLabel(ScheduledWords::what(item), 12, FontWeight::regular, ColorRole::text2);
      what->setElide(Qt::ElideRight);
      second->addWidget(what, 1);
      second->addWidget(new Pill(ScheduledWords::pill(item.state)));
      lines->addLayout(second);
      auto* by = new TextLabel(ScheduledWords::by(item), 11, FontWeight::regular, ColorRole::text3);
      by->setElide(Qt::ElideRight);
      lines->addWidget(by);
      column->addWidget(row);
    }
  };
  section("Waiting", model_.waiting());
  section("History", model_.history());
  // Takes up the spare height, so a few rows stay together at the top.
  column->addStretch();
  // The scroll area takes ownership of the widget. It is handed over with its layout already in
  // place, as QScrollArea expects.
  scroll->setWidget(inside);
  return scroll;
}

QWidget* ScheduledPageView::detail() {
  auto item = model_.current();
  // There are items but none is current, so the pane holds only a prompt.
  if (!item) {
    auto* pane = new Surface(ColorRole::window);
    auto* column = new QVBoxLayout(pane);
    auto* choose = new TextLabel("Choose a send", 13, FontWeight::regular, ColorRole::text3);
    choose->setAlignment(Qt::AlignCenter);
    column->addWidget(choose);
    return pane;
  }
  const Date now = clock_();
  auto* scroll = scrollArea("detail");
  auto* pane = new Surface(ColorRole::window);
  auto* column = columnOf(pane, 24, 16);

  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->addWidget(new TextLabel(item->label, 18, FontWeight::semibold, ColorRole::text));
  auto* pillLine = new QHBoxLayout;
  pillLine->addWidget(new Pill(ScheduledWords::pill(item->state)));
  pillLine->addStretch();
  header->addLayout(pillLine);
  auto* explanation = new Explanation(ScheduledWords::explanation(*item));
  explanation->setObjectName("explanation");
  explanation->setRole(item->state == Store::ScheduledState::uncertain ? ColorRole::waitText
                                                                       : ColorRole::text2);
  header->addWidget(explanation);
  column->addLayout(header);

  // Decides both whether the buttons are there and whether the time reads as past or still to
  // come.
  const bool finished = isFinished(item->state);
  if (!finished) {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The buttons work only in the scheduled state and while the model isn't busy. An unfinished
    // send in another state still shows them, but disabled.
    const bool enabled = item->state == Store::ScheduledState::scheduled && !model_.working();
    auto* sendNow = new StyledButton(StyledButton::Kind::primary, "Send Now");
    sendNow->setObjectName("sendNow");
    sendNow->setEnabled(enabled);
    // The callback keeps its own copy of the item, so the click acts on the send this pane shows,
    // whatever is selected by then.
    connect(sendNow, &QAbstractButton::clicked, this, [this, i = *item] { model_.sendNow(i); });
    auto* cancel = new StyledButton(StyledButton::Kind::secondary, "Cancel Send");
    cancel->setObjectName("cancel");
    cancel->setFlags(true, false);
    cancel->setEnabled(enabled);
    connect(cancel, &QAbstractButton::clicked, this, [this, i = *item] { model_.cancel(i); });
    buttons->addWidget(sendNow);
    buttons->addWidget(cancel);
    buttons->addStretch();
    column->addLayout(buttons);
  }

  auto* card = new Card(10, ColorRole::card, ColorRole::line);
  auto* fields = new QVBoxLayout(card);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(0);
  bool firstField = true;
  // Adds one name and value line, with a divider before each except the first: five fields get
  // four dividers. The order of the calls below is the order on the card.
  auto field = [&](const std::string& label, const std::string& value, bool selectable = false) {
    if (!firstField) fields->addWidget(divider(Qt::Horizontal));
    firstField = false;
    auto* line = new QHBoxLayout;
    line->setContentsMargins(14, 9, 14, 9);
    line->setSpacing(12);
    auto* name = new TextLabel(label, 13, FontWeight::regular, ColorRole::text3);
    name->setObjectName(QString::fromStdString("field:" + label));
    name->setFixedWidth(120);
    // Aligned to the top so the name stays level with the first line of a value that wraps.
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->addWidget(name, 0, Qt::AlignTop);
    auto* text = new TextLabel(value, 13, FontWeight::regular, ColorRole::text);
    text->setWordWrap(true);
    // Lets the message be copied with the mouse; the other fields keep the default.
    if (selectable) text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(text, 1);
    fields->addLayout(line);
  };
  field("Message", ScheduledWords::what(*item), true);
  // A file sent without text gets no line of its own here, the counterpart of the clip in the
  // list.
  if (item->text && !item->text->empty() && item->fileName) field("File", *item->fileName);
  field(finished ? "Was to go" : "Goes", ScheduledWords::when(item->sendAt, now));
  // A send without a latest time reads \"Any time\".
  field("Don’t send after", item->sendBy ? ScheduledWords::when(*item->sendBy, now) : "Any time");
  field("Scheduled by", ScheduledWords::scheduledBy(*item));
  field("Scheduled", ScheduledWords::when(item->createdAt, now));
  column->addWidget(card);

  auto* showLine = new QHBoxLayout;
  auto* show = new StyledButton(StyledButton::Kind::secondary, "Show Chat");
  show->setObjectName("showChat");
  // Copies the key, since item is local to this method and gone by the time of a click.
  connect(show, &QAbstractButton::clicked, this, [this, key = item->key] { openChat_(key); });
  showLine->addWidget(show);
  showLine->addStretch();
  column->addLayout(showLine);
  column->addStretch();
  scroll->setWidget(pane);
  return scroll;
}

}  // namespace parlorix
