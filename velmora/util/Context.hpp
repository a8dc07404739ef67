#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>

#include "velmora/util/Error.hpp"

namespace velmora {

// Raised by Context::check() once a context is cancelled or past its deadline.
inline const Error ErrCanceled{"context canceled"};
inline const Error ErrDeadlineExceeded{"context deadline exceeded"};

// A unit of work of the device store that store operations called with the
// same context join. The store derives its own transaction type from this.
class Transaction {
 public:
  virtual ~Transaction() = default;
};

class CancelState;

// Undoes an onCancel registration when destroyed (or when reset()).
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<CancelState> state, std::uint64_t id);
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();
  void reset();

 private:
  std::weak_ptr<CancelState> state_;
  std::uint64_t id_ = 0;
};

// The context passed first to every operation of the WhatsApp client: an
// immutable value that carries cancellation, an optional deadline, the
// current store transaction and a few typed values (for example the session
// cache of a batch of Signal operations). Deriving a context never changes
// the one it was made from. Copies are cheap and thread-safe.
//
// Cancellation propagates from a context to every context derived from it.
// A deadline is only observed when asked (cancelled(), check(), deadline()):
// an operation that waits races its own timer against deadline(), and hooks
// onCancel() to stop the wait on cancellation (posting to its strand, since
// the callback runs on the thread that cancels).
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never cancelled, no deadline, nothing carried.
  Context() = default;

  // Cancels a context made by withCancel(); harmless to call twice.
  class Canceller {
   public:
    Canceller() = default;
    explicit Canceller(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
    void operator()() const;

   private:
    std::shared_ptr<CancelState> state_;
  };

  std::pair<Context, Canceller> withCancel() const;
  // A deadline later than an inherited one does not extend it.
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const {
    return withDeadline(Clock::now() + timeout);
  }
  std::pair<Context, Canceller> withCancelAndTimeout(Clock::duration timeout) const;

  Context withTransaction(std::shared_ptr<Transaction> transaction) const;
  // The innermost transaction, or null outside a unit of work.
  const std::shared_ptr<Transaction>& transaction() const;
  template <class T>
  std::shared_ptr<T> transactionAs() const {
    return std::dynamic_pointer_cast<T>(transaction());
  }

  // A typed value, one slot per type T; an inner value hides an outer one.
  template <class T>
  Context withValue(std::shared_ptr<T> value) const {
    return withValueSlot(std::type_index(typeid(T)), std::static_pointer_cast<void>(value));
  }
  template <class T>
  std::shared_ptr<T> value() const {
    return std::static_pointer_cast<T>(valueSlot(std::type_index(typeid(T))));
  }

  std::optional<Clock::time_point> deadline() const;
  bool cancelled() const;  // cancelled, or past the deadline
  // ErrCanceled or ErrDeadlineExceeded as a pointer, or null while live.
  std::exception_ptr err() const;
  // Throws err() when the context is done.
  void check() const;

  // Runs callback once when this context is cancelled (at once, on this
  // thread, when it already is). The registration undoes it when dropped;
  // a callback already running on the cancelling thread may still finish
  // after that, so it should hold what it touches by shared or weak pointer.
  CancelRegistration onCancel(std::function<void()> callback) const;

 private:
  struct Frame;
  static std::shared_ptr<Frame> derive(const std::shared_ptr<const Frame>& frame);
  Context withValueSlot(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> valueSlot(std::type_index type) const;

  std::shared_ptr<const Frame> frame_;
};

}  // namespace velmora
