// One approval request on screen: a floating card that shows the request,
// counts down to its deadline, ignores Allow for a moment after it appears
// (so a click meant for something else cannot allow it) and gives exactly
// one answer. The approval center makes one per request. Lives on the
// interface thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixEngine/Approval.hpp"
#include "ParlorixUI/model/ControllerPorts.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// What the card's view shows and edits. `changed` is called after any field
// took a different value, so the view draws again.
class CardState {
 public:
  const std::string& text() const { return text_; }
  bool always() const { return always_; }
  bool armed() const { return armed_; }
  const std::optional<std::string>& position() const { return position_; }

  void setText(std::string text);
  void setAlways(bool always);
  void setArmed(bool armed);
  void setPosition(std::optional<std::string> position);

  std::function<void()> changed = [] {};

 private:
  std::string text_;
  bool always_ = false;
  bool armed_ = false;
  std::optional<std::string> position_;
};

// The card's floating window.
class CardPanel {
 public:
  virtual ~CardPanel() = default;
  // In the top right corner of the screen, in front, without taking the
  // keyboard focus from the person's work.
  virtual void show() = 0;
  // Hides it without counting as the person closing it.
  virtual void hide() = 0;
  // Raises it with the keyboard focus.
  virtual void focus() = 0;
};

class ApprovalCard;
using CardPanelMaker = std::function<std::unique_ptr<CardPanel>(ApprovalCard& card)>;

class ApprovalCard : public std::enable_shared_from_this<ApprovalCard> {
 public:
  using Answer = std::optional<ApprovalAnswer>;
  static constexpr double armingInterval = 0.7;
  // A deadline already past still gets this long, so the answer never
  // arrives inside the call that waits for it.
  static constexpr double shortestWait = 0.05;

  struct Context {
    Timers& timers;
    Clock clock;
    // Absent where the desktop has no notifications.
    NotifierPort* notifier = nullptr;
    // Absent in tests of the rules alone.
    CardPanelMaker makePanel;
  };

  ApprovalCard(ApprovalRequest request, Context context);
  ~ApprovalCard();
  ApprovalCard(const ApprovalCard&) = delete;
  ApprovalCard& operator=(const ApprovalCard&) = delete;

  // Waits for the one answer and hands it to `deliver`; calls `ready` once
  // it waits. An answer given before this call is delivered at once, and
  // `ready` is not called.
  void run(std::function<void()> ready, std::function<void(Answer)> deliver);
  // Shows the panel, posts the notification and starts arming.
  void present();
  // The Allow button: only once armed, and for an editable message only
  // with some text or a file.
  void allow();
  // The Deny button, Escape, or the panel's close button.
  void deny() { finish(ApprovalAnswer::deny()); }
  // Gives the answer once; later ones are ignored, and one given before
  // `run` waits is kept for it (the first wins).
  void finish(Answer answer);

  // Whether Allow is enabled: armed, and not an emptied editable message.
  bool canAllow() const;
  // The view's footer line at `now`.
  std::string countdown(Date now) const;
  // The title of the card's window.
  std::string windowTitle() const;

  const ApprovalRequest& request() const { return request_; }
  CardState& state() { return state_; }
  const CardState& state() const { return state_; }
  CardPanel* panel() const { return panel_.get(); }
  bool presented() const { return presented_; }
  bool waiting() const { return waiting_; }
  bool ended() const { return ended_; }
  Clock clock() const { return clock_; }

  std::function<void()> onEnd = [] {};

 private:
  void arm();
  bool hasMessage() const;

  ApprovalRequest request_;
  Timers& timers_;
  Clock clock_;
  NotifierPort* notifier_;
  CardState state_;
  std::unique_ptr<CardPanel> panel_;
  std::function<void(Answer)> deliver_;
  std::unique_ptr<TimerHandle> deadlineTimer_;
  std::unique_ptr<TimerHandle> armTimer_;
  std::optional<Answer> early_;
  std::optional<Date> presentedAt_;
  bool ended_ = false;
  bool waiting_ = false;
  bool presented_ = false;
};

}  // namespace parlorix
