#include "velmora/testsupport/TestWorld.hpp"

#include "velmora/store/NoopStore.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/testsupport/PlainWebSocket.hpp"

namespace velmora::testsupport {

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

std::shared_ptr<ScaledTiming> ScaledTiming::make(double factor) {
  auto clock = std::make_shared<ScaledTiming>();
  clock->factor = factor;
  clock->timing = std::make_shared<Timing>();
  std::weak_ptr<ScaledTiming> weak = clock;
  clock->timing->realDelay = [weak](Duration d) -> Steady::duration {
    auto self = weak.lock();
    if (!self) return std::chrono::duration_cast<Steady::duration>(d);
    self->delays.push_back(d);
    return std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(d.count()) / self->factor));
  };
  clock->timing->monotonicNow = [weak] {
    auto self = weak.lock();
    if (!self) return Steady::now();
    return self->start + std::chrono::duration_cast<Steady::duration>(self->elapsed());
  };
  clock->timing->wallNow = [weak] {
    auto self = weak.lock();
    if (!self) return Now();
    return self->wallStart + std::chrono::duration_cast<Time::duration>(self->elapsed());
  };
  clock->timing->randomBelow = [weak](std::uint64_t bound) -> std::uint64_t {
    auto self = weak.lock();
    if (!self) return 0;
    self->randomBounds.push_back(bound);
    return self->draw(bound);
  };
  return clock;
}

std::chrono::duration<double, std::nano> ScaledTiming::elapsed() const {
  return elapsedAtAnchor_ +
         std::chrono::duration<double, std::nano>(Steady::now() - anchor_) * factor;
}

void ScaledTiming::setFactor(double newFactor) {
  elapsedAtAnchor_ = elapsed();
  anchor_ = Steady::now();
  factor = newFactor;
}

std::vector<util::keys::PreKey> MemoryStore::GetOrGenPreKeys(const Context& ctx,
                                                             std::uint32_t count) {
  std::vector<util::keys::PreKey> out;
  for (const auto& [id, entry] : preKeys) {
    if (out.size() == count) break;
    if (!entry.uploaded) out.push_back(entry.key);
  }
  while (out.size() < count)
    out.push_back(GenOnePreKey(ctx));
  return out;
}

util::keys::PreKey MemoryStore::GenOnePreKey(const Context&) {
  util::keys::PreKey key;
  key.keyPair = util::keys::NewKeyPair();
  key.KeyID = preKeys.empty() ? 1 : preKeys.rbegin()->first + 1;
  preKeys[key.KeyID] = {key, false};
  return key;
}

std::optional<util::keys::PreKey> MemoryStore::GetPreKey(const Context&, std::uint32_t id) {
  auto it = preKeys.find(id);
  if (it == preKeys.end()) return std::nullopt;
  return it->second.key;
}

void MemoryStore::RemovePreKey(const Context&, std::uint32_t id) {
  preKeys.erase(id);
}

void MemoryStore::MarkPreKeysAsUploaded(const Context&, std::uint32_t upToID) {
  if (failMarkUploaded) throw Error("disk full");
  for (auto& [id, entry] : preKeys)
    if (id <= upToID) entry.uploaded = true;
}

int MemoryStore::UploadedPreKeyCount(const Context&) {
  int n = 0;
  for (const auto& [id, entry] : preKeys)
    n += entry.uploaded;
  return n;
}

types::JID MemoryStore::GetLIDForPN(const Context&, const types::JID& pn) {
  for (const auto& [lid, p] : lidToPN)
    if (p == pn) return lid;
  return {};
}

types::JID MemoryStore::GetPNForLID(const Context&, const types::JID& lid) {
  auto it = lidToPN.find(lid);
  return it == lidToPN.end() ? types::JID{} : it->second;
}

std::map<types::JID, types::JID> MemoryStore::GetManyLIDsForPNs(
    const Context& ctx, const std::vector<types::JID>& pns) {
  std::map<types::JID, types::JID> out;
  for (const auto& pn : pns)
    if (auto lid = GetLIDForPN(ctx, pn); !lid.IsEmpty()) out[pn] = lid;
  return out;
}

void MemoryStore::PutLIDMapping(const Context&, const types::JID& lid, const types::JID& pn) {
  lidToPN[lid] = pn;
}

void MemoryStore::PutManyLIDMappings(const Context& ctx,
                                     const std::vector<store::LIDMapping>& mappings) {
  for (const auto& m : mappings)
    PutLIDMapping(ctx, m.LID, m.PN);
}

void MemoryStore::PutPrivacyTokens(const Context&, const std::vector<store::PrivacyToken>& tokens) {
  // One token per user, as in the real store.
  for (const auto& token : tokens) {
    std::erase_if(privacyTokens,
                  [&](const store::PrivacyToken& t) { return t.User == token.User; });
    privacyTokens.push_back(token);
  }
}

std::optional<store::PrivacyToken> MemoryStore::GetPrivacyToken(const Context&,
                                                                const types::JID& user) {
  for (const auto& token : privacyTokens)
    if (token.User == user) return token;
  return std::nullopt;
}

std::int64_t MemoryStore::DeleteExpiredPrivacyTokens(const Context&, Time before) {
  prunes.push_back(before);
  const auto size = privacyTokens.size();
  std::erase_if(privacyTokens, [before](const auto& token) { return token.Timestamp < before; });
  return static_cast<std::int64_t>(size - privacyTokens.size());
}

void MemoryStore::PutDevice(const Context&, store::Device&) {
  ++saves;
}

void MemoryStore::DeleteDevice(const Context&, store::Device&) {
  ++deletes;
}

std::shared_ptr<store::Device> makeDevice(const std::shared_ptr<MemoryStore>& memory,
                                          std::optional<types::JID> id) {
  auto device = std::make_shared<store::Device>();
  device->NoiseKey = util::keys::NewKeyPair();
  device->IdentityKey = util::keys::NewKeyPair();
  device->SignedPreKey = util::keys::CreateSignedPreKey(device->IdentityKey, 1);
  device->RegistrationID = 0x01020304;
  device->ID = std::move(id);
  device->PreKeys = memory;
  device->LIDs = memory;
  device->Container = memory;
  device->PrivacyTokens = memory;
  // What this world does not keep fails with a clear error instead of
  // leaving a null store for the first caller to trip over.
  auto none = std::make_shared<store::NoopStore>(Error("this test world keeps no such store"));
  device->Identities = none;
  device->Sessions = none;
  device->SenderKeys = none;
  device->AppStateKeys = none;
  device->AppState = none;
  device->Contacts = none;
  device->ChatSettings = none;
  device->MsgSecrets = none;
  device->NCTSalt = none;
  device->Initialized = true;
  return device;
}

void RecordingLogger::write(Level level, std::string line) {
  std::lock_guard guard(lock);
  lines.emplace_back(level, std::move(line));
}

std::size_t RecordingLogger::count(std::string_view line) const {
  std::lock_guard guard(lock);
  std::size_t n = 0;
  for (const auto& entry : lines)
    n += entry.second == line;
  return n;
}

std::size_t RecordingLogger::containing(std::string_view text) const {
  std::lock_guard guard(lock);
  std::size_t n = 0;
  for (const auto& entry : lines)
    n += entry.second.find(text) != std::string::npos;
  return n;
}

ClientWorld::ClientWorld(asio::any_io_executor ex, std::optional<types::JID> id, double factor)
    : executor(ex),
      clockOwner(ScaledTiming::make(factor)),
      clock(*clockOwner),
      server(ex),
      memory(std::make_shared<MemoryStore>()) {
  device = makeDevice(memory, std::move(id));
  wire();
}

ClientWorld::ClientWorld(asio::any_io_executor ex, std::shared_ptr<store::Device> stored,
                         double factor)
    : executor(ex),
      clockOwner(ScaledTiming::make(factor)),
      clock(*clockOwner),
      server(ex),
      memory(std::make_shared<MemoryStore>()),
      device(std::move(stored)) {
  wire();
}

void ClientWorld::wire() {
  linkOnServer();
  client = Client::NewClient(executor, device, log, clock.timing);
  client->URL = server.url();
  client->CertRootKey = server.chain.root.Pub;
  auto dialer = std::make_shared<PlainWebSocketDialer>(executor);
  client->websocketHTTP = dialer;
  client->preLoginHTTP = dialer;
  recorder = client->AddEventHandler(
      [this](const types::events::Event& event) { events.events.push_back(event); });
}

ClientWorld::~ClientWorld() {
  // A test that stopped early leaves the client running: cut it off from
  // this world and let it wind down on its own.
  client->RemoveEventHandler(recorder);
  client->EnableAutoReconnect = false;
  auto c = client;
  asio::co_spawn(
      executor, [c]() -> asio::awaitable<void> { co_await c->Disconnect(); }, asio::detached);
}

asio::awaitable<bool> ClientWorld::until(std::function<bool()> done,
                                         std::chrono::milliseconds limit) {
  const auto end = Steady::now() + limit;
  asio::steady_timer timer(executor);
  while (!done()) {
    if (Steady::now() > end) co_return false;
    timer.expires_after(std::chrono::microseconds(500));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return true;
}

void ClientWorld::linkOnServer() {
  if (!device->ID) {
    server.paired.reset();
    return;
  }
  auto text = [](const auto& key) { return std::string(key.begin(), key.end()); };
  server.paired = FakeServer::Device{device->ID->String(), text(device->NoiseKey.Pub),
                                     text(device->IdentityKey.Pub), device->RegistrationID};
}

asio::awaitable<void> ClientWorld::connect() {
  const double fast = clock.factor;
  clock.setFactor(1);
  std::exception_ptr failure;
  try {
    co_await client->ConnectContext(Context());
  } catch (...) {
    failure = std::current_exception();
  }
  // Before anything the connection started runs: its loops are posted, so
  // their first waits are at the world's factor again.
  clock.setFactor(fast);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<bool> ClientWorld::login() {
  linkOnServer();
  server.preKeyCount = 100;
  const auto before = events.count<types::events::Connected>();
  co_await connect();
  co_return co_await until([&] { return events.count<types::events::Connected>() > before; },
                           std::chrono::seconds(20));
}

asio::awaitable<void> ClientWorld::pass(Duration protocolTime) {
  asio::steady_timer timer(
      executor,
      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::nano>(
          static_cast<double>(protocolTime.count()) / clock.factor)));
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> ClientWorld::shutdown() {
  client->EnableAutoReconnect = false;
  co_await client->Disconnect();
  server.stop();
  asio::steady_timer timer(executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
}

void runWorld(std::function<asio::awaitable<void>(asio::any_io_executor)> body,
              std::chrono::seconds limit) {
  asio::io_context io;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr error) {
    failure = error;
    done = true;
  });
  const auto end = Steady::now() + limit;
  while (!done && Steady::now() < end)
    io.run_one_for(std::chrono::milliseconds(50));
  io.poll();
  if (!done) throw std::runtime_error("test coroutine did not finish");
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velmora::testsupport
