// The registry of linked accounts and the linking of new ones.
#include "HubletText/UUID.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/Convert.hpp"

namespace vozudede {

namespace {

std::string describePairFailure(const std::string& event) {
  if (event == "timeout") return "the code expired before it was used \u2014 start again";
  if (event == "err-client-outdated")
    return "WhatsApp rejected this version of the bridge as outdated \u2014 the app needs an "
           "update";
  if (event == "err-scanned-without-multidevice")
    return "the phone scanned the code without multi-device support enabled";
  if (event == "passkey-request")
    return "the phone asked for a passkey, which this app can't provide \u2014 link with the QR "
           "code instead";
  return say("pairing ended unexpectedly (%s)", event);
}

// A QR code as the service shows it: how long it is good for comes after
// the keys the application reads.
struct ShownQR : Wire::Event::PairQR {
  std::int64_t timeoutSeconds = 0;
};
BOOST_DESCRIBE_STRUCT(ShownQR, (Wire::Event::PairQR), (timeoutSeconds))

void quietly(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<Account> Bridge::newAccount(const std::shared_ptr<Account>& account) {
  std::weak_ptr<Bridge> weak = weak_from_this();
  std::weak_ptr<Account> weakAccount = account;
  account->setEventHandler([weak, weakAccount](const velmora::types::events::Event& event) {
    auto bridge = weak.lock();
    auto self = weakAccount.lock();
    if (bridge && self) bridge->handleEvent(self, event);
  });
  return account;
}

void Bridge::registerAccount(const std::string& identifier, std::shared_ptr<Account> account) {
  std::lock_guard lock(mu_);
  accounts_[identifier] = std::move(account);
}

std::shared_ptr<Account> Bridge::lookup(std::string_view account) {
  std::string key = digits(account);
  std::lock_guard lock(mu_);
  auto found = accounts_.find(key);
  if (found == accounts_.end())
    throw BridgeError("unknown_account", say("no linked WhatsApp account %s", key));
  return found->second;
}

std::shared_ptr<Account> Bridge::connected(std::string_view account) {
  auto found = lookup(account);
  if (!found->isConnected() || !found->isLoggedIn())
    throw BridgeError("not_connected",
                      say("WhatsApp account %s is not connected right now", accountID(*found)));
  return found;
}

void Bridge::forget(const std::string& identifier) {
  std::lock_guard lock(mu_);
  accounts_.erase(identifier);
}

JSON Bridge::listAccounts() {
  // Copied out first: reading a client's state waits for the client's
  // strand, whose event handler may itself be waiting for mu_ (forget).
  std::vector<std::pair<std::string, std::shared_ptr<Account>>> registered;
  {
    std::lock_guard lock(mu_);
    registered.assign(accounts_.begin(), accounts_.end());
  }
  std::vector<Wire::Account> list;
  for (auto& [key, account] : registered) {
    Wire::Account& info = list.emplace_back();
    info.account = key;
    // Said even when empty: a device not yet linked has no JID.
    auto id = account->deviceID();
    info.jid = id ? id->ToNonAD().String() : std::string();
    JID lid = account->lid();
    if (!lid.Server.empty()) info.lid = lid.ToNonAD().String();
    info.pushName = unlessEmpty(account->pushName());
    info.businessName = unlessEmpty(account->businessName());
    info.platform = unlessEmpty(account->platform());
    info.connected = account->isConnected();
    info.loggedIn = account->isLoggedIn();
  }
  return parlorix::toJSON(list);
}

JSON Bridge::logout(const Arguments& args) {
  auto account = lookup(args.text("account"));
  std::string id = accountID(*account);
  bool unlinkedOnPhone = true;
  try {
    account->logout(Context().withTimeout(logoutDeadline));
  } catch (...) {
    unlinkedOnPhone = false;
  }
  if (!unlinkedOnPhone) {
    quietly([&] { account->disconnect(); });
    if (account->deviceID()) {
      // A context of its own: the logout's may have run out, and the local
      // session must go even when WhatsApp could not be told.
      try {
        account->deleteDevice(Context().withTimeout(logoutDeadline));
      } catch (...) {
        throw BridgeError("database", say("could not delete the local WhatsApp session: %v",
                                          errorText(std::current_exception())));
      }
    }
  }
  forget(id);
  emitAccountState(id, "logged_out", "unlinked by this app");
  return parlorix::toJSON(Wire::LogoutResult{id, unlinkedOnPhone});
}

void Bridge::reconnect(const Arguments& args) {
  auto account = lookup(args.text("account"));
  quietly([&] { account->disconnect(); });
  try {
    account->connect();
  } catch (...) {
    throw BridgeError("connect_failed",
                      say("could not reconnect: %v", errorText(std::current_exception())));
  }
}

JSON Bridge::pairStart(const Arguments& args) {
  std::string phone = args.text("phone");
  std::string d = digits(phone);
  if (!phone.empty() && (d.size() < 7 || d.front() == '0'))
    throw BridgeError("invalid_argument",
                      say("%q is not a phone number in international format (country code "
                          "first, no leading 0)",
                          phone));
  if (!store_) throw BridgeError("pairing_failed", "could not start pairing: no session database");
  auto account = newAccount(store_->newAccount(log_->Sub("Client")));
  // Named apart: a lambda below captures ctx, and clang rejects capturing a
  // structured binding.
  auto deadline = Context().withCancelAndTimeout(pairingDeadline);
  Context ctx = deadline.first;
  auto cancel = deadline.second;
  auto pairing = std::make_shared<Pairing>();
  pairing->id = newSessionID ? newSessionID() : hublet::randomUUID();
  pairing->account = account;
  pairing->cancel = cancel;
  std::shared_ptr<PairingChannel> channel;
  try {
    channel = account->qrChannel(ctx);
  } catch (...) {
    cancel();
    throw BridgeError("pairing_failed",
                      say("could not start pairing: %v", errorText(std::current_exception())));
  }
  try {
    account->connect();
  } catch (...) {
    const std::string reason = errorText(std::current_exception());
    cancel();
    // As when a pairing ends unlinked: the account that never connected is
    // let go, with the QR channel it was given.
    quietly([&] { account->disconnect(); });
    throw BridgeError("connect_failed", say("could not reach WhatsApp: %v", reason));
  }
  {
    std::lock_guard lock(mu_);
    pairings_[pairing->id] = pairing;
  }
  background("A pairing", [self = shared_from_this(), ctx, pairing, channel, d] {
    self->runPairing(ctx, pairing, channel, d);
  });
  return parlorix::toJSON(Wire::PairingStarted{pairing->id});
}

void Bridge::runPairing(Context ctx, std::shared_ptr<Pairing> pairing,
                        std::shared_ptr<PairingChannel> channel, std::string phone) {
  bool outcome = false;
  bool phoneCodeAsked = false;
  const std::string& session = pairing->id;
  auto failed = [&](const std::string& message, const std::string& reason) {
    emit(Wire::eventObject(Wire::Event::PairFailed{session, reason, message}));
  };
  while (true) {
    std::optional<PairingItem> item;
    try {
      item = channel->next();
    } catch (...) {
      break;
    }
    if (!item) break;
    if (item->event == "code") {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(item->timeout).count();
      emit(Wire::eventObject(ShownQR{{session, item->code}, seconds}));
      if (!phone.empty() && !phoneCodeAsked) {
        phoneCodeAsked = true;
        background("Asking for a phone code", [self = shared_from_this(), ctx, pairing, phone] {
          try {
            std::string code =
                pairing->account->pairPhone(ctx, phone, true, "1", "Chrome (Mac OS)");
            self->emit(Wire::eventObject(Wire::Event::PairCode{pairing->id, code}));
          } catch (...) {
            self->emit(Wire::eventObject(Wire::Event::PairFailed{
                pairing->id, "phone_code", errorText(std::current_exception())}));
            quietly([&] { pairing->account->disconnect(); });
          }
        });
      }
    } else if (item->event == "success") {
      outcome = true;
      std::string id = accountID(*pairing->account);
      registerAccount(id, pairing->account);
      emit(Wire::eventObject(Wire::Event::PairSuccess{session, id, pairing->account->pushName()}));
    } else if (item->event == "error") {
      outcome = true;
      failed(item->error.empty() ? "pairing failed" : item->error, "error");
    } else {
      outcome = true;
      failed(describePairFailure(item->event), item->event);
    }
  }
  if (!outcome) failed("pairing was cancelled", "cancelled");
  if (accountID(*pairing->account).empty()) quietly([&] { pairing->account->disconnect(); });
  pairing->cancel();
  std::lock_guard lock(mu_);
  pairings_.erase(session);
}

void Bridge::pairCancel(const Arguments& args) {
  std::string session = args.text("session");
  std::shared_ptr<Pairing> pairing;
  {
    std::lock_guard lock(mu_);
    auto found = pairings_.find(session);
    if (found != pairings_.end()) pairing = found->second;
  }
  if (!pairing) return;
  pairing->cancel();
  if (!pairing->account->deviceID()) quietly([&] { pairing->account->disconnect(); });
}

}  // namespace vozudede
