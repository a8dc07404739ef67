/*
 * Draws the strip where a message is written and the banner that offers a suggested text. Typing,
 * Return and the buttons go straight to the model, and refresh() copies the model's draft, reply,
 * file and sending state back into the widgets. The constructor calls refresh() once; a later
 * model change shows here only when refresh() runs again. The send-later sheet is a child dialog
 * that removes itself on closing and clears the composer's pointers to it. The banner is separate:
 * show() fills it, and its buttons pass clicks on without changing the text themselves.
 */
#include "ParlorixUI/widgets/Composer.hpp"

#include "ParlorixUI/widgets/SendLaterSheet.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/model/TimeWords.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

// Must be called from the widget's own paintEvent, since it opens a painter on the widget. The
// colour is looked up on each call, so a palette change shows at the next paint.
void fillRole(QWidget* widget, ColorRole role) {
  QPainter p(widget);
  p.fillRect(widget->rect(), Style::color(role));
}

}  // namespace

// ---- The field ----

DraftField::DraftField(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next control instead of putting a tab character in the message.
  setTabChangesFocus(true);
  setFont(Style::font(13));
  document()->setDocumentMargin(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Together with the transparent style sheet this lets the rounded box painted by the parent show
  // through.
  viewport()->setAutoFillBackground(false);
  setStyleSheet("QPlainTextEdit { background: transparent; }");
  // The vertical size policy is Fixed, so the field grows only if the layout asks sizeHint()
  // again, which updateGeometry() brings about. The limit of six lines must match the one in
  // sizeHint(): up to there the field grows, beyond it scrolls.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    updateGeometry();
    setVerticalScrollBarPolicy(lines() > 6 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  });
}

// Estimates the shown lines from text width rather than from the real layout. Each paragraph's
// width is divided by the viewport's, rounded up: 450 px of text in 200 px gives (450 + 199) / 200
// = 3. An empty paragraph still counts as one line, and the width is at least 1 so the division is
// never by zero.
int DraftField::lines() const {
  int count = 0;
  int width = std::max(1, viewport()->width());
  QFontMetrics metrics(font());
  for (auto block = document()->begin(); block.isValid(); block = block.next()) {
    int advance = metrics.horizontalAdvance(block.text());
    count += std::max(1, (advance + width - 1) / width);
  }
  return std::max(1, count);
}

QSize DraftField::sizeHint() const {
  int line = QFontMetrics(font()).lineSpacing();
  // With 16 px lines, three lines ask for 52 px; six or more all ask for 100 px.
  return {200, std::min(lines(), 6) * line + 4};
}

void DraftField::keyPressEvent(QKeyEvent* event) {
  bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Returning before the base class sees the key keeps a line break out of the draft. With Shift
  // or Alt held, the key goes on to the editor as usual.
  if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
    onSubmit();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void DraftField::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  // The accent edge is painted by the parent box, which would not repaint by itself when the focus
  // moves to or from its child.
  if (parentWidget()) parentWidget()->update();
}

void DraftField::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (parentWidget()) parentWidget()->update();
}

namespace {

// The rounded box behind the field: accent edge while it has the focus.
class FieldBox : public QWidget {
 public:
  explicit FieldBox(DraftField* field) : field_(field) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so the 1 px pen, centred on the path, fills whole pixels and is not
    // clipped at the widget's edge.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(Style::color(ColorRole::card));
    p.setPen(QPen(Style::color(field_->hasFocus() ? ColorRole::accent : ColorRole::border), 1));
    p.drawRoundedRect(r, 15, 15);
  }

 private:
  DraftField* field_;
};

}  // namespace

// ---- Composer ----

Composer::Composer(ChatsModel& model, std::function<Date()> clock, QWidget* parent)
    : QWidget(parent), model_(model), clock_(std::move(clock)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(8);

  notice_ = new TextLabel(
      "This number is signed out. Link it again in Settings → Phones to send from it.", 12,
      FontWeight::regular, ColorRole::text3);
  notice_->setWordWrap(true);
  column->addWidget(notice_);

  replyStrip_ = new QWidget;
  auto* reply = new QHBoxLayout(replyStrip_);
  reply->setContentsMargins(0, 0, 0, 0);
  reply->setSpacing(8);
  auto* bar = new Card(1.5, ColorRole::accent, std::nullopt);
  bar->setFixedSize(3, 30);
  reply->addWidget(bar);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  replyName_ = new TextLabel("", 11, FontWeight::semibold, ColorRole::accent);
  replyText_ = new TextLabel("", 12, FontWeight::regular, ColorRole::text2);
  replyText_->setElide(Qt::ElideRight);
  lines->addWidget(replyName_);
  lines->addWidget(replyText_);
  reply->addLayout(lines, 1);
  auto* noReply = new SymbolButton("xmark.circle.fill", 14, ColorRole::text3, {22, 22},
                                   "Don't reply to this message");
  connect(noReply, &QAbstractButton::clicked, this, [this] { model_.setReply(std::nullopt); });
  reply->addWidget(noReply);
  column->addWidget(replyStrip_);

  chip_ = new Card(12, ColorRole::chip, std::nullopt);
  chip_->setFixedHeight(24);
  chip_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  auto* chipRow = new QHBoxLayout(chip_);
  chipRow->setContentsMargins(8, 0, 4, 0);
  chipRow->setSpacing(6);
  chipRow->addWidget(new Symbol("paperclip", 12, ColorRole::text));
  chipName_ = new TextLabel("", 12, FontWeight::regular, ColorRole::text);
  chipName_->setElide(Qt::ElideMiddle);
  chipName_->setMinimumWidth(40);
  chipRow->addWidget(chipName_);
  auto* noFile =
      new SymbolButton("xmark.circle.fill", 12, ColorRole::text3, {18, 18}, "Remove the file");
  connect(noFile, &QAbstractButton::clicked, this, [this] { model_.setAttachment(std::nullopt); });
  chipRow->addWidget(noFile);
  column->addWidget(chip_, 0, Qt::AlignLeft);

  auto* input = new QHBoxLayout;
  input->setSpacing(8);
  attach_ = new SymbolButton("paperclip", 15, ColorRole::text2, {28, 30}, "Attach a file");
  connect(attach_, &QAbstractButton::clicked, this, [this] { model_.chooseAttachment(); });
  input->addWidget(attach_, 0, Qt::AlignBottom);
  field_ = new DraftField;
  field_->setAccessibleName(QStringLiteral("Message"));
  auto* box = new FieldBox(field_);
  fieldBox_ = box;
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(10, 7, 10, 7);
  // The box has to be the field's direct parent, because the focus handlers repaint
  // parentWidget().
  field_->setParent(box);
  boxRow->addWidget(field_);
  input->addWidget(box, 1, Qt::AlignBottom);
  later_ = new StyledButton(StyledButton::Kind::secondary, "Send Later…");
  later_->setFlags(false, true);
  later_->setToolTip("Choose when it goes");
  connect(later_, &QAbstractButton::clicked, this, [this] { openSendLater(); });
  auto* laterBox = new QVBoxLayout;
  laterBox->setContentsMargins(0, 0, 0, 2);
  laterBox->addWidget(later_);
  input->addLayout(laterBox);
  input->setAlignment(laterBox, Qt::AlignBottom);
  send_ = new SymbolButton("arrow.up.circle.fill", 24, ColorRole::accent, {30, 30}, "Send");
  connect(send_, &QAbstractButton::clicked, this, [this] { model_.send(); });
  input->addWidget(send_, 0, Qt::AlignBottom);
  auto* busy = new QProgressBar;
  // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedSize(30, 6);
  busy_ = busy;
  input->addWidget(busy_, 0, Qt::AlignBottom);
  column->addLayout(input);

  // The guard stops refresh() from echoing the model's own draft back to it while the field is
  // being filled.
  connect(field_, &QPlainTextEdit::textChanged, this, [this] {
    if (!applying_) model_.setDraft(field_->toPlainText().toStdString());
  });
  field_->onSubmit = [this] { model_.send(); };
  // Must come last: refresh() touches nearly every widget built above.
  refresh();
}

Composer::~Composer() {
  // The open sheet is a child: let it go before this composer is half gone,
  // so its farewell does not reach a composer that no longer exists.
  if (sheet_) {
    disconnect(sheet_, nullptr, this, nullptr);
    delete sheet_;
  }
}

void Composer::paintEvent(QPaintEvent*) {
  followTheme(this);
  fillRole(this, ColorRole::chrome);
}

void Composer::refresh() {
  bool canSend = model_.canSend();
  notice_->setVisible(!canSend);
  const auto& reply = model_.reply();
  replyStrip_->setVisible(reply.has_value());
  if (reply) {
    replyName_->setText(qt(BubbleWords::replyingTo(*reply)));
    // A quoted message without text is described by its kind instead.
    replyText_->setText(qt(reply->text ? *reply->text : MessageWords::kind(reply->kind)));
  }
  std::optional<std::string> id;
  if (reply) id = reply->id;
  // The focus moves to the field only when the reply target changes to another message. Without
  // the remembered id, each refresh during a reply would pull the focus back here. Clearing the
  // reply also clears the id, so choosing the same message again focuses once more.
  if (id != replyID_) {
    replyID_ = id;
    if (id) field_->setFocus();
  }
  const auto& file = model_.attachment();
  chip_->setVisible(file.has_value());
  if (file) {
    chipName_->setText(qt(file->filename().string()));
    // Keeps short names whole and caps long ones: a 180 px name asks for 182 px, while a 600 px
    // name asks for 260 and may be cut in the middle.
    chipName_->setMinimumWidth(
        std::min(260, chipName_->fontMetrics().horizontalAdvance(chipName_->text()) + 2));
  }
  attach_->setEnabled(canSend);
  field_->setEnabled(canSend);
  field_->setPlaceholderText(file ? "Caption" : "Message");
  // After a keystroke the two texts already agree, so the field is left alone; setting it anyway
  // would lose the cursor position and undo history. When they differ, the cursor is moved to the
  // end because setPlainText() puts it at the start.
  if (field_->toPlainText().toStdString() != model_.draft()) {
    applying_ = true;
    field_->setPlainText(qt(model_.draft()));
    field_->moveCursor(QTextCursor::End);
    applying_ = false;
  }
  bool ready = model_.composerCanSend();
  later_->setEnabled(ready);
  send_->setEnabled(ready);
  send_->setRole(ready ? ColorRole::accent : ColorRole::text3);
  // The send button and the busy bar take turns in the same place.
  send_->setVisible(!model_.sending());
  busy_->setVisible(model_.sending());
}

void Composer::openSendLater() {
  // The button's enabled state dates from the last refresh, so the model is asked again.
  if (!model_.composerCanSend()) return;
  const auto& file = model_.attachment();
  // A file's name takes precedence over the draft as the summary. It is copied, so the sheet does
  // not depend on later changes to the model.
  std::string summary = file ? file->filename().string() : model_.draft();
  // The old sheet must go before the new one is stored: its destroyed handler clears both pointers
  // and would otherwise wipe the new ones.
  delete sheet_;
  sheet_ = new QDialog(this);
  sheet_->setWindowTitle("Send Later");
  sheet_->setModal(true);
  auto* layout = new QVBoxLayout(sheet_);
  layout->setContentsMargins(0, 0, 0, 0);
  sendLater_ = new SendLaterSheet(
      summary,
      [this](Date at, std::optional<Date> by,
             std::function<void(std::optional<std::string>)> done) {
        // A null failure becomes nullopt, which tells the sheet that scheduling worked. The
        // callback holds only `done`, not the composer, so it may arrive after the composer is
        // gone.
        model_.schedule(at, by, [done = std::move(done)](std::exception_ptr failure) {
          done(failure ? std::optional<std::string>(failureMessage(failure)) : std::nullopt);
        });
      },
      clock_);
  layout->addWidget(sendLater_);
  // The guarded pointer makes a late onClose harmless once the dialog has been deleted.
  sendLater_->onClose = [sheet = QPointer<QDialog>(sheet_)] {
    if (sheet) sheet->close();
  };
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  connect(sheet_, &QObject::destroyed, this, [this] {
    sheet_ = nullptr;
    sendLater_ = nullptr;
  });
  // open() returns at once, so clean-up hangs on the destroyed signal rather than following this
  // call.
  sheet_->open();
}

// ---- Suggestion banner ----

SuggestionBanner::SuggestionBanner(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 10, 14, 10);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  head->addWidget(new Symbol("sparkles", 14, ColorRole::accent));
  header_ = new TextLabel("", 12, FontWeight::semibold, ColorRole::text);
  head->addWidget(header_);
  age_ = new TextLabel("", 11, FontWeight::regular, ColorRole::text3);
  head->addWidget(age_);
  head->addStretch(1);
  column->addLayout(head);
  text_ = new QPlainTextEdit;
  text_->setAccessibleName(QStringLiteral("Quoted message"));
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setFont(Style::font(13));
  text_->document()->setDocumentMargin(0);
  text_->setStyleSheet("QPlainTextEdit { background: transparent; }");
  text_->viewport()->setAutoFillBackground(false);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  column->addWidget(text_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(new TextLabel("Nothing is sent unless you send it.", 11, FontWeight::regular,
                                   ColorRole::text3));
  buttons->addStretch(1);
  auto* dismiss = new StyledButton(StyledButton::Kind::secondary, "Dismiss");
  dismiss->setFlags(false, true);
  // The local button hides the member of the same name, so `this->` is required here and for `use`
  // below.
  connect(dismiss, &QAbstractButton::clicked, this, [this] { this->dismiss(); });
  auto* use = new StyledButton(StyledButton::Kind::secondary, "Use");
  use->setFlags(false, true);
  use->setToolTip("Puts it in the message box, to change before you send it");
  connect(use, &QAbstractButton::clicked, this, [this] { this->use(); });
  send_ = new StyledButton(StyledButton::Kind::primary, "Send");
  connect(send_, &QAbstractButton::clicked, this, [this] { this->send(); });
  buttons->addWidget(dismiss);
  buttons->addWidget(use);
  buttons->addWidget(send_);
  column->addLayout(buttons);
}

void SuggestionBanner::show(const Store::DraftRow& suggestion, bool canSend, Date now) {
  header_->setText(qt("Suggested by " + suggestion.agent.value_or("an agent")));
  age_->setText(qt(ago(wholeSeconds(suggestion.createdAt, now))));
  // Unchanged text is not set again, so showing the banner anew to update the age keeps the
  // reader's selection and scroll position.
  if (text_->toPlainText().toStdString() != suggestion.text)
    text_->setPlainText(qt(suggestion.text));
  // The whole text, up to twelve lines before it scrolls.
  int lines = std::max(1, static_cast<int>(text_->document()->blockCount()));
  int wrapped = 0;
  QFontMetrics metrics(text_->font());
  // The floor of 200 keeps the line count reasonable while the viewport is still very narrow. At
  // 400 px, a 900 px paragraph counts as three lines and an empty one as one.
  int width = std::max(200, text_->viewport()->width());
  for (auto block = text_->document()->begin(); block.isValid(); block = block.next())
    wrapped += std::max(1, (metrics.horizontalAdvance(block.text()) + width - 1) / width);
  lines = std::max(lines, wrapped);
  // With 16 px lines and no frame, four lines give 72 px; twelve or more stop at 200 px and the
  // rest scrolls.
  text_->setFixedHeight(std::min(lines, 12) * metrics.lineSpacing() + 2 * text_->frameWidth() + 8);
  // Only sending depends on `canSend`; the text can still be used or dismissed.
  send_->setEnabled(canSend);
}

void SuggestionBanner::paintEvent(QPaintEvent*) {
  followTheme(this);
  fillRole(this, ColorRole::accentSoft);
}

}  // namespace parlorix
