// The bridge's ports over the real WhatsApp client and its SQLite store.
//
// The clients run on two threads of one I/O context that the store owns,
// each client on a strand of its own. A blocking call hops onto the strand
// and waits for the client's task; the device store's own reads and writes
// are made directly, since the store serves many threads itself. Nothing
// here may be called from a client's strand except those store calls and
// parseWebMessage, which the history event already runs there.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>
#include <thread>

#include "velmora/client/Client.hpp"
#include "velmora/client/QRChannel.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "vozudede/Handoff.hpp"
#include "vozudede/Ports.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace vozudede {

namespace asio = boost::asio;
using velmora::Client;

namespace {

// The I/O threads of every client of one store.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    // The last owner may be one of these threads (a task that held the
    // final reference); it cannot wait for itself.
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else if (thread.joinable()) {
        thread.join();
      }
    }
  }
  using Strand = asio::strand<asio::io_context::executor_type>;
  Strand strand() { return asio::make_strand(io_.get_executor()); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Runs the task on the executor and waits for it.
template <class T, class Task>
T await(const asio::any_io_executor& executor, Task task) {
  auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
  return future.get();
}

class VelmoraChannel : public PairingChannel {
 public:
  VelmoraChannel(asio::any_io_executor executor, std::shared_ptr<velmora::QRItemQueue> queue)
      : executor_(std::move(executor)), queue_(std::move(queue)) {}
  std::optional<PairingItem> next() override {
    auto queue = queue_;
    auto item = await<std::optional<velmora::QRChannelItem>>(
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
    await<void>(executor_, [client]() -> asio::awaitable<void> {
      Context background = client->BackgroundEventCtx;
      co_await client->ConnectContext(background);
    });
  }
  void disconnect() override {
    auto client = client_;
    await<void>(executor_, [client]() -> asio::awaitable<void> { co_await client->Disconnect(); });
  }
  void logout(Context ctx) override {
    auto client = client_;
    await<void>(executor_,
                [client, ctx]() -> asio::awaitable<void> { co_await client->Logout(ctx); });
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
    auto queue = await<std::shared_ptr<velmora::QRItemQueue>>(
        executor_, [client, ctx]() -> asio::awaitable<std::shared_ptr<velmora::QRItemQueue>> {
          co_return velmora::GetQRChannel(client, ctx);
        });
    return std::make_shared<VelmoraChannel>(executor_, std::move(queue));
  }
  std::string pairPhone(Context ctx, std::string phone, bool push, std::string clientType,
                        std::string name) override {
    auto client = client_;
    return await<std::string>(executor_, [=]() -> asio::awaitable<std::string> {
      auto code = co_await client->PairPhone(ctx, phone, push, clientType, name);
      co_return code;
    });
  }

  std::vector<velmora::types::IsOnWhatsAppResponse> isOnWhatsApp(
      Context ctx, std::vector<std::string> phones) override {
    auto client = client_;
    using Answers = std::vector<velmora::types::IsOnWhatsAppResponse>;
    return await<Answers>(executor_, [=]() -> asio::awaitable<Answers> {
      auto answers = co_await client->IsOnWhatsApp(ctx, phones);
      co_return answers;
    });
  }
  velmora::SendOutcome sendMessage(Context ctx, JID to,
                                   std::shared_ptr<WAWebProtobufsE2E::Message> message) override {
    auto client = client_;
    return await<velmora::SendOutcome>(executor_, [=]() -> asio::awaitable<velmora::SendOutcome> {
      auto outcome = co_await client->SendMessage(ctx, to, message);
      co_return outcome;
    });
  }
  std::shared_ptr<WAWebProtobufsE2E::Message> buildReaction(JID chat, JID sender, std::string id,
                                                            std::string emoji) override {
    auto client = client_;
    using Built = std::shared_ptr<WAWebProtobufsE2E::Message>;
    return await<Built>(executor_, [=]() -> asio::awaitable<Built> {
      co_return std::make_shared<WAWebProtobufsE2E::Message>(
          client->BuildReaction(chat, sender, id, emoji));
    });
  }
  velmora::UploadResponse upload(Context ctx, Bytes plaintext, velmora::MediaType type) override {
    auto client = client_;
    return await<velmora::UploadResponse>(
        executor_, [=]() -> asio::awaitable<velmora::UploadResponse> {
          auto response = co_await client->Upload(ctx, plaintext, type);
          co_return response;
        });
  }
  Bytes downloadAny(Context ctx,
                    std::shared_ptr<const WAWebProtobufsE2E::Message> message) override {
    auto client = client_;
    return await<Bytes>(executor_, [=]() -> asio::awaitable<Bytes> {
      auto bytes = co_await client->DownloadAny(ctx, message);
      co_return bytes;
    });
  }
  void markRead(Context ctx, std::vector<std::string> ids, velmora::Time timestamp, JID chat,
                JID sender) override {
    auto client = client_;
    await<void>(executor_, [=]() -> asio::awaitable<void> {
      co_await client->MarkRead(ctx, ids, timestamp, chat, sender);
    });
  }
  std::vector<std::shared_ptr<velmora::types::GroupInfo>> joinedGroups(Context ctx) override {
    auto client = client_;
    using Groups = std::vector<std::shared_ptr<velmora::types::GroupInfo>>;
    return await<Groups>(executor_, [=]() -> asio::awaitable<Groups> {
      auto groups = co_await client->GetJoinedGroups(ctx);
      co_return groups;
    });
  }
  std::shared_ptr<velmora::types::GroupInfo> groupInfo(Context ctx, JID group) override {
    auto client = client_;
    using Group = std::shared_ptr<velmora::types::GroupInfo>;
    return await<Group>(executor_, [=]() -> asio::awaitable<Group> {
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
    asio::co_spawn(
        executor_,
        [client, notification]() -> asio::awaitable<void> {
          co_await client->historyQueue()->async_send(boost::system::error_code{}, notification,
                                                      asio::use_awaitable);
          client->startHistorySyncLoop();
        },
        [client](std::exception_ptr failure) {
          if (failure)
            client->Log->Errorf("Failed to resume a history sync notification: %v", failure);
        });
  }

 private:
  // Runs read on the strand: at once when already there (an event handler),
  // else by hopping over and waiting.
  template <class Read>
  auto onStrand(Read read) -> decltype(read(std::declval<Client&>())) {
    using T = decltype(read(std::declval<Client&>()));
    if (strand_.running_in_this_thread()) return read(*client_);
    auto client = client_;
    return await<T>(executor_, [client, read]() -> asio::awaitable<T> { co_return read(*client); });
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
  void close() override { container_->Close(); }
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
