#include <algorithm>
#include <chrono>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/SessionTools.hpp"

namespace parlorix {

namespace {

// One store call for the whole list, not one per chat: the session's chats
// are asked for on every status call. New references are issued in the
// list's order, as one call per chat would.
hublet::JSON chatRefs(Store& store, const std::vector<ChatKey>& keys) {
  if (keys.empty()) return hublet::JSON(hublet::JSON::Array{});
  Store::Keys asked;
  asked.reserve(keys.size());
  for (const auto& key : keys)
    asked.emplace_back(key.account, key.jid);
  hublet::JSON::Array refs;
  refs.reserve(keys.size());
  for (auto& reference : store.chatRefs(asked))
    refs.emplace_back(std::move(reference));
  return hublet::JSON(std::move(refs));
}

}  // namespace

const PrivacyDefaults& SessionTools::keptPrivacyDefaults() {
  // The count is taken before the read: a write that lands in between moves
  // it again, so the next call reads anew.
  const std::uint64_t written = context_.store()->settingsWritten();
  if (!keptDefaults_ || keptDefaults_->written != written)
    keptDefaults_ = KeptDefaults{written, context_.store()->privacyDefaults()};
  return keptDefaults_->defaults;
}

Envelope SessionTools::status(const Arguments&, Caller session) {
  const PrivacyDefaults& defaults = keptPrivacyDefaults();

  // The map is ordered by account id already.
  std::vector<Account> linkedAccounts;
  linkedAccounts.reserve(linking_.accounts().size());
  for (const auto& [account, state] : linking_.accounts())
    linkedAccounts.push_back(account);
  const std::vector<std::string> refs = reach_.accountRefs(linkedAccounts);
  hublet::JSON::Array accounts;
  accounts.reserve(refs.size());
  std::size_t index = 0;
  for (const auto& [account, state] : linking_.accounts()) {
    hublet::JSONObject entry;
    // Room for every key at once: each key otherwise grows the object.
    entry.reserve(4);
    entry.set("ref", refs[index++]);
    entry.set("state", state.isSignedOut() ? std::string("signed_out") : state.state.text());
    if (defaults.showPhoneNumbers) entry.set("number", state.account);
    if (state.historyProgress) entry.set("historySync", *state.historyProgress);
    accounts.emplace_back(std::move(entry));
  }

  hublet::JSONObject rules;
  rules.reserve(allCases<Action>().size());
  for (Action action : allCases<Action>()) {
    auto own = session.record.rules.find(action);
    ActionRule rule = own != session.record.rules.end() ? own->second : defaults.rule(action);
    rules.set(std::string(rawValue(action)), std::string(rawValue(rule)));
  }

  const std::size_t linked = accounts.size();
  hublet::JSONObject data;
  data.reserve(6);
  data.set("accounts", hublet::JSON(std::move(accounts)));
  data.set("session", session.record.id);
  data.set("rules", hublet::JSON(std::move(rules)));
  data.set("allowedChats", chatRefs(*context_.store(), session.record.allowedChats));
  data.set("paused", approvals_.paused());
  if (session.record.limitedTo)
    data.set("limitedTo", chatRefs(*context_.store(), *session.record.limitedTo));

  std::string summary =
      linked == 0 ? std::string("No WhatsApp account is linked yet.")
                  : std::to_string(linked) + " account(s); session " + session.record.id + ".";
  return Envelope(std::move(summary), hublet::JSON(std::move(data)));
}

}  // namespace parlorix
