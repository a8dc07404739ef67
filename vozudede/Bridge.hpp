// The WhatsApp bridge: one client per linked account over one session
// database, JSON in (start options, method arguments) and JSON out (reply
// envelopes, events).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixRecords/WireEvent.hpp"
#include "vozudede/Ports.hpp"

namespace vozudede {

using hublet::JSON;
using hublet::JSONObject;
namespace Wire = parlorix::Wire;

// A failure with a code the application tells apart; its text is the message.
class BridgeError : public std::exception {
 public:
  BridgeError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string code_;
  std::string message_;
};

// Formats with the client's Go-style verbs (%s %v %d %q).
template <class... A>
std::string say(std::string_view fmt, const A&... args) {
  return velmora::util::format(fmt, args...);
}

// The text of whatever was thrown.
std::string errorText(const std::exception_ptr& error);

// {"result": value} or {"error": {"code", "message"}}.
std::string successEnvelope(const JSON& result);
std::string errorEnvelope(const std::string& code, const std::string& message);
// Runs an operation into its envelope: a BridgeError keeps its code, any
// other exception is "failed", anything else thrown is "panic"; an absent
// result is {}.
std::string respond(const std::function<std::optional<JSON>()>& operation);

struct StartOptions {
  std::string databasePath;
  std::string deviceName;
  std::optional<bool> fullHistory;
  std::uint32_t historyDays = 0;
};
// Throws "invalid_argument" "malformed start options: %v".
StartOptions decodeStartOptions(std::string_view text);

// The device properties announced when a device is linked.
std::array<std::uint32_t, 3> parseOSVersion(std::string_view text);
void configureDeviceProps(const std::string& productVersion, const std::string& deviceName,
                          std::optional<bool> fullHistory, std::uint32_t historyDays);

// The arguments object of one method call: empty and null give zero values,
// every other mistake is "invalid_argument" "malformed arguments: %v".
class Arguments {
 public:
  explicit Arguments(std::string_view text);
  explicit Arguments(JSONObject object) : object_(std::move(object)) {}
  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  Bytes bytes(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // Whole numbers from 1 to 2^53.
  std::vector<std::int64_t> numbers(std::string_view key) const;
  std::vector<Arguments> objects(std::string_view key) const;
  // Nothing when absent or null.
  std::optional<Arguments> object(std::string_view key) const;

 private:
  const JSON* value(std::string_view key) const;
  JSONObject object_;
};

// The ASCII digits of a text.
std::string digits(std::string_view text);

// The phone JID of a JID that may be a LID; never with agent or device.
JID pnFor(const Context& ctx, Account& account, const JID& jid, const JID& alternate);

class Bridge;

// Log lines of the client as "log" events; debug lines stay inside.
class EventLogger : public velmora::util::log::Logger,
                    public std::enable_shared_from_this<EventLogger> {
 public:
  EventLogger(std::weak_ptr<Bridge> bridge, std::string module)
      : bridge_(std::move(bridge)), module_(std::move(module)) {}
  velmora::util::log::LoggerPtr Sub(std::string_view name) override;
  void write(Level level, std::string line) override;
  bool enabled(Level level) const override { return level != Level::Debug; }
  const std::string& module() const { return module_; }

 private:
  std::weak_ptr<Bridge> bridge_;
  std::string module_;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Receives each event text while the emit lock is held.
  using Callback = std::function<void(const std::string&)>;

  struct AccountEntry {
    std::shared_ptr<Account> account;
    // The user part of the device's account JID, empty while not linked.
    std::string id() const;
  };
  struct Pairing {
    std::string id;
    std::shared_ptr<Account> account;
    velmora::Context::Canceller cancel;
  };

  static std::shared_ptr<Bridge> make(Callback callback);

  // Opens the store and connects every stored account; returns the
  // identifiers of the accounts it lists. Throws BridgeError.
  std::vector<std::string> open(const StartOptions& options, const StoreOpener& opener);
  // Runs one method; throws BridgeError (or what a handler threw).
  std::optional<JSON> dispatch(std::string_view method, std::string_view arguments);
  // Ends the pairings and disconnects every client, waits for the bridge's
  // background work to end, then closes the store. Not from a client's
  // thread nor from the background work.
  void shutdown();

  void emit(const JSON& event);
  // An "account_state" event; an account with no detail says "detail": "".
  void emitAccountState(const std::string& account, const std::string& state,
                        const std::string& detail = "");
  // Keeps the event until the application confirms it, then emits it with
  // its number as "handoff". Throws when it could not be kept, so that the
  // client sends no receipt for what it came from. The text is an event
  // object as Wire::eventText writes it, which has no "handoff" of its own.
  void emitKept(std::string event);
  void handleEvent(const std::shared_ptr<Account>& account,
                   const velmora::types::events::Event& event);

  // Accounts.
  std::shared_ptr<Account> newAccount(const std::shared_ptr<Account>& account);
  std::shared_ptr<Account> lookup(std::string_view account);
  std::shared_ptr<Account> connected(std::string_view account);
  void forget(const std::string& identifier);
  void registerAccount(const std::string& identifier, std::shared_ptr<Account> account);

  // Methods.
  JSON listAccounts();
  JSON logout(const Arguments& args);
  void reconnect(const Arguments& args);
  JSON pairStart(const Arguments& args);
  void pairCancel(const Arguments& args);
  JSON sendText(const Arguments& args);
  JSON sendMedia(const Arguments& args);
  JSON react(const Arguments& args);
  void markRead(const Arguments& args);
  JSON resolve(const Arguments& args);
  JSON phonesForLIDs(const Arguments& args);
  JSON download(const Arguments& args);
  JSON contacts(const Arguments& args);
  JSON groups(const Arguments& args);
  JSON groupInfo(const Arguments& args);
  // The application has stored the events numbered "handoffs".
  void confirm(const Arguments& args);

  // Events of history and receipts.
  void handleHistorySync(const Context& ctx, const std::shared_ptr<Account>& account,
                         const velmora::types::events::HistorySync& event);
  void emitReceipt(const Context& ctx, const std::shared_ptr<Account>& account,
                   const velmora::types::events::Receipt& receipt);

  const std::shared_ptr<EventLogger>& log() const { return log_; }
  // How long the methods that talk to WhatsApp may take; tests shorten them.
  std::chrono::milliseconds shortDeadline{60'000};
  std::chrono::milliseconds longDeadline{600'000};
  std::chrono::milliseconds logoutDeadline{20'000};
  std::chrono::milliseconds pairingDeadline{300'000};
  // Where the pairing identifiers come from; tests replace it.
  std::function<std::string()> newSessionID;

 private:
  explicit Bridge(Callback callback);
  JSON sent(const std::string& accountID, const std::shared_ptr<Account>& account,
            const JID& recipient, const velmora::SendOutcome& response,
            const WAWebProtobufsE2E::Message& content);
  JSON sendAndReport(const Context& ctx, const std::shared_ptr<Account>& account,
                     const JID& recipient,
                     const std::shared_ptr<WAWebProtobufsE2E::Message>& content,
                     const std::string& what);
  void emitText(const std::string& text);
  // Emits every event kept and not confirmed, oldest first; kept history
  // notifications are held for their account's next connection instead.
  void emitUnconfirmed();
  // A history notification is kept from its message's event until the
  // history event it brings has been handled, so that one cut short by a
  // restart is downloaded again. Throws when it could not be kept.
  void keepHistoryNotice(const std::string& account,
                         const WAWebProtobufsE2E::HistorySyncNotification& notice);
  void forgetHistoryNotice(const WAWebProtobufsE2E::HistorySyncNotification& notice);
  // Hands the account's held notifications to its client.
  void resumeHistory(const std::string& account, Account& client);
  void runPairing(Context ctx, std::shared_ptr<Pairing> pairing,
                  std::shared_ptr<PairingChannel> channel, std::string phone);
  // Runs blocking work that outlives the call that started it (a pairing's
  // stream, a phone code, a stored account's first connection) on the
  // process's threads for such work; shutdown waits for all of it. A failure
  // that escapes `work` is logged as "<what> failed".
  void background(std::string what, std::function<void()> work);

  // The background work of this bridge still running.
  struct Running {
    std::mutex mu;
    std::condition_variable idle;
    int count = 0;
  };
  std::shared_ptr<Running> running_ = std::make_shared<Running>();

  Callback callback_;
  std::shared_ptr<EventLogger> log_;
  std::shared_ptr<SessionStore> store_;
  // Set by open, before any client can deliver an event.
  std::shared_ptr<HandoffStore> handoff_;
  // Kept history notifications by their serialized form: the number each is
  // kept under, and those of an earlier run that wait for their account to
  // connect. Guarded by noticesMu_.
  std::mutex noticesMu_;
  std::map<std::string, std::int64_t> noticeNumbers_;
  std::map<std::string, std::vector<std::string>> heldNotices_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Account>> accounts_;
  std::map<std::string, std::shared_ptr<Pairing>> pairings_;
  std::mutex emitMu_;
  bool stopped_ = false;
};

// The user part of an account's JID, or empty.
std::string accountID(Account& account);

// The running bridge of the process, behind the C interface.
std::string startBridge(const char* options, std::function<void(const char*)> deliver,
                        const StoreOpener& opener);
std::string callBridge(const char* method, const char* arguments);
void stopBridge();

}  // namespace vozudede
