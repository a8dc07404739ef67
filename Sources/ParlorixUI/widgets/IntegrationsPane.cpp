/*
 * Shows the AI apps as a card of rows and turns a click into an install or uninstall request on
 * the Integrations model. Data flows one way: the model calls its changed callback, rebuild()
 * throws the old content away and lays out a new one from the model's current answers, and the
 * buttons call apply() on the model. No row state is kept in the pane, so the lookup methods at
 * the end find widgets by object name inside the current content. The pane borrows the model by
 * reference, and the model must outlive it because the destructor still writes to it.
 */
#include "ParlorixUI/widgets/IntegrationsPane.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ParlorixUI/model/Text.hpp"
#include "ParlorixUI/widgets/Components.hpp"
#include "ParlorixUI/widgets/Pieces.hpp"
#include "ParlorixUI/widgets/Style.hpp"

namespace parlorix {

namespace {

class Divider : public QWidget {
 public:
  // The object name is what dividers() counts, so a renamed divider would drop out of that count.
  Divider() {
    setFixedHeight(1);
    setObjectName(QStringLiteral("divider"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Style::color(ColorRole::line));
  }
};

// A small spinning ring for the row being changed.
class Busy : public QWidget {
 public:
  Busy() {
    setFixedSize(16, 16);
    setObjectName(QStringLiteral("busy"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Style::color(ColorRole::text3), 2));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 90 and sweeping 270 degrees draws from twelve o'clock round by the left and bottom to
    // three o'clock, leaving the upper right quarter open.
    p.drawArc(QRectF(2, 2, 12, 12), 90 * 16, 270 * 16);
  }
};

}  // namespace

// The callback is set before the first rebuild(), and assigning it replaces whatever callback the
// model held. The first build uses what the model already knows; fresh states are asked for when
// the page is shown.
IntegrationsPane::IntegrationsPane(Integrations& integrations, QWidget* parent)
    : QWidget(parent), integrations_(integrations), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(24, 20, 24, 20);
  integrations_.changed = [this] { rebuild(); };
  rebuild();
}

// The callback captures this pane, so it is swapped for an empty one; otherwise the model's next
// change would call rebuild() on a destroyed object.
IntegrationsPane::~IntegrationsPane() {
  integrations_.changed = [] {};
}

std::string IntegrationsPane::shortened(const std::string& text) {
  return truncated(text, 200);
}

void IntegrationsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every time the page comes up, so it shows what the apps' settings say
  // now.
  if (!event->spontaneous()) integrations_.refresh();
}

void IntegrationsPane::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Style::color(ColorRole::window));
}

// Deleting the content also deletes its rows, labels and buttons, so pointers handed out by
// button() are valid only until the next rebuild. On the first call content_ is null and the
// delete does nothing.
void IntegrationsPane::rebuild() {
  delete content_;
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(new SettingsHeading("AI apps"));
  column->addWidget(wrappingLabel(
      "Add Parlorix to an AI app. Parlorix writes only its own entry in that app’s settings and "
      "leaves everything else as it was. The app then reaches your chats only as far as Privacy "
      "and Actions allow.",
      13, FontWeight::regular, ColorRole::text2));
  if (const auto& failed = integrations_.statusFailed()) {
    column->addWidget(
        wrappingLabel("Parlorix could not read the AI apps’ settings: " + shortened(*failed), 12,
                      FontWeight::regular, ColorRole::danger));
  }

  auto* list = new Card(10, ColorRole::card, ColorRole::line);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  const auto& clients = Integrations::all();
  // One flag locks all the rows: without a helper no change can be made, and while one app is
  // being changed the others wait for it too.
  bool disabled = !integrations_.helper() || integrations_.working();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto& client = clients[i];
    auto found = integrations_.registered().find(client.id);
    // An app the report does not name shows as not added.
    const Integrations::Registration state = found == integrations_.registered().end()
                                                 ? Integrations::Registration::notAdded
                                                 : found->second;
    auto* row = new QWidget;
    // The client's ID names the row, and button(), statusText() and busy() find the row by it. The
    // names inside the row repeat from row to row, so they identify a widget only together with
    // the row.
    row->setObjectName(QString::fromStdString(client.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 12, 14, 12);
    line->setSpacing(12);
    line->addWidget(new Monogram(initials(client.name), 32, false, false));
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(new TextLabel(client.name, 13, FontWeight::semibold, ColorRole::text));
    // The defaults stand for an app that is not added; the two branches below override both the
    // words and the colour.
    std::string status = "Not added";
    ColorRole role = ColorRole::text3;
    if (state == Integrations::Registration::added) {
      status = "Added · uses this copy of Parlorix";
      role = ColorRole::liveText;
    } else if (state == Integrations::Registration::elsewhere) {
      status = "Added, but points at another copy of Parlorix";
      role = ColorRole::waitIcon;
    }
    auto* statusLabel = new TextLabel(status, 12, FontWeight::regular, role);
    statusLabel->setObjectName(QStringLiteral("status"));
    words->addWidget(statusLabel);
    // A change that failed says why; otherwise a file the helper could not
    // read says what is wrong with it and where.
    const std::string* failure = nullptr;
    if (auto found = integrations_.failed().find(client.id); found != integrations_.failed().end())
      failure = &found->second;
    else if (auto problem = integrations_.problems().find(client.id);
             problem != integrations_.problems().end())
      failure = &problem->second;
    if (failure) {
      auto* text = wrappingLabel(shortened(*failure), 12, FontWeight::regular, ColorRole::danger);
      // The label shows a shortened text in at most three lines, so the tooltip carries the whole
      // message.
      text->setToolTip(Style::text(*failure));
      text->setMaximumLines(3);
      words->addWidget(text);
    }
    // The stretch of 1 gives the words the spare width, which keeps the ring and the button at the
    // right edge.
    line->addLayout(words, 1);
    // While a change runs, only the row whose ID the model names gets the ring, although all the
    // rows are disabled.
    if (integrations_.working() == client.id) line->addWidget(new Busy);
    std::string title = state == Integrations::Registration::added       ? "Remove"
                        : state == Integrations::Registration::elsewhere ? "Repoint"
                                                                         : "Add";
    auto* button =
        new StyledButton(state == Integrations::Registration::added ? StyledButton::Kind::secondary
                                                                    : StyledButton::Kind::primary,
                         title);
    if (state == Integrations::Registration::added) button->setFlags(false, true);
    button->setObjectName(QStringLiteral("action"));
    // Adding and repointing are the same request: an app in the elsewhere state shows "Repoint"
    // but sends "install". Only an added app sends "uninstall".
    std::string verb = state == Integrations::Registration::added ? "uninstall" : "install";
    // The verb and the client are captured by value because verb is a local of this loop pass and
    // is gone when the click comes.
    connect(button, &QAbstractButton::clicked, this,
            [this, verb, client] { integrations_.apply(verb, client); });
    line->addWidget(button);
    // Disabling the row disables its children with it, so the button needs no call of its own.
    row->setEnabled(!disabled);
    rows->addWidget(row);
    // Dividers go between rows and not after the last one: four clients would give three dividers.
    if (i + 1 < clients.size()) rows->addWidget(new Divider);
  }
  column->addWidget(list);
  column->addWidget(wrappingLabel(
      "Claude Desktop is quit and reopened while Parlorix adds itself; Parlorix asks first. "
      "Restart the other apps, or start a new conversation, to pick up the change.",
      12, FontWeight::regular, ColorRole::text3));
  // The command starts with the helper's path, so this section, and with it the "terminal" name
  // that showsTerminal() looks for, exists only when a helper is known.
  if (const auto& helper = integrations_.helper()) {
    auto* heading = new SettingsHeading("From Terminal");
    heading->setObjectName(QStringLiteral("terminal"));
    column->addWidget(heading);
    auto* box = new Card(10, ColorRole::sunken, std::nullopt);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(10, 10, 10, 10);
    auto* command = new TextLabel(*helper + " mcp install claude-code", 12, FontWeight::regular,
                                  ColorRole::text);
    QFont mono = command->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    command->setFont(mono);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path breaks where the line ends, not past the window's edge.
    command->setWordWrap(true);
    inset->addWidget(command);
    column->addWidget(box);
  }
  column->addStretch(1);
  layout_->addWidget(content_);
}

// Searches in two steps, first the row and then its "action" child, because a search of the whole
// content would return the first row's button. An unknown ID gives null.
StyledButton* IntegrationsPane::button(const std::string& clientID) const {
  auto* row = content_->findChild<QWidget*>(QString::fromStdString(clientID));
  return row ? row->findChild<StyledButton*>(QStringLiteral("action")) : nullptr;
}

// An unknown ID gives a null string rather than failing.
QString IntegrationsPane::statusText(const std::string& clientID) const {
  auto* row = content_->findChild<QWidget*>(QString::fromStdString(clientID));
  auto* label = row ? row->findChild<TextLabel*>(QStringLiteral("status")) : nullptr;
  return label ? label->text() : QString();
}

bool IntegrationsPane::busy(const std::string& clientID) const {
  auto* row = content_->findChild<QWidget*>(QString::fromStdString(clientID));
  return row && row->findChild<QWidget*>(QStringLiteral("busy"));
}

int IntegrationsPane::dividers() const {
  return static_cast<int>(content_->findChildren<QWidget*>(QStringLiteral("divider")).size());
}

bool IntegrationsPane::showsTerminal() const {
  return content_->findChild<QWidget*>(QStringLiteral("terminal")) != nullptr;
}

}  // namespace parlorix
