/*
 * Answers approval cards and saves pairing codes with nobody at the screen, as two environment
 * variables ask. answering() wraps a panel maker so that showing a card starts a timer, which then
 * calls the card's own allow() or deny(). QRScanner follows the engine's changes and writes each
 * new code to a file.
 */
#include "ParlorixUI/app/TestPerson.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace parlorix::TestPerson {

namespace {

// The inner panel may be null; the card is then answered with nothing of it on screen.
class AnsweringPanel final : public CardPanel {
 public:
  AnsweringPanel(ApprovalCard& card, std::unique_ptr<CardPanel> inner, Answer answer,
                 Timers& timers)
      : card_(card), inner_(std::move(inner)), answer_(answer), timers_(timers) {}

  void show() override {
    if (inner_) inner_->show();
    // Just after the card arms, as a person's click would come.
    timer_ = timers_.once(ApprovalCard::armingInterval + 0.05, [this] { press(); });
  }
  void hide() override {
    timer_.reset();
    if (inner_) inner_->hide();
  }
  void focus() override {
    if (inner_) inner_->focus();
  }

 private:
  void press() {
    // Deny goes through without looking at the arming. Allow looks again every 0.05 s until the
    // card is armed.
    if (answer_ == Answer::deny) {
      card_.deny();
      return;
    }
    if (!card_.state().armed()) {
      timer_ = timers_.once(0.05, [this] { press(); });
      return;
    }
    card_.allow();
  }

  ApprovalCard& card_;
  std::unique_ptr<CardPanel> inner_;
  Answer answer_;
  Timers& timers_;
  std::unique_ptr<TimerHandle> timer_;
};

}  // namespace

std::optional<Answer> fromEnvironment(const Environment& development) {
  auto found = development.find("PARLORIX_TEST_PERSON");
  if (found == development.end()) return std::nullopt;
  // The match is exact: "Allow" with a capital gives no answer at all.
  if (found->second == "allow") return Answer::allow;
  if (found->second == "deny") return Answer::deny;
  return std::nullopt;
}

CardPanelMaker answering(CardPanelMaker inner, Answer answer, Timers& timers) {
  // The timers are captured by reference and must outlive this maker and its panels.
  return [inner = std::move(inner), answer, &timers](ApprovalCard& card) {
    return std::make_unique<AnsweringPanel>(card, inner ? inner(card) : nullptr, answer, timers);
  };
}

std::optional<std::filesystem::path> qrFile(const Environment& development) {
  if (!fromEnvironment(development)) return std::nullopt;
  auto found = development.find("PARLORIX_TEST_PERSON_QR");
  if (found == development.end() || found->second.empty()) return std::nullopt;
  return std::filesystem::path(found->second);
}

QRScanner::QRScanner(EngineModel& engine, PairingPort& pairing, std::filesystem::path file)
    : linking_(engine, pairing),
      file_(std::move(file)),
      alive_(std::make_shared<QRScanner*>(this)) {
  // The model keeps its listeners for good; this one goes quiet once the
  // scanner is gone.
  std::weak_ptr<QRScanner*> alive = alive_;
  engine.listeners.push_back([alive](const auto&, const auto&) {
    if (auto self = alive.lock(); self && *self) (*self)->shown();
  });
}

QRScanner::~QRScanner() {
  *alive_ = nullptr;
}

void QRScanner::start() {
  linking_.showQR();
}

void QRScanner::shown() {
  if (linking_.screen() != LinkingModel::Screen::qr) return;
  std::string text = linking_.qrText();
  // The listener also runs for changes that bring no new code, so a text already written is
  // skipped.
  if (text.empty() || text == written_) return;
  std::string line = text + "\n";
  std::filesystem::path aside = file_;
  aside += ".part";
  // O_NOFOLLOW makes the open fail if the ".part" name is a symbolic link.
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool good = fd >= 0;
  for (std::size_t at = 0; good && at < line.size();) {
    // write() may take only part: if 4 of 10 bytes go, the next turn sends the other 6. An
    // interrupted call is repeated, and a result of 0 counts as failure, so the loop can't spin.
    ssize_t n = ::write(fd, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    good = n > 0;
    if (good) at += static_cast<std::size_t>(n);
  }
  // close() can report a late write error, so it is checked before the rename puts the file in
  // place.
  if (fd >= 0 && ::close(fd) != 0) good = false;
  if (good && ::rename(aside.c_str(), file_.c_str()) != 0) good = false;
  if (!good) {
    std::fprintf(stderr, "test person: cannot write the QR code to %s: %s\n", file_.c_str(),
                 std::strerror(errno));
    ::unlink(aside.c_str());
    return;
  }
  // Set only after success, so a code that failed is tried again at the next change.
  written_ = std::move(text);
}

}  // namespace parlorix::TestPerson
