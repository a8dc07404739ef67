// The one place through which the engine asks the person for consent while
// the desktop interface runs: every request becomes a card, the cards wait
// in arrival order, the front one is shown, and each card's answer goes back
// to the engine call that waits for it. The engine may withdraw the cards of
// a session (or of all sessions) and single requests, also before their
// cards exist. Lives on the interface thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixUI/model/ApprovalCard.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

// Raises the application's windows to the front on this desktop.
using Activate = std::function<void()>;

class ApprovalCenter final : public ApprovalQueue {
 public:
  // Early withdrawals by request id that are remembered.
  static constexpr std::size_t earlyLimit = 64;
  // How long a withdrawal by handle declines requests that arrive after it.
  static constexpr double handleMemory = 1.0;

  ApprovalCenter(
      ApprovalCard::Context context, Activate activate = [] {});
  ~ApprovalCenter() override;
  ApprovalCenter(const ApprovalCenter&) = delete;
  ApprovalCenter& operator=(const ApprovalCenter&) = delete;

  // Queues a card for the request and hands its answer to `deliver`, or
  // answers at once without a card (deny after a withdrawal, none after
  // the deadline).
  void ask(ApprovalRequest request, std::function<void(ApprovalCard::Answer)> deliver);
  // Declines every queued card of the handle, or every card with none.
  void withdrawCards(std::optional<std::string> handle) override;
  // Declines the card of the request, or remembers the id for a request
  // that has not arrived yet.
  void withdrawCard(const RequestID& id);
  void showCurrent() override;
  // Sets the front card's position, presents it when it waits, and tells
  // `onChange`.
  void advance();

  std::vector<ApprovalRequest> waitingRequests() const override;
  void setOnChange(std::function<void()> onChange) override { onChange_ = std::move(onChange); }

  const std::vector<std::shared_ptr<ApprovalCard>>& queue() const { return queue_; }
  ApprovalCard* current() const { return queue_.empty() ? nullptr : queue_.front().get(); }
  std::vector<std::string> waitingHandles() const;

 private:
  ApprovalCard::Context context_;
  Activate activate_;
  std::vector<std::shared_ptr<ApprovalCard>> queue_;
  std::function<void()> onChange_ = [] {};
  std::deque<RequestID> withdrawnEarly_;
  std::vector<std::pair<std::optional<std::string>, Date>> handlesWithdrawn_;
  // Cleared when the center goes, so cards that outlive it do nothing.
  std::shared_ptr<ApprovalCenter*> alive_;
};

}  // namespace parlorix
