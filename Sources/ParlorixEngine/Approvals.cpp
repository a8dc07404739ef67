#include "ParlorixEngine/Approvals.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/FirstAnswer.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

namespace asio = boost::asio;

Approvals::Approvals(EngineContext& context, Sessions& sessions, Publisher& publisher)
    : context_(context), sessions_(sessions), publisher_(publisher) {}

asio::awaitable<void> Approvals::pauseAll(bool paused) {
  auto work = [this, paused] {
    paused_ = paused;
    if (paused) {
      context_.person()->withdraw(std::optional<std::string>());
      sessions_.queueForAll(Event("paused", hublet::JSONObject()));
    }
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(work));
}

ApprovalRequest Approvals::request(ApprovalRequest::Kind kind, const HandleRecord& record,
                                   double window) const {
  ApprovalRequest made;
  made.id = makeRequestID();
  made.kind = std::move(kind);
  made.handle = record.id;
  made.agent = record.label();
  made.client = record.client;
  made.deadline = context_.now() +
                  std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(window));
  return made;
}

asio::awaitable<std::optional<ApprovalAnswer>> Approvals::ask(ApprovalRequest request) {
  // A caller cancelled before asking still shows the request (the person's
  // side declines it once it sees the withdrawal), so the strand hop must not
  // throw; the caller's own setting comes back afterwards.
  auto state = co_await asio::this_coro::cancellation_state;
  const bool cancelled = state.cancelled() != asio::cancellation_type::none;
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  auto answer = co_await context_.onStrand(askOnStrand(std::move(request), cancelled));
  co_await asio::this_coro::throw_if_cancelled(throwing);
  co_return answer;
}

asio::awaitable<std::optional<ApprovalAnswer>> Approvals::askOnStrand(ApprovalRequest request,
                                                                      bool alreadyCancelled) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Stopping all agents declines every waiting card. A call let in before the
  // stop that asks only now is declined the same way, and no card appears.
  if (paused_) co_return ApprovalAnswer::deny();
  sessions_.addWaiting(1);
  publisher_.publish();

  auto first = std::make_shared<FirstAnswer>();
  if (alreadyCancelled) first->resolve(std::nullopt, true);

  auto person = context_.person();
  auto pool = context_.executor();
  // The time left is measured on the clock the request's deadline came from.
  const auto left = std::max(request.deadline - context_.now(), Date::duration::zero());

  auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                              void(std::optional<ApprovalAnswer>)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([first](asio::cancellation_type) { first->resolve(std::nullopt, true); });
        }
        // The cancellation handler goes before the call resumes, on the call's
        // own executor: the slot is not safe to touch from the racers' threads.
        auto executor = asio::get_associated_executor(handler);
        first->set(FirstAnswer::Continuation(asio::bind_executor(
            executor,
            [slot, handler = std::move(handler)](std::optional<ApprovalAnswer> answer) mutable {
              if (slot.is_connected()) slot.clear();
              std::move(handler)(std::move(answer));
            })));

        // The person's answer, off the strand so other engine work goes on.
        asio::co_spawn(pool, person->approve(request),
                       [first](std::exception_ptr failure, std::optional<ApprovalAnswer> answer) {
                         first->resolve(failure ? std::nullopt : std::move(answer), false);
                       });

        // The deadline. Neither racer is cancelled once the race is decided;
        // the loser's outcome is simply dropped.
        auto timer = std::make_shared<asio::steady_timer>(pool);
        timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(left));
        timer->async_wait([first, timer](const boost::system::error_code&) {
          first->resolve(std::nullopt, true);
        });
      },
      asio::use_awaitable);

  if (first->late()) context_.person()->withdraw(request.id);
  sessions_.addWaiting(-1);
  publisher_.publish();
  co_return first->late() ? std::nullopt : answer;
}

}  // namespace parlorix
