#include "velmora/util/Context.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace velmora {

class CancelState {
 public:
  // Links the new state under parent so that cancelling parent cancels it.
  static std::shared_ptr<CancelState> makeChild(const std::shared_ptr<CancelState>& parent) {
    auto child = std::make_shared<CancelState>();
    if (parent) {
      std::unique_lock lock(parent->mutex_);
      if (parent->cancelled_) {
        lock.unlock();
        child->cancel();
      } else {
        std::erase_if(parent->children_, [](const auto& weak) { return weak.expired(); });
        parent->children_.push_back(child);
      }
    }
    return child;
  }

  void cancel() {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::vector<std::weak_ptr<CancelState>> children;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      callbacks.swap(callbacks_);
      children.swap(children_);
    }
    // Run outside the lock: a callback may derive or cancel other contexts.
    for (auto& [id, callback] : callbacks)
      callback();
    for (auto& weak : children) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Returns 0 when already cancelled (the caller then runs the callback).
  std::uint64_t add(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return 0;
    auto id = ++nextID_;
    callbacks_.emplace(id, std::move(callback));
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::uint64_t nextID_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::vector<std::weak_ptr<CancelState>> children_;
};

struct Context::Frame {
  std::shared_ptr<const Frame> parent;
  std::shared_ptr<CancelState> cancel;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<Transaction> transaction;
  std::optional<std::type_index> valueType;
  std::shared_ptr<void> value;
};

namespace {

const std::shared_ptr<Transaction>& noTransaction() {
  static const std::shared_ptr<Transaction> none;
  return none;
}

}  // namespace

CancelRegistration::CancelRegistration(std::weak_ptr<CancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  reset();
}

void CancelRegistration::reset() {
  if (id_ != 0) {
    if (auto state = state_.lock()) state->remove(id_);
  }
  id_ = 0;
  state_.reset();
}

void Context::Canceller::operator()() const {
  if (state_) state_->cancel();
}

std::shared_ptr<Context::Frame> Context::derive(const std::shared_ptr<const Frame>& frame) {
  auto next = std::make_shared<Context::Frame>();
  if (frame) {
    next->parent = frame;
    next->cancel = frame->cancel;
    next->deadline = frame->deadline;
    next->transaction = frame->transaction;
  }
  return next;
}

std::pair<Context, Context::Canceller> Context::withCancel() const {
  auto next = derive(frame_);
  next->cancel = CancelState::makeChild(frame_ ? frame_->cancel : nullptr);
  Canceller canceller(next->cancel);
  Context context;
  context.frame_ = std::move(next);
  return {std::move(context), std::move(canceller)};
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto next = derive(frame_);
  if (!next->deadline || deadline < *next->deadline) next->deadline = deadline;
  Context context;
  context.frame_ = std::move(next);
  return context;
}

std::pair<Context, Context::Canceller> Context::withCancelAndTimeout(
    Clock::duration timeout) const {
  return withTimeout(timeout).withCancel();
}

Context Context::withTransaction(std::shared_ptr<Transaction> transaction) const {
  auto next = derive(frame_);
  next->transaction = std::move(transaction);
  Context context;
  context.frame_ = std::move(next);
  return context;
}

const std::shared_ptr<Transaction>& Context::transaction() const {
  return frame_ ? frame_->transaction : noTransaction();
}

Context Context::withValueSlot(std::type_index type, std::shared_ptr<void> value) const {
  auto next = derive(frame_);
  next->valueType = type;
  next->value = std::move(value);
  Context context;
  context.frame_ = std::move(next);
  return context;
}

std::shared_ptr<void> Context::valueSlot(std::type_index type) const {
  for (auto frame = frame_.get(); frame != nullptr; frame = frame->parent.get()) {
    if (frame->valueType == type) return frame->value;
  }
  return nullptr;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  return frame_ ? frame_->deadline : std::nullopt;
}

bool Context::cancelled() const {
  return err() != nullptr;
}

std::exception_ptr Context::err() const {
  if (!frame_) return nullptr;
  if (frame_->cancel && frame_->cancel->cancelled()) return std::make_exception_ptr(ErrCanceled);
  if (frame_->deadline && Clock::now() >= *frame_->deadline) {
    return std::make_exception_ptr(ErrDeadlineExceeded);
  }
  return nullptr;
}

void Context::check() const {
  if (auto error = err()) std::rethrow_exception(error);
}

CancelRegistration Context::onCancel(std::function<void()> callback) const {
  if (!frame_ || !frame_->cancel) return {};
  auto id = frame_->cancel->add(callback);
  if (id == 0) {
    callback();
    return {};
  }
  return CancelRegistration(frame_->cancel, id);
}

}  // namespace velmora
