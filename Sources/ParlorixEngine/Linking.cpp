/*
 * Keeps the account map and the single linking attempt in step with the WhatsApp service and the
 * store. Most public coroutines hop to the strand and run an `OnStrand` body there; such a body
 * gives up the strand at each wait, so other strand work may change the shared members before it
 * resumes. Refreshes log a failure and return, while unlinking, deleting, reconnecting and
 * starting an attempt let it reach the caller. An attempt is described by `pairing_` and
 * `pairingSession_` together, and the session id may come from the reply to "pair_start" or from
 * an event that overtakes it.
 */
#include "ParlorixEngine/Linking.hpp"

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// Differs from `signedOutDetail`, so an account unlinked from here can be told from one signed out
// elsewhere. `refreshAccountsOnStrand` keeps a detail that is already set, so this text survives
// later listings until the account is logged in again.
constexpr std::string_view unlinkedDetail =
    "Unlinked from Parlorix. Stored messages are kept until you delete the account.";

// The arguments of a service method that names only the account.
hublet::JSONObject accountArguments(const Account& account) {
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(account.text()));
  return arguments;
}

// Turns an empty name into no name, so that code testing the optional need not test for empty text
// as well.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

Linking::AccountStatus newStatus(const Account& account, AccountState state) {
  Linking::AccountStatus status;
  status.account = account.text();
  status.state = std::move(state);
  return status;
}

}  // namespace

Linking::Linking(EngineContext& context, Publisher& publisher, std::function<bool()> running)
    : context_(context), publisher_(publisher), running_(std::move(running)) {}

// Refuses only a missing or logged-out account; one that is connecting or disconnected passes. The
// lookup is exact, so the account must already be in the form used as the map's key.
void Linking::requireLinked(const Account& account) const {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) throw ParlorixError(ErrorCode::notLinked);
  if (found->second.state == ConnectionState::loggedOut) throw ParlorixError(ErrorCode::signedOut);
}

asio::awaitable<void> Linking::refreshAccounts() {
  co_await context_.onStrand(refreshAccountsOnStrand());
}

asio::awaitable<void> Linking::refreshAccountsOnStrand() {
  // Checked before anything is asked of the service, and again after the waits, since the engine
  // can stop in between.
  if (!running_()) co_return;
  std::vector<Wire::Account> live;
  std::vector<Account> stored;
  std::exception_ptr failure;
  try {
    live = co_await context_.whatsApp()->call<std::vector<Wire::Account>>("accounts",
                                                                          hublet::JSONObject());
    // The work for the blocking pool captures the store and not `this`, because the members may be
    // touched only on the strand.
    auto list = [store = context_.store()] { return store->accounts(); };
    stored = co_await context_.blocking(std::move(list));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Log::write([&] { return "could not list accounts: " + EngineContext::describe(failure); });
    co_return;
  }
  // A stop while the service or the store answered has shown every account
  // disconnected; a listing from before it must not show them live again.
  if (!running_()) co_return;

  // The new map is built from `accounts_` as it stands after the waits, and nothing suspends until
  // it is swapped in, so a change made during the waits is carried over. An account in neither
  // list drops out.
  std::map<Account, AccountStatus> next;
  // Each stored account is first taken as logged out; the loop over the live accounts then
  // replaces the entry of those the service reports. What stays logged out is stored but unknown
  // to the service.
  for (const auto& account : stored) {
    auto found = accounts_.find(account);
    AccountStatus status =
        found != accounts_.end() ? found->second : newStatus(account, ConnectionState::loggedOut);
    status.state = ConnectionState::loggedOut;
    if (!status.detail) status.detail = std::string(Linking::signedOutDetail);
    next.insert_or_assign(account, std::move(status));
  }
  for (const auto& reported : live) {
    Account key(WhatsAppID::account(reported.account));
    // The entry from before this refresh, not the one just made above.
    auto found = accounts_.find(key);
    AccountStatus status =
        found != accounts_.end() ? found->second : newStatus(key, ConnectionState::connecting);
    // A signed-out account comes back only once the service has it logged in
    // again; a mere listing of its stale session must not hide the sign-out.
    if (status.state == ConnectionState::loggedOut && reported.loggedIn) {
      status.state = ConnectionState::connecting;
      status.detail.reset();
    }
    status.pushName = nonEmpty(reported.pushName);
    status.businessName = nonEmpty(reported.businessName);
    // Both flags are needed. A held account that is disconnected and reported as logged in but not
    // connected stays disconnected, and a new one stays connecting.
    if (reported.connected && reported.loggedIn) {
      status.state = ConnectionState::connected;
      status.detail.reset();
    }
    next.insert_or_assign(key, std::move(status));
  }
  accounts_ = std::move(next);
  publisher_.publish();
}

// ---- Groups, contacts and LIDs ----

asio::awaitable<void> Linking::refreshGroups(Account account) {
  // The account is passed by value all the way down, so each coroutine owns its copy across
  // suspensions and the caller's may go away.
  co_await context_.onStrand(refreshGroupsOnStrand(std::move(account)));
}

asio::awaitable<void> Linking::refreshContacts(Account account) {
  co_await context_.onStrand(refreshContactsOnStrand(std::move(account)));
}

asio::awaitable<void> Linking::refileLIDs(Account account) {
  co_await context_.onStrand(refileLIDsOnStrand(std::move(account)));
}

asio::awaitable<void> Linking::refreshGroupsOnStrand(Account account) {
  std::exception_ptr failure;
  try {
    auto arguments = accountArguments(account);
    auto groups = co_await context_.whatsApp()->call<std::vector<Wire::Group>>(
        "groups", std::move(arguments));
    std::vector<Wire::Chat> chats;
    chats.reserve(groups.size());
    for (auto& group : groups) {
      Wire::Chat chat;
      chat.jid = std::move(group.jid);
      chat.name = std::move(group.name);
      chat.isGroup = true;
      chats.push_back(std::move(chat));
    }
    auto write = [store = context_.store(), account, chats = std::move(chats)] {
      store->upsertChats(account, chats);
    };
    co_await context_.blocking(std::move(write));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Log::write([&] { return "could not refresh groups: " + EngineContext::describe(failure); });
    co_return;
  }
  // Reached only after the store has taken the chats; a failure returns above without announcing a
  // change.
  publisher_.changed();
}

asio::awaitable<void> Linking::refreshContactsOnStrand(Account account) {
  std::exception_ptr failure;
  try {
    auto arguments = accountArguments(account);
    auto contacts = co_await context_.whatsApp()->call<std::vector<Wire::Contact>>(
        "contacts", std::move(arguments));
    auto write = [store = context_.store(), account, contacts = std::move(contacts)] {
      store->replaceContacts(account, contacts);
    };
    co_await context_.blocking(std::move(write));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Log::write([&] { return "could not refresh contacts: " + EngineContext::describe(failure); });
    co_return;
  }
  publisher_.changed();
}

asio::awaitable<void> Linking::refileLIDsOnStrand(Account account) {
  // Marked before the first suspension, so a second request for the account
  // while this one waits is dropped.
  if (!refiling_.insert(account).second) co_return;
  std::exception_ptr failure;
  // Stays 0 when no LIDs are stored, in which case the service is not asked at all, and then no
  // change is announced.
  std::int64_t count = 0;
  try {
    auto read = [store = context_.store(), account] { return store->storedLIDs(account); };
    auto lids = co_await context_.blocking(std::move(read));
    if (!lids.empty()) {
      hublet::JSON::Array list;
      for (const auto& lid : lids)
        list.emplace_back(lid);
      auto arguments = accountArguments(account);
      arguments.set("lids", hublet::JSON(std::move(list)));
      auto mappings = co_await context_.whatsApp()->call<std::vector<Wire::LIDMapping>>(
          "phones_for_lids", std::move(arguments));
      std::map<std::string, std::string> lidToPhone;
      // The first mapping of a LID wins.
      for (auto& mapping : mappings)
        lidToPhone.try_emplace(std::move(mapping.lid), std::move(mapping.phone));
      auto refile = [store = context_.store(), account, lidToPhone = std::move(lidToPhone)] {
        return store->refile(account, lidToPhone);
      };
      count = co_await context_.blocking(std::move(refile));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, since the handler above catches everything. A return
  // placed before it would leave the account marked, and every later refile for it would be
  // dropped.
  refiling_.erase(account);
  if (failure) {
    Log::write([&] { return "could not refile LIDs: " + EngineContext::describe(failure); });
    co_return;
  }
  if (count > 0) publisher_.changed();
}

// ---- Linking a device ----

asio::awaitable<void> Linking::cancelPairing() {
  co_await context_.onStrand(cancelPairingOnStrand());
}

asio::awaitable<void> Linking::dismissPairing() {
  auto dismiss = [this] {
    // An attempt in progress is ended with cancelPairing(), not hidden.
    if (pairingSession_) return;
    pairing_.reset();
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(dismiss));
}

asio::awaitable<void> Linking::startPairingOnStrand(std::optional<std::string> phone) {
  if (pairingSession_) {
    hublet::JSONObject cancel;
    cancel.set("session", *pairingSession_);
    // Cancelling the previous attempt is best effort: a failure here must not keep the new attempt
    // from starting.
    try {
      co_await context_.whatsApp()->perform("pair_cancel", std::move(cancel));
    } catch (const std::exception&) {
    }
  }
  // The old session has to go before the new attempt shows as starting. Starting with no session
  // is the state in which `claimsPairingEvent` adopts an id, and a leftover one would make it
  // reject the new attempt's events.
  pairingSession_.reset();
  pairing_ = Pairing{Pairing::Starting{}};
  publisher_.publish();

  hublet::JSONObject arguments;
  if (phone) {
    std::string digits = WhatsAppID::digits(*phone);
    // A phone that yields no digits is left out of the arguments, so the request is the same as
    // one made without a phone.
    if (!digits.empty()) arguments.set("phone", std::move(digits));
  }
  hublet::JSONObject reply;
  std::exception_ptr failure;
  try {
    reply =
        co_await context_.whatsApp()->call<hublet::JSONObject>("pair_start", std::move(arguments));
  } catch (...) {
    failure = std::current_exception();
  }
  // An event of the attempt may have been claimed while the reply was on its
  // way; its session stays. An attempt the person cancelled (or a restart
  // failed) meanwhile is not taken up again, or its codes would reappear, nor
  // shown as failed.
  const bool stillStarting = pairing_ && std::holds_alternative<Pairing::Starting>(pairing_->value);
  if (failure) {
    if (stillStarting) {
      pairing_ = Pairing{Pairing::Failed{EngineContext::describe(failure)}};
      publisher_.publish();
    }
    // The caller gets the error even when the attempt was cancelled meanwhile; only the display is
    // held back.
    std::rethrow_exception(failure);
  }
  // The reply's session is taken only if no event has supplied one. Without a text "session" in
  // the reply the attempt stays starting, and the first event to arrive still sets the id.
  if (!pairingSession_ && stillStarting) {
    const auto* session = reply.get("session");
    if (session && session->stringValue()) pairingSession_ = *session->stringValue();
  }
}

asio::awaitable<void> Linking::cancelPairingOnStrand() {
  if (pairingSession_) {
    hublet::JSONObject cancel;
    cancel.set("session", *pairingSession_);
    try {
      co_await context_.whatsApp()->perform("pair_cancel", std::move(cancel));
    } catch (const std::exception&) {
    }
  }
  // Clearing both members makes `claimsPairingEvent` refuse late events of this attempt. It also
  // tells a `startPairingOnStrand` still waiting for its reply that the attempt is over.
  pairingSession_.reset();
  pairing_.reset();
  publisher_.publish();
}

// Asking can change state. With an attempt starting and no session, an event for "s1" stores "s1"
// and gives true; a following one for "s2" gives false, because "s1" is now held. With no attempt
// and no session, the answer is false.
bool Linking::claimsPairingEvent(const std::string& session) {
  if (!pairingSession_ && pairing_ && std::holds_alternative<Pairing::Starting>(pairing_->value)) {
    // Events of the attempt can arrive before "pair_start" has answered.
    pairingSession_ = session;
  }
  return pairingSession_ && *pairingSession_ == session;
}

// ---- Unlinking, deleting and reconnecting ----

asio::awaitable<void> Linking::unlink(Account account) {
  co_await context_.onStrand(unlinkOnStrand(std::move(account)));
}

asio::awaitable<void> Linking::deleteAccount(Account account) {
  co_await context_.onStrand(deleteAccountOnStrand(std::move(account)));
}

asio::awaitable<void> Linking::reconnect(Account account) {
  // Passes the service form of whatever it is given.
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(account.text()));
  // Changes nothing held here, and a failure goes to the caller.
  co_await context_.whatsApp()->perform("reconnect", std::move(arguments));
}

asio::awaitable<void> Linking::unlinkOnStrand(Account account) {
  // Brought to the map's key form first, so that `markSignedOut` finds the entry.
  Account key(WhatsAppID::account(account.text()));
  auto arguments = accountArguments(key);
  // If the logout throws, the line after it is not reached and the account keeps its state.
  co_await context_.whatsApp()->perform("logout", std::move(arguments));
  markSignedOut(key, std::string(unlinkedDetail));
}

asio::awaitable<void> Linking::deleteAccountOnStrand(Account account) {
  Account key(WhatsAppID::account(account.text()));
  auto held = accounts_.find(key);
  // An account that is not held or already signed out needs no logout, so its stored data can be
  // deleted without asking the service.
  if (held != accounts_.end() && !held->second.isSignedOut()) {
    std::exception_ptr failure;
    try {
      auto arguments = accountArguments(key);
      co_await context_.whatsApp()->perform("logout", std::move(arguments));
    } catch (const WireError& error) {
      // The service no longer knowing the account is what deleting wants.
      if (error.code() != "unknown_account") failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    // Thrown before anything is erased, so a failed logout leaves both the entry and the stored
    // messages in place.
    if (failure) std::rethrow_exception(failure);
  }
  accounts_.erase(key);
  auto remove = [store = context_.store(), key] { store->deleteAccount(key); };
  co_await context_.blocking(std::move(remove));
  publisher_.changed();
}

void Linking::markSignedOut(const Account& account, const std::string& detail) {
  auto held = accounts_.find(account);
  if (held == accounts_.end()) return;
  held->second.state = ConnectionState::loggedOut;
  held->second.detail = detail;
  // Progress of a history transfer means nothing once the account is signed out, so it is not left
  // showing.
  held->second.historyProgress.reset();
  publisher_.publish();
}

// Only the state changes; names, detail and history progress stay in the entries, and the next
// refresh starts from them.
void Linking::disconnectAll() {
  for (auto& [account, status] : accounts_)
    status.state = ConnectionState::disconnected;
}

}  // namespace parlorix
