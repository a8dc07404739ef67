// The meeting point of the racers of one approval request: the person's
// answer, the deadline and the cancellation of the asking call. The first
// outcome decides; every later one is dropped. Racers run on different
// threads, so check-and-decide happens under one lock and the waiting call is
// resumed outside it, on its own executor, exactly once.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "ParlorixEngine/Approval.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"

namespace parlorix {

class FirstAnswer {
 public:
  using Continuation = Resumption<std::optional<ApprovalAnswer>>;

  // Registers the waiting call. When an outcome is already pending, the call
  // resumes with it at once.
  void set(Continuation continuation);

  // Offers an outcome; `late` marks the deadline or a cancellation. Any thread.
  void resolve(std::optional<ApprovalAnswer> answer, bool late);

  // Whether the winning outcome was the deadline or a cancellation.
  bool late();

 private:
  std::mutex lock_;
  Continuation continuation_;
  std::optional<std::pair<std::optional<ApprovalAnswer>, bool>> pending_;
  bool done_ = false;
  bool late_ = false;
};

}  // namespace parlorix
