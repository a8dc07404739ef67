/*
 * Denies each approval without suspending and without looking at what the request asks for.
 */
#include "ParlorixApp/HeadlessPerson.hpp"

namespace parlorix {

boost::asio::awaitable<std::optional<ApprovalAnswer>> HeadlessPerson::approve(ApprovalRequest) {
  co_return ApprovalAnswer::deny();
}

void HeadlessPerson::withdraw(std::optional<std::string>) {}

void HeadlessPerson::withdraw(RequestID) {}

}  // namespace parlorix
