#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

Engine::ReadScope Engine::readScope(const Arguments& arguments) {
  auto who = caller(arguments);
  return ReadScope{std::move(who), linkedAccounts()};
}

std::set<std::string> Engine::linkedAccounts() const {
  std::set<std::string> linked;
  for (const auto& [id, status] : accounts_)
    linked.insert(id);
  return linked;
}

bool Engine::stillHolds(const ReadScope& scope) const {
  // Not `caller` again: the use is recorded once per call.
  if (!handles_.contains(scope.who.digest)) throw ParlorixError(ErrorCode::sessionUnknown);
  return linkedAccounts() == scope.linked;
}

}  // namespace parlorix
