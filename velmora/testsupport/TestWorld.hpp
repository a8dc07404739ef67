// The pieces every client test against the fake server needs: a clock that
// runs protocol time a thousand times faster, an in-memory device store, an
// event recorder, and a runner for a test coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/client/Client.hpp"
#include "velmora/store/Stores.hpp"
#include "velmora/testsupport/FakeServer.hpp"

namespace velmora::testsupport {

// Protocol durations shrink by `factor` in real time; protocol time (the
// monotonic and wall clocks) runs that much faster. The default leaves the
// shortest limits (an info query's 75 s) a few hundred real milliseconds, so
// a loaded machine or a sanitizer build does not time out what it is slow
// to answer. Every delay asked for
// is recorded, and the random draws come from `draw`. The client's timing
// refers to this weakly, so a client that outlives its test falls back to
// real time instead of touching freed memory.
struct ScaledTiming : std::enable_shared_from_this<ScaledTiming> {
  static std::shared_ptr<ScaledTiming> make(double factor = 250);
  std::shared_ptr<Timing> timing;
  std::vector<Duration> delays;
  std::vector<std::uint64_t> randomBounds;
  std::function<std::uint64_t(std::uint64_t bound)> draw = [](std::uint64_t) { return 0; };
  double factor = 250;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Time wallStart = UnixTime(1'700'000'000);

  // Protocol time from here on runs `newFactor` times faster than real time;
  // the clocks go on from where they are. A test connects at factor 1, where
  // the handshake's limit is its real 20 s however loaded the machine, and
  // then lets the codes or waits it is about run out quickly. Delays asked
  // for before keep the real length they were given.
  void setFactor(double newFactor);
  // Protocol time since the start.
  std::chrono::duration<double, std::nano> elapsed() const;

 private:
  std::chrono::steady_clock::time_point anchor_ = start;
  std::chrono::duration<double, std::nano> elapsedAtAnchor_{0};
};

// Prekeys, LID mappings, privacy tokens and the device row, kept in memory.
class MemoryStore : public store::PreKeyStore,
                    public store::LIDStore,
                    public store::DeviceContainer,
                    public store::PrivacyTokenStore {
 public:
  std::vector<util::keys::PreKey> GetOrGenPreKeys(const Context&, std::uint32_t count) override;
  util::keys::PreKey GenOnePreKey(const Context&) override;
  std::optional<util::keys::PreKey> GetPreKey(const Context&, std::uint32_t id) override;
  void RemovePreKey(const Context&, std::uint32_t id) override;
  void MarkPreKeysAsUploaded(const Context&, std::uint32_t upToID) override;
  int UploadedPreKeyCount(const Context&) override;

  types::JID GetLIDForPN(const Context&, const types::JID& pn) override;
  types::JID GetPNForLID(const Context&, const types::JID& lid) override;
  std::map<types::JID, types::JID> GetManyLIDsForPNs(const Context&,
                                                     const std::vector<types::JID>& pns) override;
  void PutLIDMapping(const Context&, const types::JID& lid, const types::JID& pn) override;
  void PutManyLIDMappings(const Context&, const std::vector<store::LIDMapping>& mappings) override;

  void PutPrivacyTokens(const Context&, const std::vector<store::PrivacyToken>& tokens) override;
  std::optional<store::PrivacyToken> GetPrivacyToken(const Context&,
                                                     const types::JID& user) override;
  std::int64_t DeleteExpiredPrivacyTokens(const Context&, Time before) override;

  void PutDevice(const Context&, store::Device& device) override;
  void DeleteDevice(const Context&, store::Device& device) override;

  struct Key {
    util::keys::PreKey key;
    bool uploaded = false;
  };
  std::map<std::uint32_t, Key> preKeys;
  std::map<types::JID, types::JID> lidToPN;
  std::vector<store::PrivacyToken> privacyTokens;
  std::vector<Time> prunes;
  int saves = 0;
  int deletes = 0;
  bool failMarkUploaded = false;
};

// A linked device (when id is given) with fresh keys in a MemoryStore.
std::shared_ptr<store::Device> makeDevice(const std::shared_ptr<MemoryStore>& memory,
                                          std::optional<types::JID> id);

// Every event a client dispatched, by type, in order.
struct EventLog {
  std::vector<std::any> events;
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (const T* typed = std::any_cast<T>(&e)) out.push_back(*typed);
    return out;
  }
  template <class T>
  std::size_t count() const {
    return all<T>().size();
  }
};

// Keeps every line logged, for tests that check what was (not) logged.
class RecordingLogger : public util::log::Logger,
                        public std::enable_shared_from_this<RecordingLogger> {
 public:
  util::log::LoggerPtr Sub(std::string_view) override { return shared_from_this(); }
  void write(Level level, std::string line) override;
  // Lines below this level are not even made (the service drops debug lines).
  bool enabled(Level level) const override { return level >= lowest; }
  Level lowest = Level::Debug;
  std::size_t count(std::string_view line) const;
  // Lines that contain the text.
  std::size_t containing(std::string_view text) const;

  mutable std::mutex lock;
  std::vector<std::pair<Level, std::string>> lines;
};

inline const types::JID DefaultTestDeviceID{"15550001111", 0, 3, 0, "s.whatsapp.net"};

// A client wired to a fake server on one executor.
struct ClientWorld {
  explicit ClientWorld(boost::asio::any_io_executor executor,
                       std::optional<types::JID> id = DefaultTestDeviceID, double factor = 250);
  // The same for a device of the test's own (one read back from a session
  // database, say), linked on the server as it is.
  ClientWorld(boost::asio::any_io_executor executor, std::shared_ptr<store::Device> device,
              double factor = 250);
  ~ClientWorld();
  boost::asio::any_io_executor executor;
  std::shared_ptr<ScaledTiming> clockOwner;
  ScaledTiming& clock;
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  FakeServer server;
  std::shared_ptr<MemoryStore> memory;
  std::shared_ptr<store::Device> device;
  std::shared_ptr<Client> client;
  EventLog events;
  std::uint32_t recorder = 0;

  // Waits (real time, at most `limit`) until done() holds; false on time-out.
  boost::asio::awaitable<bool> until(std::function<bool()> done,
                                     std::chrono::milliseconds limit = std::chrono::seconds(3));
  // Tells the server the device is the account's linked companion (or none
  // when it has no ID yet), as it stands now.
  void linkOnServer();
  // Connects with the noise handshake in real time, then goes on at the
  // world's factor: its limit (20 s, 80 ms at the default factor) would run
  // out on a loaded machine before the server's answer is read, and no
  // test of a connected client is about that limit. Throws what
  // ConnectContext throws.
  boost::asio::awaitable<void> connect();
  // Connects (as connect() does) a device that has enough prekeys on the
  // server and waits for Connected; false when it did not come.
  boost::asio::awaitable<bool> login();
  // Lets protocol time pass.
  boost::asio::awaitable<void> pass(Duration protocolTime);
  boost::asio::awaitable<void> shutdown();

 private:
  void wire();
};

// Runs a test coroutine on a fresh io_context, rethrowing its failure.
void runWorld(std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)> body,
              std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace velmora::testsupport
