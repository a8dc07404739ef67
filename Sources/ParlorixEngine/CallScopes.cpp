#include "ParlorixEngine/CallScopes.hpp"

#include <algorithm>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/ReachRules.hpp"

namespace parlorix {

CallScopes::CallScopes(EngineContext& context, const Sessions& sessions, const Linking& linking,
                       const ReachRules& reach)
    : context_(context), sessions_(sessions), linking_(linking), reach_(reach) {}

ReadScope CallScopes::readScope(Sessions::Caller who) const {
  return ReadScope{std::move(who), linkedAccounts(), reach_.rulesRevision()};
}

std::set<Account> CallScopes::linkedAccounts() const {
  std::set<Account> linked;
  for (const auto& [id, status] : linking_.accounts())
    linked.insert(id);
  return linked;
}

bool CallScopes::stillHolds(const ReadScope& scope) const {
  // Not `caller` again: the use is recorded once per call.
  if (!sessions_.contains(scope.who.digest)) throw ParlorixError(ErrorCode::sessionUnknown);
  // Compared in place: both are in the accounts' order, and a set made only
  // to compare it was two allocations at every call's end.
  const auto& accounts = linking_.accounts();
  return std::equal(accounts.begin(), accounts.end(), scope.linked.begin(), scope.linked.end(),
                    [](const auto& held, const Account& then) { return held.first == then; });
}

void CallScopes::rescope(ReadScope& scope) const {
  auto live = sessions_.handles().find(scope.who.digest);
  if (live == sessions_.handles().end()) throw ParlorixError(ErrorCode::sessionUnknown);
  scope.who.record = live->second;
  scope.linked = linkedAccounts();
  scope.rules = reach_.rulesRevision();
}

bool CallScopes::stillDecides(const ReadScope& scope) const {
  if (!stillHolds(scope) || scope.rules != reach_.rulesRevision()) return false;
  // What of the session decides an act's reach and rules; its last use
  // changes with every call and decides nothing.
  const auto& now = sessions_.handles().at(scope.who.digest);
  const auto& then = scope.who.record;
  return now.rules == then.rules && now.allowedChats == then.allowedChats &&
         now.limitedTo == then.limitedTo;
}

}  // namespace parlorix
