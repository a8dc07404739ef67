#include "ParlorixUI/app/TestPerson.hpp"

namespace parlorix::TestPerson {

namespace {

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
  if (found->second == "allow") return Answer::allow;
  if (found->second == "deny") return Answer::deny;
  return std::nullopt;
}

CardPanelMaker answering(CardPanelMaker inner, Answer answer, Timers& timers) {
  return [inner = std::move(inner), answer, &timers](ApprovalCard& card) {
    return std::make_unique<AnsweringPanel>(card, inner ? inner(card) : nullptr, answer, timers);
  };
}

}  // namespace parlorix::TestPerson
