// A person for engine tests: every request waits until the test answers it
// (or a withdrawal answers it deny), and every request and withdrawal is
// recorded. Like the real approvals, a request whose id was withdrawn before
// it arrived is answered deny at once.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixEngine/Approval.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"

namespace parlorix::testing {

class FakePerson : public Person {
 public:
  // ---- Test side ----

  // Answers the waiting request; false when it is not waiting (never arrived,
  // answered or withdrawn already).
  bool answer(const RequestID& id, std::optional<ApprovalAnswer> answer);
  // Answers the oldest waiting request; false when none waits.
  bool answerOldest(std::optional<ApprovalAnswer> answer);

  // Every request that reached approve(), in arrival order.
  std::vector<ApprovalRequest> requests() const;
  std::size_t waitingCount() const;
  std::vector<RequestID> withdrawnRequests() const;
  // Each withdraw(handle:) call; none stands for all handles.
  std::vector<std::optional<std::string>> withdrawnHandles() const;

  // ---- Person ----

  boost::asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest request) override;
  void withdraw(std::optional<std::string> handle) override;
  void withdraw(RequestID request) override;

 private:
  using Waiter = Resumption<std::optional<ApprovalAnswer>>;
  struct Waiting {
    RequestID id;
    std::string handle;
    Waiter waiter;
  };

  // Takes the waiting request out; an empty waiter when it does not wait.
  Waiter take(const RequestID& id);

  mutable std::mutex mutex_;
  std::vector<ApprovalRequest> requests_;
  std::vector<Waiting> waiting_;
  std::set<RequestID> withdrawnIDs_;
  std::vector<RequestID> withdrawnRequests_;
  std::vector<std::optional<std::string>> withdrawnHandles_;
};

}  // namespace parlorix::testing
