// The WhatsApp accounts as the engine holds them, and linking new ones: each
// account's status for the interface and the tools, the linking attempt this
// engine owns, and the refiles of LID addresses under way. It refreshes the
// accounts, their groups and contacts from the service, and unlinks and
// deletes them.
//
// Runs on the engine's strand: the coroutines run there and give it up only
// while they wait for the service or the store (whose work runs on the
// blocking pool). The public coroutines may be awaited from any executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ParlorixEngine/Snapshot.hpp"

namespace parlorix {

class EngineContext;
class Publisher;

class Linking {
 public:
  using AccountStatus = EngineAccountStatus;
  using Pairing = EnginePairing;

  // What an account signed out by WhatsApp says, wherever that was learnt.
  static constexpr std::string_view signedOutDetail =
      "Signed out. Link this number again to resume; stored messages are kept until you "
      "delete the account.";

  // `running` tells whether the engine runs now; accounts are listed only
  // then.
  Linking(EngineContext& context, Publisher& publisher, std::function<bool()> running);
  Linking(const Linking&) = delete;
  Linking& operator=(const Linking&) = delete;

  // ---- State (on the strand) ----

  // Keyed by the engine's form of the account ("+" and digits).
  std::map<Account, AccountStatus>& accounts() { return accounts_; }
  const std::map<Account, AccountStatus>& accounts() const { return accounts_; }
  // The linking attempt the user interface shows, and the service's id of
  // the attempt this engine owns.
  std::optional<Pairing>& pairing() { return pairing_; }
  const std::optional<Pairing>& pairing() const { return pairing_; }
  std::optional<std::string>& pairingSession() { return pairingSession_; }
  const std::optional<std::string>& pairingSession() const { return pairingSession_; }

  // Throws E_NOT_LINKED for an account the engine does not list and
  // E_SIGNED_OUT for a signed-out one.
  void requireLinked(const Account& account) const;
  // Whether a pairing event belongs to this engine's attempt; adopts the
  // event's session while the attempt is starting and has none yet.
  bool claimsPairingEvent(const std::string& session);
  // Shows the held account as signed out; an account not held is left alone.
  void markSignedOut(const Account& account, const std::string& detail);
  // Every held account shows "disconnected" (the engine stopped); publishes
  // nothing.
  void disconnectAll();

  // ---- Refreshing from the service ----
  // These take the engine's form of the account and never fail: a failure
  // is logged and leaves the state as it was. Each runs on the strand and
  // may be awaited from any executor; the `OnStrand` forms are their bodies,
  // for callers already on the strand.

  // Rebuilds the accounts from the store and the service. Does nothing while
  // not running.
  boost::asio::awaitable<void> refreshAccounts();
  // Stores the account's groups as chats.
  boost::asio::awaitable<void> refreshGroups(Account account);
  boost::asio::awaitable<void> refreshGroupsOnStrand(Account account);
  // Replaces the account's stored contacts with the service's list.
  boost::asio::awaitable<void> refreshContacts(Account account);
  boost::asio::awaitable<void> refreshContactsOnStrand(Account account);
  // Moves what is stored under LID addresses to phone-number addresses. A
  // request for an account whose refile is running returns at once.
  boost::asio::awaitable<void> refileLIDs(Account account);
  boost::asio::awaitable<void> refileLIDsOnStrand(Account account);

  // ---- Linking, unlinking and deleting ----
  // Each runs on the strand and may be awaited from any executor, but
  // `startPairingOnStrand`, which runs on it.

  // Starts linking a new device, the engine already started: a pairing code
  // for a phone number, QR codes without one. A failing "pair_start" shows
  // as failed and is thrown.
  boost::asio::awaitable<void> startPairingOnStrand(std::optional<std::string> phone);
  // Cancels the attempt at the service and clears it. Never fails.
  boost::asio::awaitable<void> cancelPairing();
  // Clears a finished attempt from view; does nothing while one runs.
  boost::asio::awaitable<void> dismissPairing();
  // Logs the linked device out; stored data stays. Service failures are
  // thrown and change nothing.
  boost::asio::awaitable<void> unlink(Account account);
  // Logs out when needed ("unknown_account" is tolerated) and deletes
  // everything stored for the account.
  boost::asio::awaitable<void> deleteAccount(Account account);
  // Asks the service to reconnect; the new state arrives as events.
  boost::asio::awaitable<void> reconnect(Account account);

 private:
  boost::asio::awaitable<void> refreshAccountsOnStrand();
  boost::asio::awaitable<void> cancelPairingOnStrand();
  boost::asio::awaitable<void> unlinkOnStrand(Account account);
  boost::asio::awaitable<void> deleteAccountOnStrand(Account account);

  EngineContext& context_;
  Publisher& publisher_;
  std::function<bool()> running_;

  std::map<Account, AccountStatus> accounts_;
  std::optional<Pairing> pairing_;
  std::optional<std::string> pairingSession_;
  std::set<Account> refiling_;
};

}  // namespace parlorix
