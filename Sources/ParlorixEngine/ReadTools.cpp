/*
 * Ties the read tools to the engine parts they work with and settles which account a call is
 * about. An account argument is looked up among the accounts linked now, and a call that needs
 * exactly one account falls back to the sole linked one when none is named.
 */
#include "ParlorixEngine/ReadTools.hpp"

#include <set>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Linking.hpp"

namespace parlorix {

ReadTools::ReadTools(EngineContext& context, CallScopes& scopes, ReachRules& reach,
                     Sessions& sessions, Linking& linking, Approvals& approvals,
                     Publisher& publisher, MediaTexts& media, ApprovalWindow approvalWindow)
    : context_(context),
      store_(context.store()),
      scopes_(scopes),
      reach_(reach),
      sessions_(sessions),
      linking_(linking),
      approvals_(approvals),
      publisher_(publisher),
      media_(media),
      approvalWindow_(std::move(approvalWindow)) {}

std::optional<Account> ReadTools::account(const Arguments& arguments,
                                          const PrivacyDefaults& defaults) const {
  return reach_.account(arguments, defaults, scopes_.linkedAccounts());
}

Account ReadTools::singleAccount(const Arguments& arguments,
                                 const PrivacyDefaults& defaults) const {
  return singleAccount(account(arguments, defaults));
}

Account ReadTools::singleAccount(const std::optional<Account>& named) const {
  if (named) return *named;
  if (linking_.accounts().empty()) throw ParlorixError(ErrorCode::notLinked);
  if (linking_.accounts().size() > 1) throw ParlorixError(ErrorCode::accountRequired);
  // The two checks above leave exactly one entry, so `begin()` is valid and unambiguous; with two
  // accounts linked and none named, the call has already thrown instead of picking one.
  return linking_.accounts().begin()->first;
}

std::vector<Account> ReadTools::knownAccounts() const {
  return reach_.knownAccounts(scopes_.linkedAccounts());
}

}  // namespace parlorix
