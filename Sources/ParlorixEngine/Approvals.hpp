// The person's approvals of agents' acts: each card shown to the person is a
// race between their answer, the card's deadline and the calling coroutine's
// cancellation; and the person's stop of all agents, under which no card is
// shown and every act is declined.
//
// Runs on the engine's strand; the person's answer and the deadline race
// beside it on the executor. While a card waits, the sessions count it
// (`Sessions::waiting`) and a snapshot is published.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "ParlorixEngine/Approval.hpp"

namespace parlorix {

class EngineContext;
struct HandleRecord;
class Publisher;
class Sessions;

class Approvals {
 public:
  Approvals(EngineContext& context, Sessions& sessions, Publisher& publisher);
  Approvals(const Approvals&) = delete;
  Approvals& operator=(const Approvals&) = delete;

  // Shows the request to the person and waits for the first of their answer,
  // the request's deadline and the cancellation of the calling coroutine.
  // Gives the answer, or none when the deadline or the cancellation came
  // first; the card is then withdrawn. A late answer is ignored. While the
  // person has stopped all agents, declines at once and shows nothing. Never
  // throws. May be awaited from any executor.
  boost::asio::awaitable<std::optional<ApprovalAnswer>> ask(ApprovalRequest request);

  // A new request of `kind` from the session of `record`: a fresh id, the
  // session's handle, label and client, and a deadline `window` seconds from
  // now. The caller adds what its kind shows (chats, text, reason, ...).
  ApprovalRequest request(ApprovalRequest::Kind kind, const HandleRecord& record,
                          double window) const;

  // Whether the person has stopped all agents. On the strand.
  bool paused() const { return paused_; }
  // Records the stop (or its end); shows, withdraws and tells nothing.
  void setPaused(bool paused) { paused_ = paused; }
  // The person's stop of all agents (or its end): a stop withdraws every
  // waiting card, which declines it, and tells every session. May be awaited
  // from any executor. Never fails.
  boost::asio::awaitable<void> pauseAll(bool paused);

 private:
  boost::asio::awaitable<std::optional<ApprovalAnswer>> askOnStrand(ApprovalRequest request,
                                                                    bool alreadyCancelled);

  EngineContext& context_;
  Sessions& sessions_;
  Publisher& publisher_;
  bool paused_ = false;
};

}  // namespace parlorix
