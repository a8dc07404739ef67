// The bridge's ports over the real WhatsApp client and its SQLite store.
//
// The clients run on one thread that the store owns, each client on a
// strand of its own. A blocking call hops onto the strand and waits for the
// client's task; the device store's own reads and writes are made directly,
// since the store serves many threads itself. Nothing here may be called
// from a client's strand except those store calls and parseWebMessage, which
// the history event already runs there.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "velmora/client/Client.hpp"
#include "velmora/client/QRChannel.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/util/Spawn.hpp"
#include "vozudede/Handoff.hpp"
#include "vozudede/Ports.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace vozudede {

namespace asio = boost::asio;
using velmora::Client;

namespace {

// One caller's wait for a client's task: the first outcome settles it.
template <class T>
class Wait {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  void settle(std::exception_ptr failure, std::optional<Value> value = std::nullopt) {
    std::lock_guard lock(mu_);
    if (settled_) return;
    settled_ = true;
    failure_ = failure;
    value_ = std::move(value);
    done_.notify_all();
  }
  Value get() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return settled_; });
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  bool settled_ = false;
  std::exception_ptr failure_;
  std::optional<Value> value_;
};

// The thread of every client of one store. The store stops it when it
// closes, before the database goes, so that no client's task outlives it.
// Its last owner is the store or an account, let go by the bridge's
// callers, never by a task on this thread: the bridge closes the store
// before it lets it go.
//
// One thread, not more: a client's work is one strand anyway, and with a
// second thread every completion of the socket woke the other one to run
// the strand's next step, which cost a live message about a fifth of its
// time. Nothing on the thread waits for another client's strand.
class Runtime {
 public:
  Runtime() : threads_(1) {}
  ~Runtime() { stop(); }

  using Strand = asio::strand<asio::thread_pool::executor_type>;
  Strand strand() { return asio::make_strand(threads_.get_executor()); }

  // Runs the task (a callable giving an awaitable<T>) on the executor, a
  // strand of this thread, and waits for it. A caller that still waits
  // when the thread stops, or that comes after, is told so instead of
  // waiting for ever for a task that no thread will run.
  template <class T, class Task>
  T await(const asio::any_io_executor& executor, Task task) {
    using Value = typename Wait<T>::Value;
    auto wait = std::make_shared<Wait<T>>();
    std::uint64_t ticket = 0;
    {
      std::lock_guard lock(mu_);
      if (stopped_) throw std::runtime_error("the WhatsApp client has stopped");
      ticket = ++lastTicket_;
      waiting_[ticket] = [wait] {
        wait->settle(
            std::make_exception_ptr(std::runtime_error("the WhatsApp client has stopped")));
      };
    }
    asio::co_spawn(
        executor,
        [task = std::move(task)]() -> asio::awaitable<Value> {
          if constexpr (std::is_void_v<T>) {
            co_await task();
            co_return std::monostate{};
          } else {
            co_return co_await task();
          }
        },
        [wait](std::exception_ptr failure, Value value) {
          if (failure) {
            wait->settle(failure);
          } else {
            wait->settle(nullptr, std::move(value));
          }
        });
    struct Leave {
      Runtime& runtime;
      std::uint64_t ticket;
      ~Leave() {
        std::lock_guard lock(runtime.mu_);
        runtime.waiting_.erase(ticket);
      }
    } leave{*this, ticket};
    if constexpr (std::is_void_v<T>) {
      wait->get();
    } else {
      return wait->get();
    }
  }

  // Ends the clients' tasks where they are and waits for the thread;
  // callers still waiting are let go. Never from that thread.
  void stop() {
    std::map<std::uint64_t, std::function<void()>> waiting;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      waiting.swap(waiting_);
    }
    threads_.stop();
    threads_.join();
    for (auto& [ticket, letGo] : waiting)
      letGo();
  }

 private:
  asio::thread_pool threads_;
  std::mutex mu_;
  bool stopped_ = false;
  std::uint64_t lastTicket_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiting_;
};

class VelmoraChannel : public PairingChannel {
 public:
  VelmoraChannel(std::shared_ptr<Runtime> runtime, asio::any_io_executor executor,
                 std::shared_ptr<velmora::QRItemQueue> queue)
      : runtime_(std::move(runtime)), executor_(std::move(executor)), queue_(std::move(queue)) {}
  std::optional<PairingItem> next() override {
    auto queue = queue_;
    auto item = runtime_->await<std::optional<velmora::QRChannelItem>>(
        executor_, [queue]() -> asio::awaitable<std::optional<velmora::QRChannelItem>> {
          auto received = co_await queue->receive();
          co_return received;
        });
    if (!item) return std::nullopt;
    PairingItem out;
    out.event = item->Event;
    out.code = item->Code;
    out.timeout = item->Timeout;
    if (item->Error) {
      try {
        std::rethrow_exception(item->Error);
      } catch (const std::exception& error) {
        out.error = error.what();
      } catch (...) {
        out.error = "unknown error";
      }
    }
    return out;
  }

 private:
  std::shared_ptr<Runtime> runtime_;
  asio::any_io_executor executor_;
  std::shared_ptr<velmora::QRItemQueue> queue_;
};

class VelmoraAccount : public Account {
 public:
  VelmoraAccount(std::shared_ptr<Runtime> runtime, std::shared_ptr<velmora::store::Device> device,
                 velmora::util::log::LoggerPtr log, const ClientSetup& setup)
      : runtime_(std::move(runtime)), strand_(runtime_->strand()), executor_(strand_) {
    client_ = Client::NewClient(executor_, std::move(device), std::move(log));
    client_->EnableAutoReconnect = true;
    // A linked account whose first connection fails keeps trying in the
    // background instead of staying offline until the next start.
    client_->InitialAutoReconnect = true;
    client_->AutomaticMessageRerequestFromPhone = true;
    // Nothing the server was told of may be lost: a message's plaintext is
    // saved with its session step, and its receipt (like a notification's
    // acknowledgement) waits until the bridge has kept its event.
    client_->EnableDecryptedEventBuffer = true;
    client_->SynchronousAck = true;
    if (setup) setup(*client_);
    auto relay = std::make_shared<Relay>();
    relay_ = relay;
    client_->AddEventHandlerWithSuccessStatus([relay](const velmora::types::events::Event& event) {
      EventHandler handler;
      {
        std::lock_guard lock(relay->mu);
        handler = relay->handler;
      }
      if (handler) handler(event);
      return true;
    });
  }
  ~VelmoraAccount() override {
    std::lock_guard lock(relay_->mu);
    relay_->handler = nullptr;
  }

  void setEventHandler(EventHandler handler) override {
    std::lock_guard lock(relay_->mu);
    relay_->handler = std::move(handler);
  }

  // The device's fields change on the client's strand (linking, logging
  // out), so they are read there.
  std::optional<JID> deviceID() override {
    return onStrand([](Client& client) { return client.Store->ID; });
  }
  JID lid() override {
    return onStrand([](Client& client) { return client.Store->LID; });
  }
  std::string pushName() override {
    return onStrand([](Client& client) { return client.Store->PushName; });
  }
  std::string businessName() override {
    return onStrand([](Client& client) { return client.Store->BusinessName; });
  }
  std::string platform() override {
    return onStrand([](Client& client) { return client.Store->Platform; });
  }
  bool isConnected() override {
    return onStrand([](Client& client) { return client.IsConnected(); });
  }
  bool isLoggedIn() override { return client_->IsLoggedIn(); }

  void connect() override {
    auto client = client_;
    runtime_->await<void>(executor_, [client]() -> asio::awaitable<void> {
      Context background = client->BackgroundEventCtx;
      co_await client->ConnectContext(background);
    });
  }
  void disconnect() override {
    auto client = client_;
    runtime_->await<void>(executor_,
                          [client]() -> asio::awaitable<void> { co_await client->Disconnect(); });
  }
  void logout(Context ctx) override {
    auto client = client_;
    runtime_->await<void>(
        executor_, [client, ctx]() -> asio::awaitable<void> { co_await client->Logout(ctx); });
  }
  void deleteDevice(Context ctx) override { client_->Store->Delete(ctx); }

  JID pnForLID(Context ctx, JID lid) override {
    return client_->Store->LIDs->GetPNForLID(ctx, lid);
  }
  void putLIDMappings(Context ctx, std::vector<velmora::store::LIDMapping> mappings) override {
    client_->Store->LIDs->PutManyLIDMappings(ctx, mappings);
  }
  std::map<JID, velmora::types::ContactInfo> contacts(Context ctx) override {
    return client_->Store->Contacts->GetAllContacts(ctx);
  }

  std::shared_ptr<PairingChannel> qrChannel(Context ctx) override {
    auto client = client_;
    auto queue = runtime_->await<std::shared_ptr<velmora::QRItemQueue>>(
        executor_, [client, ctx]() -> asio::awaitable<std::shared_ptr<velmora::QRItemQueue>> {
          co_return velmora::GetQRChannel(client, ctx);
        });
    return std::make_shared<VelmoraChannel>(runtime_, executor_, std::move(queue));
  }
  std::string pairPhone(Context ctx, std::string phone, bool push, std::string clientType,
                        std::string name) override {
    auto client = client_;
    return runtime_->await<std::string>(executor_, [=]() -> asio::awaitable<std::string> {
      auto code = co_await client->PairPhone(ctx, phone, push, clientType, name);
      co_return code;
    });
  }

  std::vector<velmora::types::IsOnWhatsAppResponse> isOnWhatsApp(
      Context ctx, std::vector<std::string> phones) override {
    auto client = client_;
    using Answers = std::vector<velmora::types::IsOnWhatsAppResponse>;
    return runtime_->await<Answers>(executor_, [=]() -> asio::awaitable<Answers> {
      auto answers = co_await client->IsOnWhatsApp(ctx, phones);
      co_return answers;
    });
  }
  velmora::SendOutcome sendMessage(Context ctx, JID to,
                                   std::shared_ptr<WAWebProtobufsE2E::Message> message) override {
    auto client = client_;
    return runtime_->await<velmora::SendOutcome>(
        executor_, [=]() -> asio::awaitable<velmora::SendOutcome> {
          auto outcome = co_await client->SendMessage(ctx, to, message);
          co_return outcome;
        });
  }
  std::shared_ptr<WAWebProtobufsE2E::Message> buildReaction(JID chat, JID sender, std::string id,
                                                            std::string emoji) override {
    auto client = client_;
    using Built = std::shared_ptr<WAWebProtobufsE2E::Message>;
    return runtime_->await<Built>(executor_, [=]() -> asio::awaitable<Built> {
      co_return std::make_shared<WAWebProtobufsE2E::Message>(
          client->BuildReaction(chat, sender, id, emoji));
    });
  }
  velmora::UploadResponse upload(Context ctx, Bytes plaintext, velmora::MediaType type) override {
    auto client = client_;
    return runtime_->await<velmora::UploadResponse>(
        executor_, [=]() -> asio::awaitable<velmora::UploadResponse> {
          auto response = co_await client->Upload(ctx, plaintext, type);
          co_return response;
        });
  }
  Bytes downloadAny(Context ctx,
                    std::shared_ptr<const WAWebProtobufsE2E::Message> message) override {
    auto client = client_;
    return runtime_->await<Bytes>(executor_, [=]() -> asio::awaitable<Bytes> {
      auto bytes = co_await client->DownloadAny(ctx, message);
      co_return bytes;
    });
  }
  void markRead(Context ctx, std::vector<std::string> ids, velmora::Time timestamp, JID chat,
                JID sender) override {
    auto client = client_;
    runtime_->await<void>(executor_, [=]() -> asio::awaitable<void> {
      co_await client->MarkRead(ctx, ids, timestamp, chat, sender);
    });
  }
  std::vector<std::shared_ptr<velmora::types::GroupInfo>> joinedGroups(Context ctx) override {
    auto client = client_;
    using Groups = std::vector<std::shared_ptr<velmora::types::GroupInfo>>;
    return runtime_->await<Groups>(executor_, [=]() -> asio::awaitable<Groups> {
      auto groups = co_await client->GetJoinedGroups(ctx);
      co_return groups;
    });
  }
  std::shared_ptr<velmora::types::GroupInfo> groupInfo(Context ctx, JID group) override {
    auto client = client_;
    using Group = std::shared_ptr<velmora::types::GroupInfo>;
    return runtime_->await<Group>(executor_, [=]() -> asio::awaitable<Group> {
      auto info = co_await client->GetGroupInfo(ctx, group);
      co_return info;
    });
  }
  velmora::types::events::Message parseWebMessage(
      JID chat, const WAWebProtobufsWeb::WebMessageInfo& entry) override {
    return client_->ParseWebMessage(chat, entry);
  }
  void resumeHistory(
      std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification> notification) override {
    auto client = client_;
    velmora::util::spawnLogged(
        executor_,
        [client, notification]() -> asio::awaitable<void> {
          co_await client->historyQueue()->async_send(boost::system::error_code{}, notification,
                                                      asio::use_awaitable);
          client->startHistorySyncLoop();
        },
        client->Log, "Resuming a history sync notification");
  }

 private:
  // Runs read on the strand: at once when already there (an event handler),
  // else by hopping over and waiting.
  template <class Read>
  auto onStrand(Read read) -> decltype(read(std::declval<Client&>())) {
    using T = decltype(read(std::declval<Client&>()));
    if (strand_.running_in_this_thread()) return read(*client_);
    auto client = client_;
    return runtime_->await<T>(executor_,
                              [client, read]() -> asio::awaitable<T> { co_return read(*client); });
  }

  struct Relay {
    std::mutex mu;
    EventHandler handler;
  };
  std::shared_ptr<Runtime> runtime_;
  Runtime::Strand strand_;
  asio::any_io_executor executor_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Relay> relay_;
};

class VelmoraStore : public SessionStore {
 public:
  VelmoraStore(std::shared_ptr<velmora::store::sqlstore::Container> container, ClientSetup setup)
      : container_(std::move(container)),
        setup_(std::move(setup)),
        runtime_(std::make_shared<Runtime>()),
        handoff_(sqlHandoffStore(container_->db().shared_from_this())) {}

  std::vector<std::shared_ptr<Account>> accounts(Context ctx,
                                                 velmora::util::log::LoggerPtr log) override {
    std::vector<std::shared_ptr<Account>> list;
    for (auto& device : container_->GetAllDevices(ctx))
      list.push_back(std::make_shared<VelmoraAccount>(runtime_, device, log, setup_));
    return list;
  }
  std::shared_ptr<Account> newAccount(velmora::util::log::LoggerPtr log) override {
    return std::make_shared<VelmoraAccount>(runtime_, container_->NewDevice(), log, setup_);
  }
  void close() override {
    runtime_->stop();
    container_->Close();
  }
  std::shared_ptr<HandoffStore> handoff() override { return handoff_; }

 private:
  std::shared_ptr<velmora::store::sqlstore::Container> container_;
  ClientSetup setup_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<HandoffStore> handoff_;
};

}  // namespace

StoreOpener velmoraStoreOpener(ClientSetup setup) {
  return [setup](const std::string& path, velmora::util::log::LoggerPtr log) {
    velmora::store::sqlstore::OpenOptions options;
    options.foreignKeys = true;
    options.wal = true;
    options.busyTimeoutMillis = 10000;
    auto container = velmora::store::sqlstore::Container::New(Context(), "sqlite3", path,
                                                              std::move(log), options);
    return std::make_shared<VelmoraStore>(std::move(container), setup);
  };
}

}  // namespace vozudede
