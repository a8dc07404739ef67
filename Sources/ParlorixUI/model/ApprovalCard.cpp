/*
 * Takes one approval request from arrival to its single answer. Allow, deny and the deadline timer
 * all end in `finish`, which passes the answer to the closure stored by `run` or, before `run`,
 * keeps it in `early_`. `present` starts a separate arming delay, and `allow` does nothing until
 * that has passed.
 */
#include "ParlorixUI/model/ApprovalCard.hpp"

#include <algorithm>

#include "ParlorixUI/model/TimeWords.hpp"

namespace parlorix {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

double secondsBetween(Date from, Date to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void CardState::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  changed();
}

void CardState::setAlways(bool always) {
  if (always == always_) return;
  always_ = always;
  changed();
}

void CardState::setArmed(bool armed) {
  if (armed == armed_) return;
  armed_ = armed;
  changed();
}

void CardState::setPosition(std::optional<std::string> position) {
  if (position == position_) return;
  position_ = std::move(position);
  changed();
}

ApprovalCard::ApprovalCard(ApprovalRequest request, Context context)
    : request_(std::move(request)),
      timers_(context.timers),
      clock_(std::move(context.clock)),
      notifier_(context.notifier) {
  state_.setText(request_.text.value_or(""));
  // Made last, so the maker finds the request's text already in `state_`. The card is still under
  // construction here, so `weak_from_this` yields nothing yet.
  if (context.makePanel) panel_ = context.makePanel(*this);
}

ApprovalCard::~ApprovalCard() = default;

void ApprovalCard::run(std::function<void()> ready, std::function<void(Answer)> deliver) {
  // `ended_` is set before `deliver` runs, so a `finish` called from inside it returns without
  // storing another answer.
  if (early_) {
    ended_ = true;
    Answer answer = std::move(*early_);
    early_.reset();
    deliver(std::move(answer));
    onEnd();
    return;
  }
  deliver_ = std::move(deliver);
  waiting_ = true;
  // A deadline 3 seconds past gives -3, which is raised to 0.05.
  double wait = std::max(secondsBetween(clock_(), request_.deadline), shortestWait);
  // The card owns its timers, and a dropped timer never fires: `this` is
  // safe in them.
  deadlineTimer_ = timers_.once(wait, [this] { finish(std::nullopt); });
  ready();
}

void ApprovalCard::present() {
  presented_ = true;
  presentedAt_ = clock_();
  if (panel_) panel_->show();
  if (notifier_)
    notifier_->post(request_.title(), request_.agent + " is waiting. Allow or deny it in Parlorix.",
                    std::nullopt, false);
  armTimer_ = timers_.once(armingInterval, [this] { arm(); });
}

void ApprovalCard::arm() {
  // Timers may fire a little early; the card is armed only once the whole
  // interval has passed by the clock.
  double left = armingInterval - secondsBetween(*presentedAt_, clock_());
  // If the timer fires after 0.68 s, `left` is 0.02 and a new timer covers the rest.
  if (left > 0) {
    armTimer_ = timers_.once(left, [this] { arm(); });
    return;
  }
  armTimer_.reset();
  state_.setArmed(true);
}

bool ApprovalCard::hasMessage() const {
  // Blank text is enough when a file goes with it, and a request that isn't editable needs
  // neither.
  return !request_.editable() || !blank(state_.text()) || request_.file.has_value();
}

bool ApprovalCard::canAllow() const {
  return state_.armed() && hasMessage();
}

void ApprovalCard::allow() {
  if (!presented_ || !canAllow()) return;
  // A tick counts only when the request offers that choice.
  bool always = request_.alwaysLabel() ? state_.always() : false;
  std::optional<std::string> text;
  if (request_.editable()) text = state_.text();
  finish(ApprovalAnswer::allow(always, std::move(text)));
}

void ApprovalCard::finish(Answer answer) {
  deadlineTimer_.reset();
  armTimer_.reset();
  // No closure means either not yet waiting or already answered; `ended_` tells the two apart.
  if (!deliver_) {
    if (ended_) return;
    // `Answer` is itself optional, so a kept empty answer still differs from nothing kept.
    if (!early_) early_ = std::move(answer);
    return;
  }
  // Ending may remove the card from its owner's queue.
  auto keep = weak_from_this().lock();
  auto deliver = std::move(deliver_);
  // A moved-from function may still test as set, so it is cleared explicitly before `deliver` can
  // call back into `finish`.
  deliver_ = nullptr;
  ended_ = true;
  waiting_ = false;
  if (panel_ && presented_) panel_->hide();
  deliver(std::move(answer));
  onEnd();
}

std::string ApprovalCard::countdown(Date now) const {
  std::string line;
  if (state_.position()) line = *state_.position() + " · ";
  return line + "Denies itself in " + parlorix::clock(wholeSeconds(now, request_.deadline));
}

std::string ApprovalCard::windowTitle() const {
  return "Parlorix — " + request_.title();
}

}  // namespace parlorix
