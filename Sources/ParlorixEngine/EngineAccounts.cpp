/*
 * Rebuilds the engine's account map from two lists: the accounts the WhatsApp service reports and
 * those the store knows. Stored accounts are first entered as signed out, then the reported ones
 * overwrite them, so an account in neither list drops out. Both lists must arrive before anything
 * changes; if either fails, the old map stays and nothing is published.
 */
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixCore/Wire.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/Log.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

constexpr std::string_view signedOutDetail =
    "Signed out. Link this number again to resume; stored messages are kept until you delete "
    "the account.";

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

Engine::AccountStatus newStatus(std::string account, std::string state) {
  Engine::AccountStatus status;
  status.account = std::move(account);
  status.state = std::move(state);
  return status;
}

}  // namespace

asio::awaitable<void> Engine::refreshAccounts() {
  co_await onStrand(refreshAccountsOnStrand());
}

asio::awaitable<void> Engine::refreshAccountsOnStrand() {
  if (!running_) co_return;
  std::vector<Wire::Account> live;
  std::vector<std::string> stored;
  std::exception_ptr failure;
  try {
    live = co_await whatsApp_->call<std::vector<Wire::Account>>("accounts", hublet::JSONObject());
    auto list = [store = store_] { return store->accounts(); };
    stored = co_await blocking(std::move(list));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Log::write([&] { return "could not list accounts: " + describe(failure); });
    co_return;
  }

  // No wait lies between here and the swap into accounts_, so other work on the strand never sees
  // a half-merged map.
  std::map<std::string, AccountStatus> next;
  for (const auto& account : stored) {
    auto found = accounts_.find(account);
    AccountStatus status = found != accounts_.end() ? found->second : newStatus(account, "");
    status.state = "logged_out";
    // A detail carried over from the earlier entry wins over the general text.
    if (!status.detail) status.detail = std::string(signedOutDetail);
    next.insert_or_assign(account, std::move(status));
  }
  for (const auto& reported : live) {
    std::string key = WhatsAppID::account(reported.account);
    // The entry from before this refresh, not the one just made above.
    auto found = accounts_.find(key);
    AccountStatus status = found != accounts_.end() ? found->second : newStatus(key, "connecting");
    // An account that was "logged_out" and is now reported goes to "connecting" without its
    // detail, then to "connected" below if both flags are set.
    if (status.state == "logged_out") {
      status.state = "connecting";
      status.detail.reset();
    }
    // An empty or absent name clears the earlier one.
    status.pushName = nonEmpty(reported.pushName);
    status.businessName = nonEmpty(reported.businessName);
    if (reported.connected && reported.loggedIn) {
      status.state = "connected";
      status.detail.reset();
    }
    next.insert_or_assign(key, std::move(status));
  }
  accounts_ = std::move(next);
  publish();
}

}  // namespace parlorix
