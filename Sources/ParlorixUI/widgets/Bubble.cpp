/*
 * Builds the widgets of one chat message from a BubbleValues and builds them all anew when the
 * values differ. BubbleWords and MessageWords decide what is said and which case applies, and
 * build turns that into cards, labels and buttons. Clicks and menu entries leave through the
 * actions given at construction. Whether the text found in a photo is unfolded is kept in the
 * bubble itself, so it survives a rebuild.
 */
#include "ParlorixUI/widgets/Bubble.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/MessagesParts.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

// setValues trusts this to decide on a rebuild: a value that build reads but this leaves out could
// change without the bubble showing it.
bool BubbleValues::operator==(const BubbleValues& o) const {
  // Messages compare by what a view redraws; the quote and the flags too.
  return message == o.message && message.senderName == o.message.senderName &&
         message.fileName == o.message.fileName && isGroup == o.isGroup && quoted == o.quoted &&
         hasQuote == o.hasQuote && canAct == o.canAct && reading == o.reading &&
         readError == o.readError && canReadMedia == o.canReadMedia;
}

namespace {

QString qt(const std::string& s) {
  return Style::text(s);
}

WrappedText* wrapped(const std::string& text, double size, ColorRole role, bool selectable) {
  return new WrappedText(text, size, role, 496, selectable);
}

// A note in italics: the deleted mark, a quote not loaded, what a reading
// found, the edited mark.
TextLabel* italic(const std::string& text, double size, FontWeight weight, ColorRole role) {
  auto* label = new TextLabel(text, size, weight, role);
  auto font = label->font();
  font.setItalic(true);
  label->setFont(font);
  return label;
}

std::string capitalised(std::string text) {
  // toupper is undefined for negative values, and a char outside ASCII can be negative, hence the
  // cast. Only the first byte changes: "read" becomes "Read".
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

MessageBubble::MessageBubble(BubbleValues values, BubbleActions actions, QWidget* parent)
    : QWidget(parent), actions(std::move(actions)), values_(std::move(values)) {
  // As tall as its content, never stretched by the list around it.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  // Needs values_, which the initialiser list has already filled.
  build();
}

// Equal values leave the widgets alone, so a selection in the text or a button being pressed is
// not lost to an update that changes nothing here.
void MessageBubble::setValues(BubbleValues values) {
  if (values == values_) return;
  values_ = std::move(values);
  build();
}

// Runs at construction, on new values and when the photo text is folded or unfolded. It starts
// from an empty widget each time, so nothing may hold on to a child or to column_ across a call.
void MessageBubble::build() {
  // A widget takes a new layout only once the old one is gone. Deleting the layout leaves the
  // child widgets in place, so they are removed one by one below.
  delete layout();
  for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Deletion waits for the event loop because build may be running inside a click on one of
    // these very children. Until then the old bubble is hidden, and renamed so that a search for
    // "bubble" finds the new one. A menu opened with this widget as its parent is a direct child
    // too and goes with the rest.
    child->hide();
    child->setObjectName("gone");
    child->deleteLater();
  }
  const auto& m = values_.message;
  bool mine = m.fromMe;

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(2);
  // The stretch and the 80 of free space go on the side away from the sender's edge: left of the
  // person's own messages, right of the others. A long bubble thus still shows whose it is.
  if (mine) outer->addSpacing(80), outer->addStretch(1);
  outer->addLayout(stack);
  if (!mine) outer->addStretch(1), outer->addSpacing(80);

  auto* bubble = new Card(12, mine ? ColorRole::bubbleMine : ColorRole::bubbleTheirs, 1,
                          mine ? std::nullopt : std::optional(ColorRole::line));
  bubble->setObjectName("bubble");
  bubble->setMaximumWidth(520);
  column_ = new QVBoxLayout(bubble);
  column_->setContentsMargins(10, 7, 10, 7);
  column_->setSpacing(4);
  stack->addWidget(bubble, 0, mine ? Qt::AlignRight : Qt::AlignLeft);

  // The sender is named only in groups and only for others; a missing name reads "Unknown".
  if (values_.isGroup && !mine)
    column_->addWidget(new TextLabel(m.senderName.value_or("Unknown"), 12, FontWeight::semibold,
                                     ColorRole::sender));
  // A deleted message shows this note in place of quote, media and text. The footer and the
  // reactions below are still built.
  if (m.deleted) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new Symbol("nosign", 13, ColorRole::text3));
    auto* label = italic("This message was deleted", 13, FontWeight::regular, ColorRole::text3);
    row->addWidget(label);
    row->addStretch(1);
    column_->addLayout(row);
  } else {
    if (values_.hasQuote) {
      auto* quote = new Card(6, ColorRole::text, 0.05, std::nullopt);
      auto* row = new QHBoxLayout(quote);
      row->setContentsMargins(6, 6, 6, 6);
      row->setSpacing(6);
      auto* bar = new Card(1.5, ColorRole::accent, std::nullopt);
      bar->setFixedWidth(3);
      row->addWidget(bar);
      auto* lines = new QVBoxLayout;
      lines->setSpacing(1);
      // hasQuote and quoted are separate because a message can answer one that is not at hand; the
      // quote box then says so and shows no name or body.
      if (!values_.quoted) {
        auto* label =
            italic("A message not loaded here", 12, FontWeight::regular, ColorRole::text3);
        lines->addWidget(label);
      } else {
        auto [name, body] = BubbleWords::quoteLines(*values_.quoted);
        lines->addWidget(new TextLabel(name, 11, FontWeight::semibold, ColorRole::accent));
        auto* text = new TextLabel(body, 12, FontWeight::regular, ColorRole::text2);
        text->setElide(Qt::ElideRight);
        lines->addWidget(text);
      }
      row->addLayout(lines, 1);
      column_->addWidget(quote);
    }
    if (BubbleWords::showsMedia(m)) {
      auto* media = new Card(8, ColorRole::text, 0.04, std::nullopt);
      media->setObjectName("media");
      auto* row = new QHBoxLayout(media);
      row->setContentsMargins(6, 6, 6, 6);
      row->setSpacing(10);
      auto* tile = new Card(7, ColorRole::chip, 1, std::nullopt);
      tile->setFixedSize(36, 36);
      auto* tileRow = new QHBoxLayout(tile);
      tileRow->setContentsMargins(10, 10, 10, 10);
      tileRow->addWidget(new Symbol(MessageWords::symbol(m.kind), 16, ColorRole::text2));
      row->addWidget(tile);
      auto* lines = new QVBoxLayout;
      lines->setSpacing(1);
      auto* name = new TextLabel(m.fileName.value_or(MessageWords::kind(m.kind)), 13,
                                 FontWeight::semibold, ColorRole::text);
      // Cutting in the middle keeps the end of a file name, and so its extension, in view.
      name->setElide(Qt::ElideMiddle);
      name->setMinimumWidth(120);
      lines->addWidget(name);
      lines->addWidget(
          new TextLabel(BubbleWords::mediaDetails(m), 11, FontWeight::regular, ColorRole::text3));
      row->addLayout(lines, 1);
      // Without hasMedia the file is still described, but there is nothing to offer for saving.
      if (m.hasMedia) {
        row->addSpacing(8);
        auto* save = new StyledButton(StyledButton::Kind::secondary, "Save…");
        save->setFlags(false, true);
        save->setToolTip("Downloads it from WhatsApp and saves it where you choose");
        connect(save, &QAbstractButton::clicked, this, [this] { actions.save(); });
        row->addWidget(save);
      }
      column_->addWidget(media);
    }
    // Exactly one case comes back for the media's words, so a transcript, the controls to get one
    // and a note that nothing was found never show together.
    auto shown =
        BubbleWords::mediaText(m, values_.canReadMedia, values_.reading, values_.readError);
    using Kind = BubbleWords::MediaText::Kind;
    switch (shown.kind) {
      case Kind::none:
        break;
      case Kind::transcript: {
        column_->addWidget(new TextLabel("Transcript", 10, FontWeight::semibold, ColorRole::text3));
        column_->addWidget(wrapped(shown.text, 12, ColorRole::text2, true));
        break;
      }
      case Kind::imageText: {
        auto* toggle = new StyledButton(StyledButton::Kind::link, (showsImageText_ ? "▾ " : "▸ ") +
                                                                      std::string("Text in photo"));
        toggle->setObjectName("imageTextToggle");
        // Flips the flag and rebuilds, which puts this button among the children waiting for
        // deletion; its replacement carries the other arrow. setValues does not touch the flag, so
        // unfolded text stays open through updates.
        connect(toggle, &QAbstractButton::clicked, this, [this] {
          showsImageText_ = !showsImageText_;
          build();
        });
        column_->addWidget(toggle, 0, Qt::AlignLeft);
        if (showsImageText_) column_->addWidget(wrapped(shown.text, 12, ColorRole::text2, true));
        break;
      }
      case Kind::readControls: {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* button = new StyledButton(StyledButton::Kind::secondary, shown.button);
        button->setFlags(false, true);
        button->setToolTip(qt(shown.help));
        // Disabled while a reading runs, so a second one cannot be started from here.
        button->setEnabled(!values_.reading);
        connect(button, &QAbstractButton::clicked, this, [this] { actions.readMedia(); });
        row->addWidget(button);
        if (values_.reading) {
          auto* busy = new QProgressBar;
          // A range from 0 to 0 makes the bar show activity without a measure of progress.
          busy->setRange(0, 0);
          busy->setFixedSize(60, 6);
          busy->setTextVisible(false);
          row->addWidget(busy);
        }
        row->addStretch(1);
        column_->addLayout(row);
        // The error goes under the button, which stays in place, so the person can try again once
        // no reading is running.
        if (shown.error) column_->addWidget(wrapped(*shown.error, 11, ColorRole::danger, false));
        break;
      }
      case Kind::nothingFound:
      case Kind::unavailable: {
        auto* label = italic(shown.text, 11, FontWeight::regular, ColorRole::text3);
        column_->addWidget(label);
        break;
      }
    }
    if (m.text && !m.text->empty()) {
      auto* text = wrapped(*m.text, 13, ColorRole::text, true);
      text->setObjectName("text");
      column_->addWidget(text);
    } else if (BubbleWords::showsKindLabel(m)) {
      auto* row = new QHBoxLayout;
      row->setSpacing(5);
      row->addWidget(new Symbol(MessageWords::symbol(m.kind), 14, ColorRole::text2));
      row->addWidget(
          new TextLabel(MessageWords::kind(m.kind), 13, FontWeight::regular, ColorRole::text2));
      row->addStretch(1);
      column_->addLayout(row);
    }
  }
  auto* footer = new QHBoxLayout;
  footer->setSpacing(4);
  footer->addStretch(1);
  // A message both edited and deleted shows only the deleted note, as there are no edited words
  // left to mark.
  if (m.edited && !m.deleted) {
    auto* edited = italic("edited", 10, FontWeight::regular, ColorRole::text3);
    footer->addWidget(edited);
  }
  // Cut to whole seconds for QDateTime, which then gives the time of day in the local zone. Only
  // that time is shown, in the locale's short form, without the day.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m.at.time_since_epoch());
  auto time = QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds.count()).time(),
                                 QLocale::ShortFormat);
  footer->addWidget(new TextLabel(time.toStdString(), 10, FontWeight::regular, ColorRole::text3));
  if (mine)
    if (auto ticks = MessageWords::ticks(m.status)) {
      // Both of these statuses colour the ticks with the accent; any other that has ticks stays
      // grey, and the tooltip names the status.
      bool seen = m.status == "read" || m.status == "played";
      auto* label = new TextLabel(*ticks, 10, FontWeight::regular,
                                  seen ? ColorRole::accent : ColorRole::text3);
      label->setObjectName("ticks");
      label->setToolTip(qt(capitalised(*m.status)));
      footer->addWidget(label);
    }
  column_->addLayout(footer);

  // The chips go into stack under the bubble, not inside it, one for each entry that
  // reactionCounts returns.
  if (!m.reactions.empty()) {
    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(6, 0, 6, 0);
    chips->setSpacing(4);
    for (const auto& count : BubbleWords::reactionCounts(m.reactions)) {
      auto* chip = new Card(10, ColorRole::card, 1, ColorRole::line);
      chip->setObjectName("chip");
      chip->setFixedHeight(20);
      auto* inside = new QHBoxLayout(chip);
      inside->setContentsMargins(6, 0, 6, 0);
      auto* label =
          new TextLabel(BubbleWords::chip(count), 12, FontWeight::regular, ColorRole::text);
      label->setObjectName("chipText");
      inside->addWidget(label);
      chips->addWidget(chip);
    }
    // The stretch pushes the chips to the edge the bubble is aligned to: first in the row for own
    // messages, last for others.
    if (mine)
      chips->insertStretch(0, 1);
    else
      chips->addStretch(1);
    stack->addLayout(chips);
  }
}

// The entries and their order come from BubbleWords::menu, and the result may be empty. Each
// action has this bubble as its receiver, so none fires after the bubble is gone, even if the menu
// belongs to another parent.
QMenu* MessageBubble::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const auto& m = values_.message;
  for (auto item : BubbleWords::menu(m, values_.canAct)) {
    switch (item) {
      case BubbleWords::MenuItem::reply:
        menu->addAction("Reply", this, [this] { actions.reply(); });
        break;
      case BubbleWords::MenuItem::react: {
        auto* react = menu->addMenu("React");
        for (auto emoji : BubbleWords::reactionChoices) {
          // An owned string, captured by value, because the action runs long after the loop
          // variable has gone.
          std::string e(emoji);
          react->addAction(qt(e), this, [this, e] { actions.react(e); });
        }
        react->addSeparator();
        react->addAction("Remove My Reaction", this, [this] { actions.react(""); });
        break;
      }
      case BubbleWords::MenuItem::copyText: {
        // Taken when the menu is made, so the entry copies the words it was opened on even if the
        // values change meanwhile. It relies on BubbleWords::menu offering this entry only for a
        // message that has text.
        std::string text = *m.text;
        menu->addAction("Copy Text", this, [this, text] { actions.copy(text); });
        break;
      }
      case BubbleWords::MenuItem::saveMedia:
        menu->addAction("Save Media…", this, [this] { actions.save(); });
        break;
    }
  }
  return menu;
}

void MessageBubble::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = makeMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // An empty menu is never shown and so never closes, which means WA_DeleteOnClose would not free
  // it.
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  // popup returns at once and the menu lives on after this method, which is why it is on the heap
  // and deletes itself on closing.
  menu->popup(event->globalPos());
}

}  // namespace parlorix
