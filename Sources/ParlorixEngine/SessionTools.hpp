// The tools an agent uses about its own session: its status (the accounts,
// its rules and chats), its queued events and the wait for them, and its
// requests to the person for more chats or a looser rule. Owns the privacy
// defaults kept between status calls and the length of a second of waiting.
//
// Runs on the engine's strand. `status` and `events` never suspend; `wait`,
// `requestAccess` and `permission` give the strand up while they wait for an
// event or for the person, and look the session up again afterwards. A
// wait's time-out and cancellation hold the engine only weakly. Store
// failures are thrown unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

class Approvals;
class Arguments;
class EngineContext;
class Linking;
class Publisher;
class ReachRules;

class SessionTools {
 public:
  using Caller = Sessions::Caller;

  // `approvalWindow` is the engine's: the seconds the person has to answer
  // a card, read at each request.
  SessionTools(EngineContext& context, Sessions& sessions, Linking& linking, ReachRules& reach,
               Approvals& approvals, Publisher& publisher, const double& approvalWindow);
  SessionTools(const SessionTools&) = delete;
  SessionTools& operator=(const SessionTools&) = delete;

  // Each handler is given its caller as the tool's check worked it out.
  Envelope status(const Arguments& arguments, Caller who);
  Envelope events(const Arguments& arguments, Caller who);
  boost::asio::awaitable<Envelope> wait(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> requestAccess(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> permission(Arguments arguments, Caller who);

  // How long one second of waiting lasts; tests shorten it. Set it while no
  // wait runs.
  std::chrono::steady_clock::duration waitSecond = std::chrono::seconds(1);

 private:
  // The defaults as last read on the strand, with the store's settings-write
  // count seen before that read; read again once the count has moved.
  struct KeptDefaults {
    std::uint64_t written = 0;
    PrivacyDefaults defaults;
  };
  const PrivacyDefaults& keptPrivacyDefaults();

  EngineContext& context_;
  Sessions& sessions_;
  Linking& linking_;
  ReachRules& reach_;
  Approvals& approvals_;
  Publisher& publisher_;
  const double& approvalWindow_;
  std::optional<KeptDefaults> keptDefaults_;
};

}  // namespace parlorix
