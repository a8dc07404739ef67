#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

void Engine::rescope(ReadScope& scope) const {
  auto live = sessions_.handles().find(scope.who.digest);
  if (live == sessions_.handles().end()) throw ParlorixError(ErrorCode::sessionUnknown);
  scope.who.record = live->second;
  scope.linked = linkedAccounts();
  scope.rules = reach_.rulesRevision();
}

bool Engine::stillDecides(const ReadScope& scope) const {
  if (!stillHolds(scope) || scope.rules != reach_.rulesRevision()) return false;
  // What of the session decides an act's reach and rules; its last use
  // changes with every call and decides nothing.
  const auto& now = sessions_.handles().at(scope.who.digest);
  const auto& then = scope.who.record;
  return now.rules == then.rules && now.allowedChats == then.allowedChats &&
         now.limitedTo == then.limitedTo;
}

}  // namespace parlorix
