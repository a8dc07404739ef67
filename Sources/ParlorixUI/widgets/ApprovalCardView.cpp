/*
 * Lays out one approval request and carries the answer back to the ApprovalCard. The words come
 * from CardText and the request, while edits and the check box write straight into the card's
 * state. The state's changed callback and a one-second timer both lead to refresh, which brings
 * the countdown, the Allow button, the check box and the edited note in line. When the note
 * appears or goes, the view calls back to its window, which fits its height again.
 */
#include "ParlorixUI/widgets/ApprovalCardView.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ParlorixUI/model/ApprovalCardText.hpp"
#include "ParlorixUI/widgets/FramedWindow.hpp"
#include "ParlorixUI/widgets/Pieces.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

// A check box whose title (it holds the agent chat's name) ends in "…"
// where the card is too narrow for it; screen readers get it whole.
class ElidedCheckBox : public QCheckBox {
 public:
  // The title is kept in full_ because resizeEvent replaces the shown text, and a shortened text
  // could not be widened again.
  explicit ElidedCheckBox(const QString& title) : full_(title) {
    setAccessibleName(title);
    setToolTip(title);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setText(title);
  }
  // A minimum width of 0 lets the layout make the box narrower than its title; without it a long
  // title would claim more than the card has.
  QSize minimumSizeHint() const override { return {0, QCheckBox::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The whole title goes back first, so that the size hint and the text width below measure the
    // same string. With a hint of 180 and a text of 150 the chrome is 30, and a box 120 wide
    // leaves 90 for the elided title.
    QCheckBox::setText(full_);
    // What the box and its gap take is what the hint adds to the text.
    int chrome = QCheckBox::sizeHint().width() - fontMetrics().horizontalAdvance(full_);
    QCheckBox::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width() - chrome));
    QCheckBox::resizeEvent(event);
  }

 private:
  QString full_;
};

}  // namespace

namespace {

// Called from paintEvent, so it sets the palette only when a colour differs: setting one asks for
// another repaint, and doing so each time could keep the widget painting. Without a base colour
// the background is transparent and the card behind shows through.
void follow(QWidget* widget, ColorRole text, std::optional<ColorRole> base = std::nullopt) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Text, Style::color(text));
  palette.setColor(QPalette::WindowText, Style::color(text));
  palette.setColor(QPalette::Base, base ? Style::color(*base) : QColor(Qt::transparent));
  if (palette != widget->palette()) widget->setPalette(palette);
}

}  // namespace

// The view keeps a reference to the card, which must therefore outlive it. Which rows exist
// depends on the request: editor_ and editedNote_ stay null unless it is editable, and always_
// stays null without an always label, so later code tests these pointers.
ApprovalCardView::ApprovalCardView(ApprovalCard& card, std::function<void()> resized,
                                   QWidget* parent)
    : QWidget(parent), card_(card), resized_(std::move(resized)) {
  const ApprovalRequest& request = card.request();
  setFixedWidth(width);
  setFont(Style::font(13));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 26, 22, 18);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  header->addWidget(new SymbolIcon(CardText::icon(request), ColorRole::onAccent, 20,
                                   SymbolIcon::Backdrop{ColorRole::accent, 44, 10}),
                    0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(6);
  words->addWidget(new SectionLabel(CardText::sectionLabel(request)));
  words->addWidget(wrappingLabel(request.title(), 15, FontWeight::bold, ColorRole::text));
  words->addWidget(
      wrappingLabel(CardText::explanation(request), 13, FontWeight::regular, ColorRole::text2));
  header->addLayout(words, 1);
  column->addLayout(header);

  auto* facts = new Card(8, ColorRole::card, ColorRole::line);
  auto* grid = new QGridLayout(facts);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  int row = 0;
  for (const auto& fact : CardText::facts(request)) {
    auto* label = new TextLabel(fact.label, 13, FontWeight::regular, ColorRole::text3);
    label->setFixedWidth(80);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* value =
        wrappingLabel(fact.value, 13, fact.quoted ? FontWeight::regular : FontWeight::semibold,
                      fact.quoted ? ColorRole::text2 : ColorRole::text);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (fact.quoted) {
      QFont italic = value->font();
      italic.setItalic(true);
      value->setFont(italic);
    }
    value->setToolTip(Style::text(fact.tooltip));
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  column->addWidget(facts);

  if (request.editable()) {
    auto* message = new QVBoxLayout;
    message->setSpacing(4);
    message->addWidget(new TextLabel(std::string(CardText::editCaption), 12, FontWeight::regular,
                                     ColorRole::text3));
    auto* box = new Card(7, ColorRole::sunken, ColorRole::border);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(6, 6, 6, 6);
    editor_ = new QPlainTextEdit;
    editor_->setAccessibleName(QStringLiteral("Message"));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(Style::font(13));
    editor_->setPlainText(Style::text(card.state().text()));
    editor_->viewport()->setAutoFillBackground(false);
    // The inset takes 6 above and 6 below, so an editor of 52 to 148 makes a box of 64 to 160.
    editor_->setMinimumHeight(64 - 12);
    editor_->setMaximumHeight(160 - 12);
    inset->addWidget(editor_);
    message->addWidget(box);
    editedNote_ = new TextLabel(std::string(CardText::editedNote), 12, FontWeight::regular,
                                ColorRole::waitIcon);
    // Hidden to match edited_, which starts as false; refresh touches the note only when the two
    // answers differ.
    editedNote_->setVisible(false);
    message->addWidget(editedNote_);
    column->addLayout(message);
    // Connected after setPlainText, so filling the editor does not write the text back into the
    // state it came from.
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { card_.state().setText(editor_->toPlainText().toStdString()); });
  } else if (request.text && !request.text->empty()) {
    auto* box = new Card(7, ColorRole::sunken, std::nullopt);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(10, 10, 10, 10);
    auto* text =
        wrappingLabel(CardText::shownText(*request.text), 13, FontWeight::regular, ColorRole::text);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The tooltip holds the request's own text, while the label shows what shownText makes of it.
    text->setToolTip(Style::text(*request.text));
    inset->addWidget(text);
    column->addWidget(box);
  }

  if (auto label = request.alwaysLabel()) {
    always_ = new ElidedCheckBox(Style::text(*label));
    always_->setFont(Style::font(13));
    always_->setChecked(card.state().always());
    // As with the editor, the starting value is set before the connection, so only later changes
    // reach the state.
    connect(always_, &QCheckBox::toggled, this, [this](bool on) { card_.state().setAlways(on); });
    column->addWidget(always_);
  }

  auto* footer = new QHBoxLayout;
  footer->setSpacing(10);
  countdown_ = new TextLabel("", 12, FontWeight::regular, ColorRole::text3);
  // Digits of one width, so the line does not jitter as it counts down.
  QFont digits = countdown_->font();
  digits.setStyleHint(QFont::Monospace);
  digits.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
  countdown_->setFont(digits);
  footer->addWidget(countdown_);
  footer->addStretch(1);
  deny_ = new StyledButton(StyledButton::Kind::secondary, "Deny");
  allow_ = new StyledButton(StyledButton::Kind::primary, "Allow");
  footer->addWidget(deny_);
  footer->addWidget(allow_);
  column->addLayout(footer);
  connect(deny_, &QAbstractButton::clicked, this, [this] { card_.deny(); });
  connect(allow_, &QAbstractButton::clicked, this, [this] { card_.allow(); });
  // The keyboard starts on the safe answer: Space on the "always" box would
  // open the chat to agents, and Allow is armed only after a moment.
  setFocusProxy(deny_);
  deny_->setFocus();

  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, [this] { refresh(); });
  tick_.start();
  // Fills the empty countdown and sets the Allow button at once, not a second later with the first
  // tick.
  refresh();
}

QString ApprovalCardView::countdownText() const {
  return countdown_->text();
}

bool ApprovalCardView::showsEditedNote() const {
  // isHidden tells whether the note itself was hidden; isVisible would also be false while the
  // window around it is not shown.
  return editedNote_ && !editedNote_->isHidden();
}

// Safe to call at any rate, since it only compares the widgets with the card and changes what
// differs.
void ApprovalCardView::refresh() {
  countdown_->setText(Style::text(card_.countdown(card_.clock()())));
  allow_->setEnabled(card_.canAllow());
  // Follows a change made to the state elsewhere. Checking the box emits toggled, which writes the
  // same value back.
  if (always_ && always_->isChecked() != card_.state().always())
    always_->setChecked(card_.state().always());
  bool edited = CardText::edited(card_.request(), card_.state().text());
  // Acts only when the answer flips, so typing on in an already edited message does not fit the
  // window again at each key.
  if (edited != edited_) {
    edited_ = edited;
    editedNote_->setVisible(edited);
    if (resized_) resized_();
  }
}

void ApprovalCardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Style::color(ColorRole::panel));
  // Colours are looked up at each paint, not stored when the widgets are made, so they follow a
  // change in what Style::color gives.
  if (editor_) follow(editor_, ColorRole::text);
  if (always_) follow(always_, ColorRole::text2);
}

// Gets the keys that the focused child leaves unhandled. Return typed in the editor starts a new
// line there and does not come this far.
void ApprovalCardView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    card_.deny();
    return;
  }
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Return allows only where a slip costs little; sends need a click.
  if (enter && card_.state().armed() && card_.request().returnApproves()) {
    card_.allow();
    return;
  }
  QWidget::keyPressEvent(event);
}

CardWindow::CardWindow(ApprovalCard& card)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), card_(card) {
  useWindowRole(*this);
  setWindowTitle(Style::text(card.windowTitle()));
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new ApprovalCardView(card, [this] { fit(); });
  layout->addWidget(view_);
  // The state holds this callback and may outlive the window. The QPointer turns null when the
  // view is deleted, so a late change does nothing.
  card.state().changed = [view = QPointer<ApprovalCardView>(view_)] {
    if (view) view->refresh();
  };
  fit();
}

void CardWindow::fit() {
  // A note that was just shown or hidden counts only once the layout has
  // taken it in.
  view_->layout()->invalidate();
  view_->layout()->activate();
  // Wrapped labels grow taller as they get narrower, so the height is asked for at the fixed width
  // of 420; the plain size hint serves a layout without such labels.
  int wanted = view_->layout()->hasHeightForWidth()
                   ? view_->layout()->totalHeightForWidth(ApprovalCardView::width)
                   : view_->sizeHint().height();
  if (wanted == height() && width() == ApprovalCardView::width) return;
  QRect frame = geometry();
  setGeometry(frame.left(), frame.top(), ApprovalCardView::width, wanted);
}

// Fits before placing, because the left edge is worked out from the window's width.
void CardWindow::show() {
  fit();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen) {
    QRect area = screen->availableGeometry();
    // QRect::right is the last pixel inside, hence the + 1. On an area from 0 to 1919 the left
    // edge is 1920 - 420 - 16 = 1484, which leaves a gap of 16 on the right.
    move(area.right() + 1 - width() - 16, area.top() + 16);
  }
  // The qualified name is needed: a bare show() would call this method again without end.
  QWidget::show();
  raise();
}

// While hiding_ is set, a close event is not taken as the person's answer, so putting the window
// away from code does not deny the request.
void CardWindow::hide() {
  hiding_ = true;
  QWidget::hide();
  hiding_ = false;
}

void CardWindow::focus() {
  QWidget::show();
  raise();
  activateWindow();
  // The view's focus proxy passes this on to the Deny button.
  view_->setFocus();
}

void CardWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (!hiding_) card_.deny();
}

}  // namespace parlorix
