/*
 * Lets the continuation and the outcome arrive in either order: an early outcome waits in pending_
 * until set picks it up.
 */
#include "ParlorixEngine/FirstAnswer.hpp"

namespace parlorix {

void FirstAnswer::set(Continuation continuation) {
  std::optional<ApprovalAnswer> answer;
  {
    std::lock_guard guard(lock_);
    if (!pending_) {
      continuation_ = std::move(continuation);
      return;
    }
    // Marked under the lock, so a resolve arriving before the resume below is dropped.
    done_ = true;
    late_ = pending_->second;
    answer = pending_->first;
  }
  std::move(continuation).resume(std::move(answer));
}

void FirstAnswer::resolve(std::optional<ApprovalAnswer> answer, bool late) {
  Continuation continuation;
  {
    std::lock_guard guard(lock_);
    if (done_) return;
    if (!continuation_) {
      // Only a cancellation can come before registration; the first one kept
      // is the one that counts.
      if (!pending_) pending_.emplace(std::move(answer), late);
      return;
    }
    continuation = std::move(continuation_);
    done_ = true;
    // Written before the resume, so the woken call reads the winner's flag from late().
    late_ = late;
  }
  std::move(continuation).resume(std::move(answer));
}

bool FirstAnswer::late() {
  std::lock_guard guard(lock_);
  return late_;
}

}  // namespace parlorix
