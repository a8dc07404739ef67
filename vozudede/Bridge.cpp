#include "vozudede/Bridge.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

#include "velmora/store/DeviceProps.hpp"
#include "velmora/util/Base64.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace vozudede {

std::string errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::string successEnvelope(const JSON& result) {
  return parlorix::encodeJSON(Wire::Reply{.result = result});
}

std::string errorEnvelope(const std::string& code, const std::string& message) {
  return parlorix::encodeJSON(Wire::Reply{.error = Wire::Failure{code, message}});
}

std::string respond(const std::function<std::optional<JSON>()>& operation) {
  std::optional<JSON> result;
  try {
    result = operation();
  } catch (const BridgeError& error) {
    return errorEnvelope(error.code(), error.message());
  } catch (const std::exception& error) {
    return errorEnvelope("failed", error.what());
  } catch (...) {
    return errorEnvelope("panic", "WhatsApp bridge panicked: unknown error");
  }
  try {
    return successEnvelope(result ? *result : JSON(JSONObject()));
  } catch (...) {
    return errorEnvelope("encoding", "could not encode the bridge response");
  }
}

// ---- Argument decoding ----

namespace {

[[noreturn]] void malformed(const std::string& why) {
  throw BridgeError("invalid_argument", "malformed arguments: " + why);
}

const char* kindName(const JSON& value) {
  switch (value.kind()) {
    case JSON::Kind::boolean:
      return "boolean";
    case JSON::Kind::number:
      return "number";
    case JSON::Kind::string:
      return "string";
    case JSON::Kind::array:
      return "array";
    case JSON::Kind::object:
      return "object";
    case JSON::Kind::null:
      return "null";
  }
  return "value";
}

[[noreturn]] void wrongType(std::string_view key, const JSON& value, const char* wanted) {
  malformed(say("cannot read %s %q as %s", kindName(value), key, wanted));
}

// A whole number from 0 to 2^32-1, or nothing.
std::optional<std::uint32_t> asU32(const JSON& value) {
  auto number = value.numberValue();
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max() ||
      *number != static_cast<double>(static_cast<std::uint64_t>(*number)))
    return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

JSONObject objectOf(std::string_view text, const char* what) {
  if (text.empty()) return {};
  JSON value;
  try {
    value = JSON::parse(text);
  } catch (const hublet::JSONParseError& error) {
    throw BridgeError("invalid_argument",
                      std::string("malformed ") + what + ": " + error.description());
  }
  if (value.isNull()) return {};
  if (!value.objectValue())
    throw BridgeError("invalid_argument", std::string("malformed ") + what + ": cannot read a " +
                                              kindName(value) + " as an object");
  return *value.objectValue();
}

}  // namespace

Arguments::Arguments(std::string_view text) : object_(objectOf(text, "arguments")) {}

const JSON* Arguments::value(std::string_view key) const {
  const JSON* found = object_.get(key);
  return found && !found->isNull() ? found : nullptr;
}

std::string Arguments::text(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return {};
  if (!v->stringValue()) wrongType(key, *v, "a text");
  return *v->stringValue();
}

bool Arguments::boolean(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return false;
  if (!v->boolValue()) wrongType(key, *v, "a boolean");
  return *v->boolValue();
}

std::uint32_t Arguments::u32(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return 0;
  auto number = asU32(*v);
  if (!number) wrongType(key, *v, "an unsigned 32-bit number");
  return *number;
}

Bytes Arguments::bytes(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return {};
  if (!v->stringValue()) wrongType(key, *v, "base64 bytes");
  try {
    return velmora::util::base64Decode(*v->stringValue());
  } catch (const std::exception& error) {
    malformed(say("%q: %v", key, error.what()));
  }
}

std::vector<std::string> Arguments::texts(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return {};
  if (!v->arrayValue()) wrongType(key, *v, "a list of texts");
  std::vector<std::string> list;
  for (const auto& element : *v->arrayValue()) {
    if (element.isNull()) {
      list.emplace_back();
    } else if (!element.stringValue()) {
      wrongType(key, element, "a text");
    } else {
      list.push_back(*element.stringValue());
    }
  }
  return list;
}

std::vector<std::int64_t> Arguments::numbers(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return {};
  if (!v->arrayValue()) wrongType(key, *v, "a list of numbers");
  std::vector<std::int64_t> list;
  for (const auto& element : *v->arrayValue()) {
    auto number = element.numberValue();
    if (!number || !(*number >= 1 && *number <= 9007199254740992.0) ||
        *number != std::floor(*number))
      wrongType(key, element, "a whole number from 1 to 2^53");
    list.push_back(static_cast<std::int64_t>(*number));
  }
  return list;
}

std::vector<Arguments> Arguments::objects(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return {};
  if (!v->arrayValue()) wrongType(key, *v, "a list of objects");
  std::vector<Arguments> list;
  for (const auto& element : *v->arrayValue()) {
    if (element.isNull()) {
      list.emplace_back(JSONObject());
    } else if (!element.objectValue()) {
      wrongType(key, element, "an object");
    } else {
      list.emplace_back(*element.objectValue());
    }
  }
  return list;
}

std::optional<Arguments> Arguments::object(std::string_view key) const {
  const JSON* v = value(key);
  if (!v) return std::nullopt;
  if (!v->objectValue()) wrongType(key, *v, "an object");
  return Arguments(*v->objectValue());
}

// ---- Start options and device properties ----

StartOptions decodeStartOptions(std::string_view text) {
  JSONObject object = objectOf(text, "start options");
  StartOptions options;
  auto bad = [](std::string_view key, const JSON& value, const char* wanted) {
    throw BridgeError("invalid_argument", say("malformed start options: cannot read %s %q as %s",
                                              kindName(value), key, wanted));
  };
  if (const JSON* v = object.get("databasePath"); v && !v->isNull()) {
    if (!v->stringValue()) bad("databasePath", *v, "a text");
    options.databasePath = *v->stringValue();
  }
  if (const JSON* v = object.get("deviceName"); v && !v->isNull()) {
    if (!v->stringValue()) bad("deviceName", *v, "a text");
    options.deviceName = *v->stringValue();
  }
  if (const JSON* v = object.get("fullHistory"); v && !v->isNull()) {
    if (!v->boolValue()) bad("fullHistory", *v, "a boolean");
    options.fullHistory = *v->boolValue();
  }
  if (const JSON* v = object.get("historyDays"); v && !v->isNull()) {
    auto number = asU32(*v);
    if (!number) bad("historyDays", *v, "an unsigned 32-bit number");
    options.historyDays = *number;
  }
  return options;
}

std::array<std::uint32_t, 3> parseOSVersion(std::string_view text) {
  const std::array<std::uint32_t, 3> fallback{14, 0, 0};
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 3) return fallback;
  std::array<std::uint32_t, 3> version{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto part = parts[i];
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return fallback;
    version[i] = value;
  }
  return version;
}

void configureDeviceProps(const std::string& productVersion, const std::string& deviceName,
                          std::optional<bool> fullHistory, std::uint32_t historyDays) {
  velmora::store::SetOSInfo(deviceName.empty() ? "XPCVelmoraService" : deviceName,
                            parseOSVersion(productVersion));
  auto& props = velmora::store::DeviceProps();
  props.set_platformtype(7);
  bool full = fullHistory.value_or(true);
  props.set_requirefullsync(full);
  if (full) {
    props.mutable_historysyncconfig()->set_fullsyncdayslimit(historyDays == 0 ? 365 : historyDays);
  } else {
    props.mutable_historysyncconfig()->clear_fullsyncdayslimit();
  }
}

namespace {

// The distribution's version stands for the product version the desktop
// platform reports ("12" on Debian 12, "22.04" on Ubuntu 22.04).
std::string productVersion() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

// ---- Accounts ----

std::string digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string accountID(Account& account) {
  auto id = account.deviceID();
  return id ? id->User : std::string();
}

std::string Bridge::AccountEntry::id() const {
  return account ? accountID(*account) : std::string();
}

JID pnFor(const Context& ctx, Account& account, const JID& jid, const JID& alternate) {
  if (jid.Server != velmora::types::LIDServer) return jid.ToNonAD();
  if (!alternate.Server.empty() && alternate.Server == velmora::types::DefaultUserServer)
    return alternate.ToNonAD();
  try {
    JID pn = account.pnForLID(ctx, jid.ToNonAD());
    if (!pn.Server.empty()) return pn.ToNonAD();
  } catch (...) {
  }
  return jid.ToNonAD();
}

// ---- Logging ----

velmora::util::log::LoggerPtr EventLogger::Sub(std::string_view name) {
  return std::make_shared<EventLogger>(bridge_, module_ + "/" + std::string(name));
}

void EventLogger::write(Level level, std::string line) {
  const char* name = level == Level::Error  ? "error"
                     : level == Level::Warn ? "warning"
                     : level == Level::Info ? "info"
                                            : nullptr;
  if (!name) return;
  auto bridge = bridge_.lock();
  if (!bridge) return;
  bridge->emit(Wire::eventObject(Wire::Event::Log{name, module_, std::move(line)}));
}

// ---- The bridge ----

Bridge::Bridge(Callback callback) : callback_(std::move(callback)) {}

std::shared_ptr<Bridge> Bridge::make(Callback callback) {
  std::shared_ptr<Bridge> bridge(new Bridge(std::move(callback)));
  bridge->log_ = std::make_shared<EventLogger>(bridge, "velmora");
  return bridge;
}

void Bridge::emit(const JSON& event) {
  std::string text;
  try {
    text = event.stringified();
  } catch (...) {
    return;
  }
  emitText(text);
}

void Bridge::emitText(const std::string& text) {
  std::lock_guard lock(emitMu_);
  if (stopped_) return;
  if (callback_) callback_(text);
}

void Bridge::emitKept(std::string text) {
  if (!handoff_) {
    emitText(text);
    return;
  }
  const std::int64_t number = handoff_->keep(text);
  // The number is the object's last member, so the emitted text is the
  // kept one with it appended; writing the whole event a second time was
  // a share of every live message's cost. A row number is a whole number
  // far below 2^53, whose JSON text is its decimal digits.
  text.pop_back();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  text.append(",\"handoff\":");
  text.append(digits, written.ptr);
  text.push_back('}');
  // A live message's event is kept inside the unit of work that decrypted
  // it; handed over before that commits, a rolled-back number could come
  // back on another event, and confirming one would forget the other.
  handoff_->whenDurable([this, text = std::move(text)] { emitText(text); });
}

namespace {

// How a kept history notification is written: never emitted, so its type
// is the bridge's own.
constexpr const char* historyNoticeType = "history_notice";

}  // namespace

void Bridge::emitUnconfirmed() {
  for (auto& kept : handoff_->unconfirmed()) {
    JSON event;
    try {
      event = JSON::parse(kept.event);
    } catch (...) {
      continue;
    }
    JSONObject* object = event.objectValue();
    if (!object) continue;
    const JSON* type = object->get("type");
    if (type && type->stringValue() && *type->stringValue() == historyNoticeType) {
      const JSON* account = object->get("account");
      const JSON* notice = object->get("notice");
      if (!account || !account->stringValue() || !notice || !notice->stringValue()) continue;
      std::string serialized;
      try {
        auto bytes = velmora::util::base64Decode(*notice->stringValue());
        serialized.assign(bytes.begin(), bytes.end());
      } catch (...) {
        continue;
      }
      std::lock_guard lock(noticesMu_);
      noticeNumbers_[serialized] = kept.number;
      heldNotices_[*account->stringValue()].push_back(std::move(serialized));
      continue;
    }
    object->set("handoff", static_cast<double>(kept.number));
    emit(event);
  }
}

void Bridge::keepHistoryNotice(const std::string& account,
                               const WAWebProtobufsE2E::HistorySyncNotification& notice) {
  if (!handoff_) return;
  std::string serialized;
  if (!notice.SerializeToString(&serialized)) return;
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(serialized.data()), serialized.size());
  JSON kept = JSON::object({{"type", historyNoticeType},
                            {"account", account},
                            {"notice", velmora::util::base64Encode(bytes)}});
  const std::int64_t number = handoff_->keep(kept.stringified());
  std::lock_guard lock(noticesMu_);
  // Delivered again before its history came: the newer row stands for it.
  if (auto old = noticeNumbers_.find(serialized); old != noticeNumbers_.end())
    handoff_->confirm({old->second});
  noticeNumbers_[serialized] = number;
}

void Bridge::forgetHistoryNotice(const WAWebProtobufsE2E::HistorySyncNotification& notice) {
  if (!handoff_) return;
  std::string serialized;
  if (!notice.SerializeToString(&serialized)) return;
  std::lock_guard lock(noticesMu_);
  auto found = noticeNumbers_.find(serialized);
  if (found == noticeNumbers_.end()) return;
  handoff_->confirm({found->second});
  noticeNumbers_.erase(found);
}

void Bridge::resumeHistory(const std::string& account, Account& client) {
  std::vector<std::string> held;
  {
    std::lock_guard lock(noticesMu_);
    auto found = heldNotices_.find(account);
    if (found == heldNotices_.end()) return;
    held = std::move(found->second);
    heldNotices_.erase(found);
  }
  for (const auto& serialized : held) {
    auto notice = std::make_shared<WAWebProtobufsE2E::HistorySyncNotification>();
    if (notice->ParseFromString(serialized)) client.resumeHistory(std::move(notice));
  }
}

void Bridge::confirm(const Arguments& args) {
  auto numbers = args.numbers("handoffs");
  if (!handoff_) return;
  try {
    handoff_->confirm(numbers);
  } catch (...) {
    throw BridgeError("database", say("could not forget the confirmed events: %v",
                                      errorText(std::current_exception())));
  }
}

std::vector<std::string> Bridge::open(const StartOptions& options, const StoreOpener& opener) {
  configureDeviceProps(productVersion(), options.deviceName, options.fullHistory,
                       options.historyDays);
  try {
    store_ = opener(options.databasePath, log_->Sub("Database"));
  } catch (...) {
    throw BridgeError("database", say("could not open the WhatsApp session database: %v",
                                      errorText(std::current_exception())));
  }
  // What the application had not confirmed when either process last ended
  // goes to it first; it drops what it already holds by message id.
  try {
    handoff_ = store_->handoff();
    if (handoff_) emitUnconfirmed();
  } catch (...) {
    auto text = errorText(std::current_exception());
    store_->close();
    throw BridgeError("database", say("could not read the events not yet handed over: %v", text));
  }
  std::vector<std::shared_ptr<Account>> stored;
  try {
    stored = store_->accounts(Context(), log_->Sub("Client"));
  } catch (...) {
    auto text = errorText(std::current_exception());
    store_->close();
    throw BridgeError("database", say("could not read linked devices: %v", text));
  }
  std::vector<std::string> identifiers;
  for (auto& account : stored) {
    newAccount(account);
    std::string id = accountID(*account);
    if (id.empty()) continue;
    registerAccount(id, account);
    identifiers.push_back(id);
    std::weak_ptr<Bridge> weak = weak_from_this();
    background("A stored account's first connection", [weak, account, id] {
      try {
        account->connect();
      } catch (...) {
        if (auto bridge = weak.lock())
          bridge->emitAccountState(id, "connect_failure", errorText(std::current_exception()));
      }
    });
  }
  return identifiers;
}

std::optional<JSON> Bridge::dispatch(std::string_view method, std::string_view arguments) {
  if (method == "accounts") return listAccounts();
  using Handler = std::function<std::optional<JSON>(Bridge&, const Arguments&)>;
  static const std::map<std::string, Handler, std::less<>> table = {
      {"pair_start", [](Bridge& b, const Arguments& a) { return b.pairStart(a); }},
      {"pair_cancel",
       [](Bridge& b, const Arguments& a) -> std::optional<JSON> {
         b.pairCancel(a);
         return std::nullopt;
       }},
      {"logout", [](Bridge& b, const Arguments& a) { return b.logout(a); }},
      {"confirm",
       [](Bridge& b, const Arguments& a) -> std::optional<JSON> {
         b.confirm(a);
         return std::nullopt;
       }},
      {"reconnect",
       [](Bridge& b, const Arguments& a) -> std::optional<JSON> {
         b.reconnect(a);
         return std::nullopt;
       }},
      {"send_text", [](Bridge& b, const Arguments& a) { return b.sendText(a); }},
      {"send_media", [](Bridge& b, const Arguments& a) { return b.sendMedia(a); }},
      {"react", [](Bridge& b, const Arguments& a) { return b.react(a); }},
      {"mark_read",
       [](Bridge& b, const Arguments& a) -> std::optional<JSON> {
         b.markRead(a);
         return std::nullopt;
       }},
      {"resolve", [](Bridge& b, const Arguments& a) { return b.resolve(a); }},
      {"phones_for_lids", [](Bridge& b, const Arguments& a) { return b.phonesForLIDs(a); }},
      {"download", [](Bridge& b, const Arguments& a) { return b.download(a); }},
      {"contacts", [](Bridge& b, const Arguments& a) { return b.contacts(a); }},
      {"groups", [](Bridge& b, const Arguments& a) { return b.groups(a); }},
      {"group_info", [](Bridge& b, const Arguments& a) { return b.groupInfo(a); }},
  };
  auto found = table.find(method);
  if (found == table.end())
    throw BridgeError("unknown_method", say("unknown bridge method %q", std::string(method)));
  Arguments args(arguments);
  return found->second(*this, args);
}

void Bridge::shutdown() {
  std::vector<std::shared_ptr<Account>> accounts;
  std::vector<std::shared_ptr<Pairing>> pairings;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, account] : accounts_)
      accounts.push_back(account);
    for (auto& [id, pairing] : pairings_)
      pairings.push_back(pairing);
  }
  {
    std::lock_guard lock(emitMu_);
    stopped_ = true;
  }
  for (auto& pairing : pairings) {
    pairing->cancel();
    try {
      pairing->account->disconnect();
    } catch (...) {
    }
  }
  for (auto& account : accounts) {
    try {
      account->disconnect();
    } catch (...) {
    }
  }
  // Cancelled and disconnected, the pairings' streams close and the phone
  // codes and first connections give up: their work ends before the store
  // it uses is closed.
  {
    std::unique_lock lock(running_->mu);
    running_->idle.wait(lock, [&] { return running_->count == 0; });
  }
  if (store_) store_->close();
}

namespace {

// The threads of the bridges' blocking background work, for the life of the
// process. A bridge does not own them: the last reference to a bridge may be
// held by its own background work, which cannot wait for its own thread.
// Each such task waits on a client or on the phone, not on another task, so
// a few threads serve them; one more would only wait beside them.
boost::asio::thread_pool& backgroundThreads() {
  static boost::asio::thread_pool threads(4);
  return threads;
}

}  // namespace

void Bridge::background(std::string what, std::function<void()> work) {
  auto running = running_;
  {
    std::lock_guard lock(running->mu);
    ++running->count;
  }
  boost::asio::post(backgroundThreads(), [running, log = log_, what = std::move(what),
                                          work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      log->Errorf("%s failed: %v", what, std::current_exception());
    }
    // What the work holds (the bridge itself, maybe) goes before shutdown
    // hears that it ended.
    work = nullptr;
    std::lock_guard lock(running->mu);
    if (--running->count == 0) running->idle.notify_all();
  });
}

// ---- The process's one bridge ----

namespace {

std::mutex globalMu;
std::shared_ptr<Bridge> current;

std::shared_ptr<Bridge> active() {
  std::lock_guard lock(globalMu);
  if (!current) throw BridgeError("not_started", "the WhatsApp bridge has not been started");
  return current;
}

}  // namespace

std::string startBridge(const char* optionsText, std::function<void(const char*)> deliver,
                        const StoreOpener& opener) {
  std::string text = optionsText ? optionsText : "{}";
  return respond([&]() -> std::optional<JSON> {
    StartOptions options = decodeStartOptions(text);
    std::lock_guard lock(globalMu);
    if (current) throw BridgeError("already_started", "the WhatsApp bridge is already running");
    if (options.databasePath.empty())
      throw BridgeError("invalid_argument", "databasePath is required");
    auto bridge = Bridge::make([deliver](const std::string& event) {
      if (deliver) deliver(event.c_str());
    });
    auto identifiers = bridge->open(options, opener);
    current = bridge;
    JSON::Array list;
    for (auto& id : identifiers)
      list.push_back(JSON(id));
    return JSON::object({{"accounts", JSON(std::move(list))}});
  });
}

std::string callBridge(const char* method, const char* arguments) {
  std::string name = method ? method : "";
  std::string args = arguments ? arguments : "{}";
  return respond([&]() -> std::optional<JSON> { return active()->dispatch(name, args); });
}

void stopBridge() {
  std::shared_ptr<Bridge> bridge;
  {
    std::lock_guard lock(globalMu);
    bridge = std::move(current);
    current.reset();
  }
  if (bridge) bridge->shutdown();
}

}  // namespace vozudede
