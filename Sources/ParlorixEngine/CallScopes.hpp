// What a tool call copies from the strand before its store work runs beside
// it (the caller, the accounts held, the rules' revision), and whether what
// that work read still holds once the call is back on the strand. The read
// and the act tools share it: a read reads again when the accounts changed
// meanwhile, an act also when a rule or the session's own rules changed.
//
// Owns nothing but the test hook `afterActLookup`. Its checks use the
// sessions, the accounts and the rules' revision, so they run on the
// engine's strand. The work handed to `readBeside` and `actBeside` runs on
// the blocking pool, while the strand goes on changing its state: it may
// touch the store, what it holds by value (a copy of the call's arguments),
// the scope (which stays in the waiting frame, untouched until the work has
// ended), and what its owner declares safe from any thread, and
// nothing else. That is `ReachRules` except its account references and
// revision (the rest reads only the store and paths fixed at
// construction) and the read tools' kept names and indexes, each behind a
// lock of its own; a session, an account or the revision is read from the
// scope, never from its owner.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

class Linking;
class ReachRules;

// What a tool copies from the strand before its store work runs beside it:
// its caller and the accounts held then.
struct ReadScope {
  Sessions::Caller who;
  std::set<Account> linked;
  // The revision of the person's rules when the scope was taken (acts).
  std::uint64_t rules = 0;
};

class CallScopes {
 public:
  CallScopes(EngineContext& context, const Sessions& sessions, const Linking& linking,
             const ReachRules& reach);
  CallScopes(const CallScopes&) = delete;
  CallScopes& operator=(const CallScopes&) = delete;

  // The caller the tool's check worked out, with the accounts held now.
  ReadScope readScope(Sessions::Caller who) const;
  // The accounts held now.
  std::set<Account> linkedAccounts() const;
  // Back on the strand after a read's store work: whether its result still
  // holds. A session that ended meanwhile throws E_SESSION_UNKNOWN; false
  // when an account was linked or deleted meanwhile, and the tool reads
  // again.
  bool stillHolds(const ReadScope& scope) const;

  // Takes the session's record, the accounts held and the rules' revision
  // as they are now; E_SESSION_UNKNOWN once the session has ended.
  void rescope(ReadScope& scope) const;
  // Back on the strand after an act's lookups: as `stillHolds`, and false
  // as well when, since the scope was taken, the person's defaults or a
  // chat's or person's rule was written, or the session's own rules or
  // chats changed.
  bool stillDecides(const ReadScope& scope) const;

  // Runs `work(scope)` beside the strand until its result still holds back
  // on the strand, reading again with the accounts held now when they
  // changed meanwhile. `work` may touch only what the note above allows.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, const ReadScope&>> readBeside(ReadScope scope,
                                                                                F work) {
    for (;;) {
      // The tool's reads share one snapshot, and one drop of the reader's
      // cache after the live writes. The work and the scope stay in this
      // frame, which waits for them and which nothing else touches meanwhile:
      // copied, the scope's session record was made and freed at every call.
      auto run = [&work, &scope, store = context_.store()]() {
        std::optional<std::invoke_result_t<F&, const ReadScope&>> result;
        store->readTogether([&] { result.emplace(work(scope)); });
        return std::move(*result);
      };
      auto result = co_await context_.blocking(std::move(run));
      if (stillHolds(scope)) co_return result;
      scope.linked = linkedAccounts();
    }
  }

  // Runs `work(scope)` beside the strand, from the scope as it is now, until
  // what it read still decides the act back on the strand. `work` may touch
  // only what the note above allows.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&, const ReadScope&>> actBeside(ReadScope& scope,
                                                                               F work) {
    for (;;) {
      rescope(scope);
      // As a read tool's: one snapshot for the lookup's reads.
      auto run = [this, work, scope]() mutable {
        std::optional<std::invoke_result_t<F&, const ReadScope&>> result;
        context_.store()->readTogether([&] { result.emplace(work(scope)); });
        afterLookup();
        return std::move(*result);
      };
      auto result = co_await context_.blocking(std::move(run));
      if (stillDecides(scope)) co_return result;
    }
  }

  // Tests only: runs beside the strand at the end of each of an act's
  // lookups, before the act is back on the strand. Set it while no call
  // runs.
  std::function<void()> afterActLookup;
  // Calls `afterActLookup` when set; beside the strand, from an act's lookup.
  void afterLookup() const {
    if (afterActLookup) afterActLookup();
  }

 private:
  EngineContext& context_;
  const Sessions& sessions_;
  const Linking& linking_;
  const ReachRules& reach_;
};

}  // namespace parlorix
