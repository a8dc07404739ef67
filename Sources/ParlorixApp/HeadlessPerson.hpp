// Who answers for the person while the application runs without a user
// interface: nobody can see a card, so every request is declined at once and
// the agent is told so instead of waiting for a deadline.
#pragma once

#include "ParlorixEngine/Approval.hpp"

namespace parlorix {

class HeadlessPerson final : public Person {
 public:
  // Always deny.
  boost::asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest request) override;
  // Nothing waits, so there is nothing to withdraw.
  void withdraw(std::optional<std::string> handle) override;
  void withdraw(RequestID request) override;
};

}  // namespace parlorix
