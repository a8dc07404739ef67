/*
 * Requests enter through ask(), which either answers at once or queues a card. When a card ends,
 * its onEnd takes it out of queue_ and calls advance(), which brings up the next front card.
 * Withdrawals finish the cards they match and can be remembered for requests still to come, so
 * ask() looks at those notes before it builds a card. Card callbacks reach the center through
 * alive_, so one that runs after the destructor does nothing.
 */
#include "ParlorixUI/model/ApprovalCenter.hpp"

#include <algorithm>

namespace parlorix {

ApprovalCenter::ApprovalCenter(ApprovalCard::Context context, Activate activate)
    : context_(std::move(context)),
      activate_(std::move(activate)),
      alive_(std::make_shared<ApprovalCenter*>(this)) {}

ApprovalCenter::~ApprovalCenter() {
  // Whoever still waits hears deny rather than nothing.
  *alive_ = nullptr;
  // With alive_ already null, a card's onEnd returns early, so neither queue_ nor onChange_ is
  // touched from here on.
  auto cards = queue_;
  for (auto it = cards.rbegin(); it != cards.rend(); ++it)
    (*it)->finish(ApprovalAnswer::deny());
}

void ApprovalCenter::ask(ApprovalRequest request,
                         std::function<void(ApprovalCard::Answer)> deliver) {
  auto early = std::find(withdrawnEarly_.begin(), withdrawnEarly_.end(), request.id);
  if (early != withdrawnEarly_.end()) {
    // A withdrawal by id is used up by the one request it declines.
    withdrawnEarly_.erase(early);
    deliver(ApprovalAnswer::deny());
    return;
  }
  Date now = context_.clock();
  // With a memory of 1 second, a withdrawal noted at 10.0 still declines at 10.9 and is dropped at
  // 11.1.
  std::erase_if(handlesWithdrawn_, [&](const auto& entry) {
    return std::chrono::duration<double>(now - entry.second).count() > handleMemory;
  });
  // An entry without a handle matches every request. A match leaves the entry in place, so further
  // requests of the session are declined too.
  for (const auto& [handle, at] : handlesWithdrawn_) {
    if (!handle || *handle == request.handle) {
      deliver(ApprovalAnswer::deny());
      return;
    }
  }
  if (request.deadline <= now) {
    deliver(std::nullopt);
    return;
  }

  auto card = std::make_shared<ApprovalCard>(std::move(request), context_);
  // The card itself stores onEnd; a shared pointer to the card in there would be a cycle that
  // never frees it.
  std::weak_ptr<ApprovalCard> weakCard = card;
  std::weak_ptr<ApprovalCenter*> weakCenter = alive_;
  card->onEnd = [weakCard, weakCenter] {
    auto center = weakCenter.lock();
    auto ended = weakCard.lock();
    if (!center || !*center || !ended) return;
    std::erase_if((*center)->queue_, [&](const auto& queued) { return queued == ended; });
    (*center)->advance();
  };
  queue_.push_back(card);
  card->run(
      [weakCenter] {
        if (auto center = weakCenter.lock(); center && *center) (*center)->advance();
      },
      std::move(deliver));
}

void ApprovalCenter::advance() {
  if (!queue_.empty()) {
    auto& front = *queue_.front();
    front.state().setPosition(
        queue_.size() > 1 ? std::optional<std::string>("1 of " + std::to_string(queue_.size()))
                          : std::nullopt);
    // advance() runs after many events, so a front card already presented must not be presented
    // again.
    if (!front.presented() && front.waiting()) front.present();
  }
  onChange_();
}

void ApprovalCenter::showCurrent() {
  if (queue_.empty()) return;
  auto& front = *queue_.front();
  if (!front.presented()) front.present();
  activate_();
  if (front.panel()) front.panel()->focus();
}

void ApprovalCenter::withdrawCards(std::optional<std::string> handle) {
  handlesWithdrawn_.emplace_back(handle, context_.clock());
  // From the back, so that the front card is finished last and no card that
  // is being withdrawn comes forward on the way.
  auto cards = queue_;
  for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
    if (!handle || (*it)->request().handle == *handle) (*it)->finish(ApprovalAnswer::deny());
  }
}

void ApprovalCenter::withdrawCard(const RequestID& id) {
  for (auto& card : queue_) {
    if (card->request().id == id) {
      // onEnd erases from queue_, which would leave the reference `card` dangling; the copy keeps
      // the card alive, and the loop is left at once.
      auto held = card;
      held->finish(ApprovalAnswer::deny());
      return;
    }
  }
  withdrawnEarly_.push_back(id);
  while (withdrawnEarly_.size() > earlyLimit)
    withdrawnEarly_.pop_front();
}

std::vector<ApprovalRequest> ApprovalCenter::waitingRequests() const {
  std::vector<ApprovalRequest> requests;
  for (const auto& card : queue_)
    requests.push_back(card->request());
  return requests;
}

std::vector<std::string> ApprovalCenter::waitingHandles() const {
  std::vector<std::string> handles;
  for (const auto& card : queue_) {
    if (std::find(handles.begin(), handles.end(), card->request().handle) == handles.end())
      handles.push_back(card->request().handle);
  }
  return handles;
}

}  // namespace parlorix
