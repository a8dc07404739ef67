#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

Publisher::Publisher(Fill fill) : fill_(std::move(fill)) {}

void Publisher::setObserver(Observer observer) {
  observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  publish();
}

EngineSnapshot Publisher::snapshot() const {
  EngineSnapshot snapshot;
  fillSnapshot(snapshot);
  return snapshot;
}

void Publisher::fillSnapshot(EngineSnapshot& into) const {
  fill_(into);
  into.revision = revision_;
}

void Publisher::publish() {
  if (holds_ > 0) {
    due_ = true;
    return;
  }
  if (!observer_) return;
  // Held, so an observer that replaces itself does not destroy the call in
  // progress.
  std::shared_ptr<const Observer> observer = observer_;
  // An observer that publishes again meanwhile still holds the kept
  // snapshot: the inner publish gets one of its own.
  if (publishing_) {
    (*observer)(snapshot());
    return;
  }
  publishing_ = true;
  struct Done {
    bool& publishing;
    ~Done() { publishing = false; }
  } done{publishing_};
  fillSnapshot(published_);
  (*observer)(published_);
}

void Publisher::release() {
  if (--holds_ > 0 || !due_) return;
  due_ = false;
  publish();
}

void Publisher::changed() {
  revision_ += 1;
  publish();
}

}  // namespace parlorix
