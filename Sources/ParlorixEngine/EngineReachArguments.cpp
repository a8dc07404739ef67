/*
 * Works out which account a call concerns from its arguments, the privacy defaults and the linked
 * accounts, and insists on exactly one where needed.
 */
#include <set>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

std::optional<std::string> Engine::account(const Arguments& arguments,
                                           const PrivacyDefaults& defaults) {
  return reach_.account(arguments, defaults, linkedAccounts());
}

std::string Engine::singleAccount(const Arguments& arguments, const PrivacyDefaults& defaults) {
  return singleAccount(account(arguments, defaults));
}

// A named account is returned as it is. With none named, a single linked account is taken; zero or
// several throw.
std::string Engine::singleAccount(const std::optional<std::string>& named) const {
  if (named) return *named;
  if (linking_.accounts().empty()) throw ParlorixError(ErrorCode::notLinked);
  if (linking_.accounts().size() > 1) throw ParlorixError(ErrorCode::accountRequired);
  return linking_.accounts().begin()->first;
}

std::vector<std::string> Engine::knownAccounts() const {
  return reach_.knownAccounts(linkedAccounts());
}

}  // namespace parlorix
