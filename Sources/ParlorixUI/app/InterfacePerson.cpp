/*
 * Carries each engine request to the interface thread as a closure posted on the target's queue,
 * and brings the answer back by resuming the suspended coroutine. The mutex guards only the
 * pointer to the shared target: a call copies that pointer and then works without the lock. A
 * closure may therefore run after detach(), so each one looks at the target's center again when it
 * runs.
 */
#include "ParlorixUI/app/InterfacePerson.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ParlorixPlatform/async/Resumption.hpp"

namespace parlorix {

namespace asio = boost::asio;

struct InterfacePerson::Target {
  MainQueue main;
  // Read and cleared on the interface thread only.
  ApprovalCenter* center = nullptr;
};

namespace {

// Resumes the waiting engine call exactly once; with deny when the answer
// never came (the interface ended, or the queued call was dropped).
class Once {
 public:
  explicit Once(Resumption<std::optional<ApprovalAnswer>> waiter) : waiter_(std::move(waiter)) {}
  ~Once() {
    if (waiter_) std::move(waiter_).resume(ApprovalAnswer::deny());
  }
  void resume(std::optional<ApprovalAnswer> answer) {
    if (waiter_) std::move(waiter_).resume(std::move(answer));
    // Leaves the waiter empty, so that a later answer and the destructor both find nothing to
    // resume.
    waiter_ = {};
  }

 private:
  Resumption<std::optional<ApprovalAnswer>> waiter_;
};

}  // namespace

InterfacePerson::InterfacePerson(std::shared_ptr<Person> fallback)
    : fallback_(std::move(fallback)) {}

InterfacePerson::~InterfacePerson() = default;

void InterfacePerson::attach(MainQueue main, ApprovalCenter& center) {
  auto made = std::make_shared<Target>(Target{std::move(main), &center});
  std::lock_guard lock(mutex_);
  target_ = std::move(made);
}

void InterfacePerson::detach() {
  std::lock_guard lock(mutex_);
  // Closures already queued share this target, so clearing its center stops them from reaching it.
  // Dropping target_ as well sends later calls to the fallback.
  if (target_) target_->center = nullptr;
  target_.reset();
}

std::shared_ptr<InterfacePerson::Target> InterfacePerson::target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

asio::awaitable<std::optional<ApprovalAnswer>> InterfacePerson::approve(ApprovalRequest request) {
  auto to = target();
  if (!to) co_return co_await fallback_->approve(std::move(request));
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::optional<ApprovalAnswer>)>(
      // Captures only references: GCC 12 copies an initiation into the
      // awaitable's frame without its move constructor.
      [&to, &request](auto handler) {
        auto once =
            std::make_shared<Once>(Resumption<std::optional<ApprovalAnswer>>(std::move(handler)));
        to->main([target = to, once, request = std::move(request)]() mutable {
          // Giving up here still answers the engine: once the closure and its hold on `once` are
          // gone, the destructor of Once resumes the call with deny.
          if (!target->center) return;
          target->center->ask(std::move(request), [once](std::optional<ApprovalAnswer> answer) {
            once->resume(std::move(answer));
          });
        });
      },
      asio::use_awaitable);
}

void InterfacePerson::withdraw(std::optional<std::string> handle) {
  auto to = target();
  if (!to) return fallback_->withdraw(std::move(handle));
  // A withdrawal that runs after detach() is dropped; it is not passed on to the fallback.
  to->main([to, handle = std::move(handle)] {
    if (to->center) to->center->withdrawCards(handle);
  });
}

void InterfacePerson::withdraw(RequestID request) {
  auto to = target();
  if (!to) return fallback_->withdraw(request);
  to->main([to, request] {
    if (to->center) to->center->withdrawCard(request);
  });
}

}  // namespace parlorix
