// The engine's person for the whole run of the application. While the
// desktop interface runs, requests and withdrawals go to its approval
// center on the interface thread; before it starts and after it ends they
// go to the fallback (which declines at once), so no request ever waits for
// a card nobody can see.
#pragma once

#include <memory>
#include <mutex>

#include "ParlorixEngine/Approval.hpp"
#include "ParlorixUI/model/ApprovalCenter.hpp"
#include "ParlorixUI/model/Ports.hpp"

namespace parlorix {

class InterfacePerson final : public Person {
 public:
  explicit InterfacePerson(std::shared_ptr<Person> fallback);
  ~InterfacePerson() override;

  // On the interface thread: the center answers from now on, reached
  // through `main`.
  void attach(MainQueue main, ApprovalCenter& center);
  // On the interface thread, before the center goes.
  void detach();

  boost::asio::awaitable<std::optional<ApprovalAnswer>> approve(ApprovalRequest request) override;
  void withdraw(std::optional<std::string> handle) override;
  void withdraw(RequestID request) override;

 private:
  struct Target;
  std::shared_ptr<Target> target() const;

  std::shared_ptr<Person> fallback_;
  mutable std::mutex mutex_;
  std::shared_ptr<Target> target_;
};

}  // namespace parlorix
