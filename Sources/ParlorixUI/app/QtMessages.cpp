/*
 * Gives the messages window its engine calls, its dialogs and its lifetime. Each QtPersonPort call
 * starts a coroutine through onEngine, which queues one closure to the interface thread: the
 * body's own on success, or the failure handler if the body throws. QtMessagesDesktop opens its
 * dialogs without waiting and answers from their finished signal. DesktopWindows owns both, makes
 * the window the first time messages() is called, and keeps it from then on.
 */
#include "ParlorixUI/app/QtMessages.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include "ParlorixUI/app/OnEngine.hpp"

namespace parlorix {

namespace asio = boost::asio;

// main_ is filled from thread_, so thread_ must stay declared before it in the class.
QtPersonPort::QtPersonPort(std::shared_ptr<Engine> engine)
    : engine_(std::move(engine)), main_(thread_.queue()) {}

namespace {

// A read whose failure is handed on with an empty result.
template <class T>
struct Empty {
  std::function<void(T, std::exception_ptr)> done;
  void operator()(std::exception_ptr error) const { done(T{}, error); }
};

// The counterpart for calls without a result: the same callback gets nullptr on success and the
// exception here.
struct Failed {
  PersonPort::Done done;
  void operator()(std::exception_ptr error) const { done(error); }
};

}  // namespace

void QtPersonPort::personChats(std::string account,
                               std::function<void(std::vector<PersonChat>, Failure)> done) {
  // The pattern of the calls below: the body holds copies of the arguments because it runs after
  // this method has returned. Its second parameter is onEngine's failure handler, unused here
  // since throwing already leads to it. The callback is copied into both the body and the handler,
  // and one of the two copies is run.
  onEngine(
      engine_, main_,
      [account, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto chats = co_await engine.personChats(Account(account));
        // The closure is mutable so that the list can be moved out of it; in a const closure
        // std::move would quietly copy. It can be moved because the closure is run once.
        co_return [done, chats = std::move(chats)]() mutable { done(std::move(chats), nullptr); };
      },
      Empty<std::vector<PersonChat>>{done});
}

void QtPersonPort::personContacts(std::string account,
                                  std::function<void(std::vector<PersonContact>, Failure)> done) {
  onEngine(
      engine_, main_,
      [account, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto contacts = co_await engine.personContacts(Account(account));
        co_return [done, contacts = std::move(contacts)]() mutable {
          done(std::move(contacts), nullptr);
        };
      },
      Empty<std::vector<PersonContact>>{done});
}

void QtPersonPort::privacyDefaults(std::function<void(PrivacyDefaults, Failure)> done) {
  onEngine(
      engine_, main_,
      [done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto defaults = co_await engine.privacyDefaults();
        co_return [done, defaults] { done(defaults, nullptr); };
      },
      Empty<PrivacyDefaults>{done});
}

// The callback has no error parameter, so a failed read arrives as an empty list and looks the
// same as nothing scheduled.
void QtPersonPort::personScheduled(std::function<void(std::vector<ScheduledItem>)> done) {
  onEngine(
      engine_, main_,
      [done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto items = co_await engine.personScheduled(false);
        co_return [done, items = std::move(items)]() mutable { done(std::move(items)); };
      },
      [done](std::exception_ptr) { done({}); });
}

void QtPersonPort::languages(
    std::vector<ChatKey> chats,
    std::function<void(std::vector<std::pair<ChatKey, std::string>>)> done) {
  onEngine(
      engine_, main_,
      [chats, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        std::vector<std::pair<ChatKey, std::string>> found;
        // Chats without a known language are left out, so the result can be shorter than the
        // request and must be matched by key, not by position: for chats A, B and C with none
        // known for B, it holds pairs for A and C. Nothing is awaited in the loop, so the
        // coroutine does not give up the strand between lookups.
        for (const auto& chat : chats)
          if (auto language = engine.language(chat)) found.emplace_back(chat, *language);
        co_return [done, found = std::move(found)]() mutable { done(std::move(found)); };
      },
      [done](std::exception_ptr) { done({}); });
}

// limit and offset go to the engine unchecked and unchanged, so their range is the caller's and
// the engine's concern.
void QtPersonPort::personMessages(ChatKey chat, std::int64_t limit, std::int64_t offset,
                                  std::function<void(std::vector<PersonMessage>, Failure)> done) {
  onEngine(
      engine_, main_,
      [chat, limit, offset, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto messages = co_await engine.personMessages(chat, limit, offset);
        co_return [done, messages = std::move(messages)]() mutable {
          done(std::move(messages), nullptr);
        };
      },
      Empty<std::vector<PersonMessage>>{done});
}

void QtPersonPort::suggestion(ChatKey chat,
                              std::function<void(std::optional<Store::DraftRow>)> done) {
  onEngine(
      engine_, main_,
      [chat, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto row = engine.suggestion(chat);
        co_return [done, row] { done(row); };
      },
      [done](std::exception_ptr) { done(std::nullopt); });
}

void QtPersonPort::dismissSuggestion(ChatKey chat, std::function<void()> done) {
  onEngine(
      engine_, main_,
      [chat, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        engine.dismissSuggestion(chat);
        // The callback takes no arguments, so it serves directly as the closure for the interface
        // thread.
        co_return done;
      },
      [done](std::exception_ptr) { done(); });
}

// Text, file and reply are each optional and passed on as given; no combination is refused here,
// so a refusal has to come from the engine as an exception, which reaches done through Failed.
void QtPersonPort::sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                std::optional<std::string> file, std::optional<std::string> replyTo,
                                Done done) {
  onEngine(
      engine_, main_,
      [chat, text, file, replyTo, done](Engine& engine,
                                        auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.sendAsPerson(chat, text, file, replyTo);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

// Success means that the engine's scheduling call finished, not that the message went out. An
// absent sendBy is passed on as absent.
void QtPersonPort::scheduleAsPerson(ChatKey chat, std::optional<std::string> text,
                                    std::optional<std::string> file,
                                    std::optional<std::string> replyTo, Date sendAt,
                                    std::optional<Date> sendBy, Done done) {
  onEngine(
      engine_, main_,
      [chat, text, file, replyTo, sendAt, sendBy, done](
          Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.scheduleAsPerson(chat, text, file, replyTo, sendAt, sendBy);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

void QtPersonPort::personReadMedia(ChatKey chat, std::string messageID, Done done) {
  onEngine(
      engine_, main_,
      [chat, messageID, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.personReadMedia(chat, messageID);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

void QtPersonPort::reactAsPerson(ChatKey chat, std::string messageID, std::string emoji,
                                 Done done) {
  onEngine(
      engine_, main_,
      [chat, messageID, emoji, done](Engine& engine,
                                     auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.reactAsPerson(chat, messageID, emoji);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

// On success the caller gets the path the engine returned, which is the one to use afterwards, not
// the `to` it asked for. On failure the path is empty and the error is set.
void QtPersonPort::saveMediaAsPerson(ChatKey chat, std::string messageID, std::filesystem::path to,
                                     std::function<void(std::filesystem::path, Failure)> done) {
  onEngine(
      engine_, main_,
      [chat, messageID, to, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        auto saved = co_await engine.saveMediaAsPerson(chat, messageID, to);
        co_return [done, saved] { done(saved, nullptr); };
      },
      Empty<std::filesystem::path>{done});
}

void QtPersonPort::markReadAsPerson(ChatKey chat, Done done) {
  onEngine(
      engine_, main_,
      [chat, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.markReadAsPerson(chat);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

// An absent reach is passed through as its own value, not replaced by a default; setPersonReach
// below does the same.
void QtPersonPort::setChatReach(ChatKey chat, std::optional<Reach> reach, Done done) {
  onEngine(
      engine_, main_,
      [chat, reach, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.setChatReach(chat, reach);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

void QtPersonPort::setPersonReach(ChatKey person, std::optional<PersonReach> reach, Done done) {
  onEngine(
      engine_, main_,
      [person, reach, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.setPersonReach(person, reach);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

// The language comes before the chat, unlike the other calls, where the chat is first; the
// engine's method takes them in the same order.
void QtPersonPort::setLanguage(std::optional<std::string> language, ChatKey chat, Done done) {
  onEngine(
      engine_, main_,
      [language, chat, done](Engine& engine, auto&) -> asio::awaitable<std::function<void()>> {
        co_await engine.setLanguage(language, chat);
        co_return [done] { done(nullptr); };
      },
      Failed{done});
}

// ---- Desktop ----

QtMessagesDesktop::QtMessagesDesktop(std::function<QWidget*()> parent)
    : parent_(std::move(parent)) {}

void QtMessagesDesktop::chooseFile(const std::string& title,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
  // The dialog lives on the heap because this method returns while it is still open;
  // WA_DeleteOnClose then frees it. The parent is asked for on each call, so a window made since
  // the last one is used.
  auto* dialog = new QFileDialog(parent_(), QString::fromStdString(title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Qt defers the deletion on close to the event loop, so the dialog can still be read in this
  // handler. Using it as the context object also ends the connection with it.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    auto files = dialog->selectedFiles();
    // The result is checked as well as the list, because a cancelled dialog can still have a file
    // selected. Both cases answer nullopt, so done is called on cancel too.
    if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
    // The ExistingFile mode allows one choice, so the first entry is the whole answer.
    done(std::filesystem::path(files.front().toStdString()));
  });
  dialog->open();
}

void QtMessagesDesktop::chooseSaveFile(
    const std::string& title, const std::string& proposedName,
    std::function<void(std::optional<std::filesystem::path>)> done) {
  auto* dialog = new QFileDialog(parent_(), QString::fromStdString(title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // No file mode is set, so the default applies and a name that does not exist yet is accepted. In
  // save mode Qt itself asks before an existing file is chosen.
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->selectFile(QString::fromStdString(proposedName));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
    auto files = dialog->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) return done(std::nullopt);
    done(std::filesystem::path(files.front().toStdString()));
  });
  dialog->open();
}

void QtMessagesDesktop::reveal(const std::filesystem::path& file) {
  // File managers that speak the freedesktop interface select the file;
  // otherwise its folder opens.
  QStringList arguments{
      "--session",
      "--dest=org.freedesktop.FileManager1",
      "--type=method_call",
      "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1.ShowItems",
      "array:string:" + QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(),
      "string:"};
  // startDetached does not wait for the process; it returns false when dbus-send could not be
  // started, and then the parent folder is opened, /tmp for /tmp/a.png.
  if (!QProcess::startDetached("dbus-send", arguments))
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

void QtMessagesDesktop::warn(const std::string& title, const std::string& detail,
                             std::function<void()> dismissed) {
  // The title is used twice, as the window's caption and as the main text, with the detail below
  // it.
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                              QString::fromStdString(title), QMessageBox::Ok, parent_());
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Without this Qt would guess the format, and a title that looks like markup would be rendered
  // instead of shown as typed.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QString::fromStdString(detail));
  // The result code is ignored: dismissed runs whether the box was closed with OK, Escape or the
  // window's close button.
  QObject::connect(box, &QMessageBox::finished, box, [dismissed](int) { dismissed(); });
  // The parent can be null before the window is made, hence the check; the box then opens on its
  // own.
  if (auto* window = parent_()) window->activateWindow();
  box->open();
}

void QtMessagesDesktop::ask(const Confirmation& confirmation, std::function<void(bool)> answered) {
  // Starts with no standard buttons, since both labels come from the confirmation.
  auto* box =
      new QMessageBox(QMessageBox::Question, QString::fromStdString(confirmation.title),
                      QString::fromStdString(confirmation.title), QMessageBox::NoButton, parent_());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(QString::fromStdString(confirmation.detail));
  auto* yes = box->addButton(
      QString::fromStdString(confirmation.button),
      confirmation.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  // As the one button with the reject role, this is also what Qt takes Escape to mean, so leaving
  // the box that way keeps things as they are.
  box->addButton(QString::fromStdString(confirmation.keep), QMessageBox::RejectRole);
  // With custom buttons the number that finished carries does not identify the choice, so the
  // clicked button is compared by pointer. Whatever is not `yes`, closing the box included,
  // answers false.
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, yes, answered](int) { answered(box->clickedButton() == yes); });
  box->open();
}

void QtMessagesDesktop::copyText(const std::string& text) {
  QApplication::clipboard()->setText(QString::fromStdString(text));
}

// ---- Windows ----

DesktopWindows::DesktopWindows(std::shared_ptr<Engine> engine, Defaults& defaults,
                               std::function<EngineModel&()> engineModel)
    : engine_(std::move(engine)),
      defaults_(defaults),
      engineModel_(std::move(engineModel)),
      person_(engine_),
      desktop_([this]() -> QWidget* { return messages_.get(); }) {}

// messages_ is declared last and so destroyed first, while the port, the dialogs and the timers it
// was given still exist. Keep it last when adding members.
DesktopWindows::~DesktopWindows() = default;

// True once the window has been made, even while it is hidden; other kinds of window are not held
// here and give false.
bool DesktopWindows::exists(WindowKind window) const {
  return window == WindowKind::messages && messages_;
}

bool DesktopWindows::visible(WindowKind window) const {
  // exists has to come first: it guards the pointer that isVisible is called on.
  return exists(window) && messages_->isVisible();
}

// The one place that makes the window; callers that must not make it test messages_ or visible
// instead.
ChatsWindow& DesktopWindows::messages() {
  if (!messages_) {
    messages_ = std::make_unique<ChatsWindow>(
        ChatsWindow::Services{engineModel_(),
                              person_,
                              desktop_,
                              defaults_,
                              [] { return std::chrono::system_clock::now(); },
                              [this](std::vector<ChatKey> chats) { handOver(std::move(chats)); },
                              [this] { settings(); },
                              {},
                              &timers_});
    // Runs once, right after the window is made: a menuBar set later has no effect on it.
    menuBar(*messages_);
  }
  return *messages_;
}

void DesktopWindows::showMessages() {
  messages().show(false);
}

void DesktopWindows::openChat(const ChatKey& chat) {
  // Goes through messages(), so opening a chat before the window was ever shown makes it first.
  messages().model().open(chat);
}

std::optional<ChatKey> DesktopWindows::shownChat() const {
  // A hidden window's model may still have a chat selected, but nobody sees it, so it does not
  // count as shown. This test also keeps messages_ from being used while null.
  if (!visible(WindowKind::messages)) return std::nullopt;
  return messages_->model().selected();
}

void DesktopWindows::reloadMessages() {
  // Does nothing before the window is made, as calling messages() here would make one just to
  // reload it. A window that is merely hidden is reloaded too.
  if (messages_) messages_->model().reload();
}

}  // namespace parlorix
