/*
 * Plays the person who approves requests: `approve` records the request and suspends until a test
 * answers it or a withdrawal denies it. Waiting handlers are kept in arrival order under one
 * mutex. They are moved out of the list under the lock but resumed only after it is released, so
 * code that resuming runs can call back in here without deadlocking.
 */
#include "ParlorixEngine/tests/support/FakePerson.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parlorix::testing {

namespace asio = boost::asio;

// Takes no lock itself, so the caller must hold the mutex. An unknown ID gives an empty waiter,
// which callers test as false.
FakePerson::Waiter FakePerson::take(const RequestID& id) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->id == id) {
      Waiter waiter = std::move(it->waiter);
      waiting_.erase(it);
      return waiter;
    }
  }
  return Waiter();
}

bool FakePerson::answer(const RequestID& id, std::optional<ApprovalAnswer> answer) {
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = take(id);
  }
  // Covers an ID that never waited as well as one already finished, so a second answer to the same
  // request returns false.
  if (!waiter) return false;
  std::move(waiter).resume(std::move(answer));
  return true;
}

bool FakePerson::answerOldest(std::optional<ApprovalAnswer> answer) {
  std::optional<RequestID> id;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    id = waiting_.front().id;
  }
  // `answer` locks the same mutex, so the block above has to end first. If the request is finished
  // in between, this returns false.
  return this->answer(*id, std::move(answer));
}

std::vector<ApprovalRequest> FakePerson::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakePerson::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::vector<RequestID> FakePerson::withdrawnRequests() const {
  std::lock_guard lock(mutex_);
  return withdrawnRequests_;
}

std::vector<std::optional<std::string>> FakePerson::withdrawnHandles() const {
  std::lock_guard lock(mutex_);
  return withdrawnHandles_;
}

asio::awaitable<std::optional<ApprovalAnswer>> FakePerson::approve(ApprovalRequest request) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::optional<ApprovalAnswer>)>(
      // The initiation captures nothing that owns memory: GCC 12 copies an
      // initiation into the use_awaitable frame without its move constructor.
      [this, &request](auto handler) {
        Waiter waiter(std::move(handler));
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          // A withdrawal may come before its request: after `withdraw` for an ID, a later
          // `approve` with that ID is denied at once and never waits. Checking and adding under
          // one lock keeps a withdrawal from slipping in between and leaving the request waiting.
          if (!withdrawnIDs_.count(request.id)) {
            waiting_.push_back(Waiting{request.id, request.handle, std::move(waiter)});
            return;
          }
        }
        std::move(waiter).resume(ApprovalAnswer::deny());
      },
      asio::use_awaitable);
}

// No handle means every waiting request is denied. Unlike a withdrawal by request ID, this affects
// only those waiting now; a later request with the same handle still waits.
void FakePerson::withdraw(std::optional<std::string> handle) {
  std::vector<Waiter> denied;
  {
    std::lock_guard lock(mutex_);
    withdrawnHandles_.push_back(handle);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (!handle || it->handle == *handle) {
        denied.push_back(std::move(it->waiter));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& waiter : denied)
    std::move(waiter).resume(ApprovalAnswer::deny());
}

void FakePerson::withdraw(RequestID request) {
  Waiter waiter;
  {
    std::lock_guard lock(mutex_);
    withdrawnRequests_.push_back(request);
    withdrawnIDs_.insert(request);
    waiter = take(request);
  }
  if (waiter) std::move(waiter).resume(ApprovalAnswer::deny());
}

}  // namespace parlorix::testing
