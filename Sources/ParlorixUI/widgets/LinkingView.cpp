/*
 * Draws the steps of linking a phone, one screen at a time, from a LinkingModel. The model calls
 * its changed callback, refresh() calls build(), and build() replaces the whole content with
 * widgets for the model's current screen; clicks and typing go back to the model, which decides
 * what comes next. Typing in the number field is the exception: it mutes the callback so that the
 * field survives the keystroke. The QR picture is drawn into an image first, shared by the frame
 * that shows it and by qrImage(). The view borrows the model, which must outlive it.
 */
#include "ParlorixUI/widgets/LinkingView.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Pieces.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace QRImage {

QImage draw(const std::string& text, int scale) {
  static std::string cachedText;
  static QImage cachedImage;
  if (!cachedImage.isNull() && cachedText == text) return cachedImage;
  auto matrix = QRCode::encode(text);
  // A text that cannot be encoded gives a null image, which CodeFrame turns into a message. The
  // cache is left as it was, so the last good image stays available for its own text.
  if (!matrix) return {};
  // The quiet zone is added on both sides. If it were 4 modules wide, a 21-module matrix would
  // take 29 modules, or 232 pixels a side at scale 8.
  int modules = matrix->size + 2 * QRCode::quietZone;
  QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  QPainter p(&image);
  for (int y = 0; y < matrix->size; ++y)
    for (int x = 0; x < matrix->size; ++x)
      if (matrix->at(x, y))
        p.fillRect((x + QRCode::quietZone) * scale, (y + QRCode::quietZone) * scale, scale, scale,
                   Qt::black);
  // Painting has to end before the image is copied to the cache and returned, since an image
  // should not be shared while a painter is still active on it.
  p.end();
  cachedText = text;
  cachedImage = image;
  return image;
}

}  // namespace QRImage

namespace {

TextLabel* centred(const std::string& text, double pixels, FontWeight weight, ColorRole role) {
  auto* label = wrappingLabel(text, pixels, weight, role);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// The code on white, scaled without smoothing to 240 points.
class CodeFrame : public QWidget {
 public:
  explicit CodeFrame(QImage image) : image_(std::move(image)) {
    // The side is the 240-point code plus a 12-point margin all round: 240 + 2 * 12 = 264.
    setFixedSize(264, 264);
    setAccessibleName(QStringLiteral("QR code for linking WhatsApp"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Style::color(ColorRole::border), 1));
    p.setBrush(Qt::white);
    // The half-pixel inset centres the one-pixel pen on pixel centres, so the straight edges of
    // the border come out crisp and inside the widget.
    p.drawRoundedRect(QRectF(0.5, 0.5, 263, 263), 12, 12);
    if (image_.isNull()) {
      p.setPen(Style::color(ColorRole::danger));
      p.drawText(QRect(12, 12, 240, 240), Qt::AlignCenter | Qt::TextWordWrap,
                 QStringLiteral("Parlorix could not draw the code. Link with a phone number "
                                "instead."));
      return;
    }
    // Without smoothing, scaling keeps each module's edge hard; blended grey edges would make the
    // code harder for a camera to read.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(12, 12, 240, 240), image_);
  }

 private:
  QImage image_;
};

// A step's number on an accent circle.
class StepNumber : public QWidget {
 public:
  explicit StepNumber(int number) : number_(number) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Style::color(ColorRole::accent));
    p.drawEllipse(QRectF(0, 0, 18, 18));
    p.setPen(Style::color(ColorRole::onAccent));
    p.setFont(Style::font(11, FontWeight::bold));
    p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

// Lays out the items as numbered rows, counting from 1. The numbers stay at the top of their row,
// level with the first line of a text that wraps.
QWidget* steps(const std::vector<std::string>& items) {
  auto* box = new QWidget;
  box->setMaximumWidth(380);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new StepNumber(static_cast<int>(i + 1)), 0, Qt::AlignTop);
    auto* text = new TextLabel(items[i], 13, FontWeight::regular, ColorRole::text2);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    column->addLayout(row);
  }
  return box;
}

}  // namespace

// The callback is set first, then the first screen is built directly without waiting for a change.
LinkingView::LinkingView(LinkingModel& model, QWidget* parent)
    : QWidget(parent), model_(model), outer_(new QVBoxLayout(this)) {
  outer_->setContentsMargins(28, 28, 28, 28);
  model_.changed = [this] { refresh(); };
  build();
}

// The callback captures this view and the model lives on, so it is replaced by an empty one before
// the view goes away.
LinkingView::~LinkingView() {
  model_.changed = [] {};
}

void LinkingView::refresh() {
  build();
}

void LinkingView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Style::color(ColorRole::window));
}

void LinkingView::build() {
  // A build is often started by a click on a button inside the old content, by way of the model's
  // callback. Deleting that button while its signal is still running would crash, so deletion
  // waits for the event loop; hiding takes the old screen out of sight and out of the layout's
  // space until then.
  if (content_) content_->deleteLater();
  if (content_) content_->hide();
  content_ = new QWidget;
  // The column's width, so that texts wrap at it rather than at their own.
  content_->setFixedWidth(460);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  // Cleared on each build so that qrImage() returns null on screens other than the QR one.
  qr_ = QImage();
  // Labels get the column's full width, so they wrap at it and centre their own text. Other
  // widgets keep their own size and are centred in the column.
  auto add = [&](QWidget* widget) {
    if (qobject_cast<TextLabel*>(widget))
      column->addWidget(widget);
    else
      column->addWidget(widget, 0, Qt::AlignHCenter);
  };
  // The title doubles as the object name, which is how the public button() finds it. Changing a
  // title here therefore means changing the lookups that use it, such as "Get a Pairing Code"
  // below.
  auto button = [&](StyledButton::Kind kind, const std::string& title, auto action) {
    auto* made = new StyledButton(kind, title);
    made->setObjectName(Style::text(title));
    connect(made, &QAbstractButton::clicked, this, action);
    return made;
  };

  switch (model_.screen()) {
    case LinkingModel::Screen::intro: {
      add(new SymbolIcon("iphone.and.arrow.forward", ColorRole::accent, 34));
      add(centred("Link your phone", 20, FontWeight::bold, ColorRole::text));
      add(
          centred("Parlorix joins your WhatsApp as a linked device, like WhatsApp Web. Your phone "
                  "stays in charge: it can unlink Parlorix at any time, and agents see only what "
                  "you allow.",
                  13, FontWeight::regular, ColorRole::text2));
      if (auto cannot = model_.cannotLink())
        add(centred(*cannot, 12, FontWeight::semibold, ColorRole::text));
      if (auto error = model_.error())
        add(centred(*error, 12, FontWeight::semibold, ColorRole::danger));
      if (model_.usingCode()) {
        add(
            centred("Your WhatsApp number, with its country code. WhatsApp shows a notification "
                    "on that phone; you type the code Parlorix shows here.",
                    12, FontWeight::regular, ColorRole::text3));
        auto* field = new BoxField("+34 600 000 000");
        field->setObjectName(QStringLiteral("phone"));
        field->setFixedWidth(240);
        // The number is kept in the model, so it comes back when this screen is rebuilt. Setting
        // it from code does not emit textEdited, so the handler below does not run for it.
        field->field()->setText(Style::text(model_.phone()));
        field->onSubmit = [this] { model_.startWithPhone(); };
        // The callback is muted around setPhone(), because a rebuild at each keystroke would
        // replace the field and lose the focus and cursor position. The one thing on screen that
        // depends on the number, whether a code can be asked for, is then updated by hand.
        connect(field->field(), &QLineEdit::textEdited, this, [this](const QString& text) {
          auto keep = model_.changed;
          model_.changed = [] {};
          model_.setPhone(text.toStdString());
          model_.changed = keep;
          if (auto* get = this->button(QStringLiteral("Get a Pairing Code")))
            get->setEnabled(model_.canSubmit());
        });
        add(field);
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(button(StyledButton::Kind::secondary, "Back", [this] { model_.back(); }));
        auto* get = button(StyledButton::Kind::primary, "Get a Pairing Code",
                           [this] { model_.startWithPhone(); });
        get->setEnabled(model_.canSubmit());
        line->addWidget(get);
        add(row);
      } else {
        add(button(StyledButton::Kind::primary, "Show a QR Code", [this] { model_.showQR(); }));
        add(button(StyledButton::Kind::link, "Link with a phone number instead",
                   [this] { model_.useCode(); }));
      }
      if (model_.hasDone())
        add(button(StyledButton::Kind::link, "Not Now", [this] { model_.notNow(); }));
      break;
    }
    case LinkingModel::Screen::waiting:
      add(centred("Asking WhatsApp for a code…", 13, FontWeight::regular, ColorRole::text2));
      add(button(StyledButton::Kind::secondary, "Cancel", [this] { model_.cancel(); }));
      break;
    case LinkingModel::Screen::qr: {
      add(centred("Scan this with your phone", 18, FontWeight::bold, ColorRole::text));
      // The same image is kept for qrImage() and handed to the frame. When it is null the frame
      // explains the failure and the phone number link below still offers a way on.
      qr_ = QRImage::draw(model_.qrText());
      add(new CodeFrame(qr_));
      add(steps({"Open WhatsApp on your phone.", "Go to Settings → Linked Devices → Link a Device.",
                 "Point your phone at this code. It changes every few seconds; any current one "
                 "works."}));
      auto* row = new QWidget;
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(10);
      line->addWidget(button(StyledButton::Kind::secondary, "Cancel", [this] { model_.cancel(); }));
      line->addWidget(button(StyledButton::Kind::link, "Use a phone number instead",
                             [this] { model_.switchToCode(); }));
      add(row);
      break;
    }
    case LinkingModel::Screen::code: {
      add(centred("Type this code on your phone", 18, FontWeight::bold, ColorRole::text));
      auto* box = new Card(10, ColorRole::sunken, ColorRole::border);
      auto* inset = new QVBoxLayout(box);
      inset->setContentsMargins(22, 12, 22, 12);
      auto* code = new TextLabel(LinkingModel::displayCode(model_.code()), 34, FontWeight::semibold,
                                 ColorRole::text);
      QFont mono = code->font();
      mono.setStyleHint(QFont::Monospace);
      mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
      mono.setLetterSpacing(QFont::AbsoluteSpacing, 2);
      code->setFont(mono);
      code->setTextInteractionFlags(Qt::TextSelectableByMouse);
      inset->addWidget(code);
      add(box);
      add(steps({"Open the notification WhatsApp just sent your phone, or open WhatsApp.",
                 "Go to Settings → Linked Devices → Link a Device → Link with phone number "
                 "instead.",
                 "Type this code."}));
      add(button(StyledButton::Kind::secondary, "Cancel", [this] { model_.cancel(); }));
      break;
    }
    case LinkingModel::Screen::linked:
      add(new SymbolIcon("checkmark.circle.fill", ColorRole::liveDot, 40));
      add(centred(model_.linkedTitle(), 18, FontWeight::bold, ColorRole::text));
      add(centred(LinkingModel::linkedText(), 13, FontWeight::regular, ColorRole::text2));
      add(button(StyledButton::Kind::primary, "Done", [this] { model_.done(); }));
      // The new content joins the view's layout only after this switch, so focus is set from a
      // zero timer once the event loop runs again. The button is the timer's context object, so
      // the call is dropped if a rebuild deletes the button first.
      if (auto* done = this->button(QStringLiteral("Done")))
        QTimer::singleShot(0, done, [done] { done->setFocus(); });
      break;
  }
  outer_->addWidget(content_, 1, Qt::AlignCenter);
}

// Looks only in the current content, so a button from the previous screen is not found even while
// its deletion is pending. Null means the current screen has no button with that exact title.
StyledButton* LinkingView::button(const QString& title) const {
  return content_ ? content_->findChild<StyledButton*>(title) : nullptr;
}

BoxField* LinkingView::phoneField() const {
  return content_ ? content_->findChild<BoxField*>(QStringLiteral("phone")) : nullptr;
}

QImage LinkingView::qrImage() const {
  return qr_;
}

// Collects the labels at any depth, including the texts of the steps. The step numbers are
// painted, not labels, so they are missing from the list.
QStringList LinkingView::texts() const {
  QStringList all;
  for (auto* label : content_->findChildren<TextLabel*>())
    all << label->text();
  return all;
}

}  // namespace parlorix
