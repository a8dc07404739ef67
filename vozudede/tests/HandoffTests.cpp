// Events kept until the application confirms them: the table in the session
// database, and the bridge that numbers, replays and forgets them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "SyncRecorder.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "vozudede/Handoff.hpp"
#include "vozudede/tests/FakeAccount.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace vozudede {
namespace {

using namespace vozudede::testing;
namespace events = velmora::types::events;
namespace sql = velmora::store::sqlstore;
constexpr auto npos = std::string::npos;

// Every file sync SQLite asks for in this process is seen by the tests
// that watch them (the layer is installed before any database opens).
const bool syncsRecorded = (parlorix::testing::installSyncRecorder(), true);

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vozudede-handoff-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

std::vector<std::string> texts(const std::vector<HandoffStore::Kept>& kept) {
  std::vector<std::string> out;
  for (const auto& k : kept)
    out.push_back(std::to_string(k.number) + " " + k.event);
  return out;
}

TEST(HandoffStore, KeepsEventsUntilConfirmedAcrossReopeningAndNeverReusesANumber) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  {
    auto store = sqlHandoffStore(sql::Database::open(path));
    EXPECT_EQ(store->keep("a"), 1);
    EXPECT_EQ(store->keep("b"), 2);
    EXPECT_EQ(store->keep("c"), 3);
    // Numbers never kept are passed over.
    store->confirm({2, 99});
    store->confirm({});
    EXPECT_EQ(texts(store->unconfirmed()), (std::vector<std::string>{"1 a", "3 c"}));
    // With the newest confirmed, the next event still gets a new number, so
    // a late confirmation of 3 cannot remove it.
    store->confirm({3});
    EXPECT_EQ(store->keep("d"), 4);
    store->confirm({3});
  }
  // What a killed process kept is there for the next one.
  auto database = sql::Database::open(path);
  auto store = sqlHandoffStore(database);
  EXPECT_EQ(texts(store->unconfirmed()), (std::vector<std::string>{"1 a", "4 d"}));
  EXPECT_EQ(store->keep("e"), 5);
}

TEST(HandoffStore, EventsKeptMoreThanFourteenDaysAgoAreForgottenAtOpening) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  auto database = sql::Database::open(path);
  auto store = sqlHandoffStore(database);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t day = 24LL * 60 * 60 * 1000;
  database->exec({}, "INSERT INTO vozudede_handoff (event, insert_timestamp) VALUES ($1, $2)",
                 {"old", now - 15 * day});
  database->exec({}, "INSERT INTO vozudede_handoff (event, insert_timestamp) VALUES ($1, $2)",
                 {"recent", now - 13 * day});
  EXPECT_EQ(store->unconfirmed().size(), 2u);
  auto reopened = sqlHandoffStore(database);
  EXPECT_EQ(texts(reopened->unconfirmed()), (std::vector<std::string>{"2 recent"}));
}

TEST(HandoffStore, AnEventKeptOutsideAnyUnitIsSyncedBeforeKeepReturns) {
  ASSERT_TRUE(syncsRecorded);
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  auto store = sqlHandoffStore(sql::Database::open(path));
  std::atomic<int> syncs = 0;
  parlorix::testing::observeSyncs([&](const std::string& file) {
    if (file == path + "-wal") ++syncs;
  });
  for (int i = 1; i <= 3; ++i) {
    store->keep("event " + std::to_string(i));
    EXPECT_GE(syncs.load(), i);
  }
  // Forgetting needs no sync: lost, the event is handed over again.
  const int kept = syncs.load();
  store->confirm({1, 2});
  EXPECT_EQ(syncs.load(), kept);
  parlorix::testing::observeSyncs(nullptr);
}

events::Message liveText(const std::string& id, const std::string& text) {
  events::Message message;
  message.Info.Chat = ParseJID("31600000001@s.whatsapp.net");
  message.Info.Sender = message.Info.Chat;
  message.Info.ID = id;
  message.Info.Timestamp = velmora::UnixTime(5);
  message.Message = std::make_shared<WAWebProtobufsE2E::Message>();
  message.Message->set_conversation(text);
  return message;
}

TEST(BridgeHandoff, UnconfirmedEventsComeFirstAndKeptOnesCarryTheirNumber) {
  auto kept = std::make_shared<MemoryHandoff>();
  // Left by the last run: one is not an object any more, and is passed over.
  kept->keep(R"({"type":"chats","account":"31612345678","chats":[]})");
  kept->keep("[1]");
  BridgeFixture f(kept);
  EXPECT_EQ(f.taken(), std::vector<std::string>{
                           R"({"type":"chats","account":"31612345678","chats":[],"handoff":1})"});

  auto account = f.add("31612345678");
  account->handler(liveText("A", "hi"));
  account->handler(events::Connected{});
  events::JoinedGroup joined;
  joined.JID = ParseJID("3-4@g.us");
  joined.Name = "New";
  account->handler(joined);
  const auto got = f.taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find(R"("text":"hi"}],"handoff":3})"), std::string::npos) << got[0];
  // Connection states are news of the moment, not kept.
  EXPECT_EQ(got[1].find("handoff"), std::string::npos) << got[1];
  EXPECT_NE(got[2].find(R"("handoff":4})"), std::string::npos) << got[2];
  // Kept without the number, which the store gives it again at each replay.
  ASSERT_EQ(kept->unconfirmed().size(), 4u);
  EXPECT_EQ(kept->unconfirmed()[2].event.find("handoff"), std::string::npos);
  // What is emitted is what was kept, with the number as its last member.
  std::string expected = kept->unconfirmed()[2].event;
  expected.insert(expected.size() - 1, R"(,"handoff":3)");
  EXPECT_EQ(got[0], expected);

  EXPECT_EQ(f.call("confirm", R"({"handoffs":[1,2,3]})"), R"({"result":{}})");
  EXPECT_EQ(texts(kept->unconfirmed()).size(), 1u);
  EXPECT_EQ(kept->unconfirmed()[0].number, 4);
  for (const char* bad : {R"({"handoffs":[0]})", R"({"handoffs":[1.5]})", R"({"handoffs":["4"]})",
                          R"({"handoffs":4})", R"({"handoffs":[1e300]})"}) {
    EXPECT_NE(f.call("confirm", bad).find(R"("code":"invalid_argument")"), std::string::npos)
        << bad;
  }
  EXPECT_EQ(kept->unconfirmed().size(), 1u);
}

TEST(BridgeHandoff, AnEventThatCannotBeKeptFailsItsHandlerAndIsNotHandedOver) {
  auto kept = std::make_shared<MemoryHandoff>();
  BridgeFixture f(kept);
  auto account = f.add("31612345678");
  kept->failure = std::make_exception_ptr(std::runtime_error("disk I/O error"));
  // The client counts a handler that throws as failed and sends no receipt,
  // so the server delivers the message again.
  EXPECT_THROW(account->handler(liveText("A", "hi")), std::runtime_error);
  EXPECT_TRUE(f.taken().empty());
  kept->failure = nullptr;
  account->handler(liveText("A", "hi"));
  EXPECT_EQ(f.taken().size(), 1u);
  EXPECT_EQ(kept->unconfirmed().size(), 1u);
}

events::Message historyNotice(const std::string& path) {
  events::Message message;
  message.Info.Chat = ParseJID("31612345678@s.whatsapp.net");
  message.Info.Sender = ParseJID("31612345678:0@s.whatsapp.net");
  message.Info.IsFromMe = true;
  message.Info.ID = "H-" + path;
  message.Message = std::make_shared<WAWebProtobufsE2E::Message>();
  auto* protocol = message.Message->mutable_protocolmessage();
  protocol->set_type(WAWebProtobufsE2E::ProtocolMessage::HISTORY_SYNC_NOTIFICATION);
  auto* notice = protocol->mutable_historysyncnotification();
  notice->set_directpath(path);
  notice->set_chunkorder(1);
  return message;
}

events::HistorySync historyOf(const events::Message& message, const std::string& text) {
  auto payload = std::make_shared<WAWebProtobufsHistorySync::HistorySync>();
  payload->set_synctype(2);
  auto* chat = payload->add_conversations();
  chat->set_id("31611111111@s.whatsapp.net");
  auto* entry = chat->add_messages()->mutable_message();
  entry->mutable_key()->set_id("old-" + text);
  entry->set_messagetimestamp(100);
  entry->mutable_message()->set_conversation(text);
  events::HistorySync sync;
  sync.Data = payload;
  sync.Notification = std::make_shared<WAWebProtobufsE2E::HistorySyncNotification>(
      message.Message->protocolmessage().historysyncnotification());
  return sync;
}

TEST(BridgeHandoff, AHistoryNotificationIsKeptUntilItsHistoryIsAndResumedAfterARestart) {
  auto kept = std::make_shared<MemoryHandoff>();
  std::vector<std::string> paths;
  {
    BridgeFixture f(kept);
    auto account = f.add("31612345678");
    const auto done = historyNotice("/done");
    account->handler(done);
    account->handler(historyNotice("/cut-short"));
    // Kept, not handed over: the application has nothing to store yet.
    EXPECT_TRUE(f.taken().empty());
    EXPECT_EQ(kept->unconfirmed().size(), 2u);
    account->handler(historyOf(done, "first"));
    const auto got = f.taken();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find(R"("handoff":3)"), std::string::npos) << got[0];
    // Its batches are kept: the notification is not needed any more.
    for (const auto& k : kept->unconfirmed())
      paths.push_back(k.event.find("history_notice") != std::string::npos ? "notice" : "batch");
    EXPECT_EQ(paths, (std::vector<std::string>{"notice", "batch", "batch"}));

    // A notification that cannot be kept fails its message's handler, so
    // the message is not receipted.
    kept->failure = std::make_exception_ptr(std::runtime_error("disk I/O error"));
    EXPECT_THROW(account->handler(historyNotice("/lost")), std::runtime_error);
    kept->failure = nullptr;
  }
  kept->confirm({3, 4});

  // The next run holds the one cut short until its account connects, then
  // gives it to the client, and forgets it once its history is handled.
  BridgeFixture f(kept);
  EXPECT_TRUE(f.taken().empty());
  auto account = f.add("31612345678");
  EXPECT_TRUE(account->resumed.empty());
  account->handler(events::Connected{});
  ASSERT_EQ(account->resumed.size(), 1u);
  EXPECT_EQ(account->resumed[0]->directpath(), "/cut-short");
  account->handler(events::Connected{});
  EXPECT_EQ(account->resumed.size(), 1u);
  account->handler(historyOf(historyNotice("/cut-short"), "second"));
  const auto left = kept->unconfirmed();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0].event.find(R"("text":"second")"), std::string::npos) << left[0].event;
  EXPECT_NE(left[1].event.find(R"("type":"chats")"), std::string::npos) << left[1].event;
}

// ---- A live message's event kept with its decryption ----

namespace vt = velmora::testsupport;
using boost::asio::awaitable;

// What a message's handler does with the handoff store of its database.
using OnMessage = std::function<void(HandoffStore&, const events::Message&)>;

// A device linked and stored at `path` as the service keeps it, whose
// prekeys a fake server took, and from `peer` a message to it for each
// (id, text).
std::vector<vt::WireNode> messagesToLinkedDevice(
    const std::string& path, vt::FakePeer& peer,
    const std::vector<std::pair<std::string, std::string>>& idsAndTexts) {
  std::vector<vt::WireNode> messages;
  vt::runWorld([&](boost::asio::any_io_executor ex) -> awaitable<void> {
    vt::ClientWorld w(ex, vt::DefaultTestDeviceID, 1);
    auto container = sql::Container::New({}, "sqlite3", path);
    w.device->Account.set_details("details");
    w.device->Account.set_accountsignature(std::string(64, 'a'));
    w.device->Account.set_accountsignaturekey(std::string(32, 'k'));
    w.device->Account.set_devicesignature(std::string(64, 'd'));
    container->PutDevice({}, *w.device);
    w.device->SetStores(std::make_shared<sql::SQLStore>(container, *w.device->ID));
    w.server.preKeyCount = 2;
    co_await w.client->ConnectContext(velmora::Context());
    EXPECT_TRUE(
        co_await w.until([&] { return vt::FakePeer::uploadedBundle(w.server).has_value(); }));
    const std::string own = w.device->GetJID().String();
    peer.startSession(own, *vt::FakePeer::uploadedBundle(w.server));
    for (const auto& [id, text] : idsAndTexts)
      messages.push_back(peer.messageFrom(
          id, {vt::FakePeer::encNode(peer.encrypt(own, vt::FakePeer::textMessage(text)))}));
    co_await w.shutdown();
    container->Close();
  });
  return messages;
}

using Level = velmora::util::log::Logger::Level;

// The device stored at `path` connects to a fresh fake server, as the
// service runs it, and is given `messages`: sent one by one, or handed to
// its handling together as nodes that waited in its queue at once. Returns
// the receipts sent for them. With `order`, it gets what happened in turn:
// "handled <id>" as each message reaches its handler, "synced <file>" at
// each sync of a file of the database, and each receipt node as the client
// sends it.
// "delivering" comes once, before the first message is given.
// With `bursts`, the nodes handed over together go in bursts of its size,
// and the test looks in between.
struct Bursts {
  std::size_t size = 0;
  // On the client's strand, after the handling of each burst returned.
  std::function<void(std::size_t burst, vt::ClientWorld&)> handled;
  // On the thread of each sync made off the strand, once it returned and
  // before it is recorded.
  std::function<void()> syncedOffStrand;
};

std::size_t deliver(const std::string& path, const std::vector<vt::WireNode>& messages,
                    const OnMessage& onMessage, bool together = false,
                    std::vector<std::string>* order = nullptr, const Bursts* bursts = nullptr) {
  std::size_t receipts = 0;
  vt::runWorld([&](boost::asio::any_io_executor ex) -> awaitable<void> {
    auto container = sql::Container::New({}, "sqlite3", path);
    vt::ClientWorld w(ex, container->GetAllDevices({}).at(0), 1);
    w.client->EnableDecryptedEventBuffer = true;
    w.client->SynchronousAck = true;
    w.server.preKeyCount = 100;
    // Into the client's own log, beside the nodes it sends as it sends them.
    if (order) {
      EXPECT_TRUE(syncsRecorded);
      parlorix::testing::observeSyncs(
          [log = w.log, path, bursts,
           strand = std::this_thread::get_id()](const std::string& file) {
            if (!file.starts_with(path)) return;
            if (bursts && bursts->syncedOffStrand && std::this_thread::get_id() != strand)
              bursts->syncedOffStrand();
            log->write(Level::Info, "synced " + file.substr(path.size()));
          });
    }
    auto handoff = sqlHandoffStore(container->db().shared_from_this());
    w.client->AddEventHandler([&](const events::Event& event) {
      auto m = std::any_cast<events::Message>(&event);
      if (!m) return;
      if (order) w.log->write(Level::Info, "handled " + m->Info.ID);
      onMessage(*handoff, *m);
    });
    co_await w.client->ConnectContext(velmora::Context());
    EXPECT_TRUE(co_await w.until([&] { return w.events.count<events::Connected>() > 0; }));
    // The first write to a log started afresh writes and syncs its header;
    // made now, that sync cannot pass for the sync of a message's unit.
    if (order) container->db().exec({}, "PRAGMA user_version = 1");
    if (order) w.log->write(Level::Info, "delivering");
    std::vector<velmora::Node> nodes;
    for (const auto& message : messages) {
      if (!together) {
        w.server.push(message);
        continue;
      }
      w.server.handedToClient(message);
      const std::string frame = vt::encodeWireNode(message);
      nodes.push_back(velmora::binary::Unmarshal(
          velmora::binary::Unpack(velmora::binary::Bytes(frame.begin(), frame.end()))));
    }
    const std::size_t size = bursts ? bursts->size : nodes.size();
    for (std::size_t from = 0, burst = 0; together && from < nodes.size(); from += size, ++burst) {
      std::vector<velmora::Node> some(nodes.begin() + from,
                                      nodes.begin() + std::min(from + size, nodes.size()));
      co_await w.client->receiver().handleMessageBurst(velmora::Context(), std::move(some));
      if (bursts && bursts->handled) bursts->handled(burst, w);
    }
    co_await w.until([&] { return w.server.sent("receipt").size() >= messages.size(); });
    receipts = w.server.sent("receipt").size();
    co_await w.shutdown();
    container->Close();
    if (!order) co_return;
    parlorix::testing::observeSyncs(nullptr);
    std::lock_guard lock(w.log->lock);
    for (const auto& [level, line] : w.log->lines) {
      // The client logs the nodes it sends and those it receives alike; the
      // server's carry who they are from.
      const bool sentReceipt = line.starts_with("<receipt") && line.find(" from=") == npos;
      if (sentReceipt || line.starts_with("handled ") || line.starts_with("synced ") ||
          line == "delivering")
        order->push_back(line);
    }
  });
  return receipts;
}

// deliver() in a child process that `onMessage` kills: true once the child
// died of SIGKILL.
bool deliveryKilled(const std::string& path, const std::vector<vt::WireNode>& messages,
                    const OnMessage& onMessage, bool together = false) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      deliver(path, messages, onMessage, together);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The session database at `path` holds no kept event and no buffered
// plaintext.
void expectNothingKept(const std::string& path) {
  auto db = sql::Database::open(path);
  EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM vozudede_handoff")->int64(0), 0);
  EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM velmora_event_buffer")->int64(0), 0);
  db->close();
}

TEST(BridgeHandoff, AKillBeforeAMessagesDecryptionCommitsKeepsNothingAndItsResendIsKeptOnce) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  vt::FakePeer peer;
  const vt::WireNode message = messagesToLinkedDevice(path, peer, {{"kill-1", "hi"}}).at(0);
  ASSERT_FALSE(message.tag.empty());

  // Killed after its handler kept the event, before the unit committed.
  ASSERT_TRUE(deliveryKilled(path, {message}, [](HandoffStore& handoff, const events::Message&) {
    handoff.keep("kill-1");
    ::kill(::getpid(), SIGKILL);
  }));
  // Neither the event nor the session step nor the buffered plaintext.
  expectNothingKept(path);

  // Sent again, it decrypts as the first time, and its event is handed
  // over only once it is durable, before the receipt.
  int handled = 0;
  std::vector<std::string> seenWhenDurable;
  const std::size_t receipts =
      deliver(path, {message}, [&](HandoffStore& handoff, const events::Message& m) {
        ++handled;
        EXPECT_EQ(m.Message->conversation(), "hi");
        handoff.keep("kill-1");
        handoff.whenDurable([&] {
          // Read on another connection: only what has committed.
          for (auto& kept :
               std::async(std::launch::async, [&] { return handoff.unconfirmed(); }).get())
            seenWhenDurable.push_back(kept.event);
        });
        EXPECT_TRUE(seenWhenDurable.empty());
      });
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(seenWhenDurable, std::vector<std::string>{"kill-1"});
  EXPECT_EQ(receipts, 1u);
}

// Messages that waited together share one unit of work: a kill inside it,
// after earlier ones were kept, keeps none of them and receipted none, and
// the resend keeps each once, durable before its receipt.
TEST(BridgeHandoff,
     AKillInsideMessagesDecryptedTogetherKeepsNoneOfThemAndTheirResendKeepsEachOnce) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  const std::vector<std::string> ids = {"b-1", "b-2", "b-3", "b-4"};
  vt::FakePeer peer;
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& id : ids)
    sent.emplace_back(id, id);
  const std::vector<vt::WireNode> messages = messagesToLinkedDevice(path, peer, sent);
  ASSERT_EQ(messages.size(), ids.size());

  ASSERT_TRUE(deliveryKilled(
      path, messages,
      [](HandoffStore& handoff, const events::Message& m) {
        handoff.keep(m.Info.ID);
        if (m.Info.ID == "b-3") ::kill(::getpid(), SIGKILL);
      },
      true));
  expectNothingKept(path);

  std::vector<std::string> handled, durable;
  const std::size_t receipts = deliver(
      path, messages,
      [&](HandoffStore& handoff, const events::Message& m) {
        // One unit for all four: none is durable before the last is kept.
        EXPECT_TRUE(durable.empty()) << m.Info.ID;
        handled.push_back(m.Info.ID);
        handoff.keep(m.Info.ID);
        handoff.whenDurable([&durable, id = m.Info.ID] { durable.push_back(id); });
      },
      true);
  EXPECT_EQ(handled, ids);
  EXPECT_EQ(durable, ids);
  EXPECT_EQ(receipts, ids.size());
  auto db = sql::Database::open(path);
  EXPECT_EQ(db->queryRow({},
                         "SELECT COUNT(DISTINCT event) FROM vozudede_handoff WHERE event IN "
                         "('b-1', 'b-2', 'b-3', 'b-4')")
                ->int64(0),
            4);
  EXPECT_EQ(db->queryRow({}, "SELECT COUNT(*) FROM vozudede_handoff")->int64(0), 4);
  db->close();
}

// What the server is told never comes again: every receipt follows a sync
// of the log that holds the kept events of the messages handled before it,
// one sync for messages handled together, one for each handled alone.
TEST(BridgeHandoff, EveryReceiptFollowsASyncOfTheKeptEventsOneSyncPerUnit) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  vt::FakePeer peer;
  std::vector<std::pair<std::string, std::string>> sent;
  for (int i = 1; i <= 7; ++i)
    sent.emplace_back("s-" + std::to_string(i), "text " + std::to_string(i));
  const std::vector<vt::WireNode> messages = messagesToLinkedDevice(path, peer, sent);
  ASSERT_EQ(messages.size(), 7u);
  const OnMessage keep = [](HandoffStore& handoff, const events::Message& m) {
    handoff.keep(m.Info.ID);
  };
  struct Case {
    const char* name;
    std::vector<vt::WireNode> messages;
    bool together;
  };
  const std::vector<Case> cases = {
      {"one by one", {messages.begin(), messages.begin() + 2}, false},
      {"together", {messages.begin() + 2, messages.end()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;
    EXPECT_EQ(deliver(path, c.messages, keep, c.together, &order), c.messages.size());
    // Durable until a message is handled, and again at the next sync.
    bool durable = true;
    std::size_t handled = 0, receipts = 0, syncsBeforeFirstReceipt = 0;
    for (const std::string& step : order) {
      if (step.starts_with("handled ")) {
        ++handled;
        durable = false;
      } else if (step == "synced -wal") {
        durable = true;
        if (receipts == 0 && handled > 0) ++syncsBeforeFirstReceipt;
      } else if (step.starts_with("<receipt")) {
        ++receipts;
        EXPECT_TRUE(durable) << step;
      }
    }
    EXPECT_EQ(handled, c.messages.size());
    EXPECT_EQ(receipts, c.messages.size());
    // One for the unit, not one per message.
    if (c.together) EXPECT_EQ(syncsBeforeFirstReceipt, 1u);
  }
}

// The strand does not wait for a burst's sync: the next burst is decrypted
// and kept meanwhile, and each burst is receipted only after a sync begun
// after its own commit, in the order they came.
TEST(BridgeHandoff, WhileABurstIsSyncedTheNextIsHandledAndEachIsReceiptedAfterItsOwnSync) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  vt::FakePeer peer;
  const std::vector<std::string> ids = {"p-1", "p-2", "p-3", "p-4"};
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& id : ids)
    sent.emplace_back(id, id);
  const std::vector<vt::WireNode> messages = messagesToLinkedDevice(path, peer, sent);
  ASSERT_EQ(messages.size(), ids.size());

  // The first burst's sync is held once done, until the second burst has
  // been handled.
  std::mutex mutex;
  std::condition_variable changed;
  int heldSyncs = 0;
  bool released = false;
  auto receiptsSent = [](vt::ClientWorld& w) {
    std::lock_guard lock(w.log->lock);
    return std::count_if(w.log->lines.begin(), w.log->lines.end(), [](const auto& entry) {
      return entry.second.starts_with("<receipt") && entry.second.find(" from=") == npos;
    });
  };
  Bursts bursts;
  bursts.size = 2;
  bursts.syncedOffStrand = [&] {
    std::unique_lock lock(mutex);
    ++heldSyncs;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  };
  bursts.handled = [&](std::size_t burst, vt::ClientWorld& w) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return heldSyncs > 0; }));
    EXPECT_EQ(receiptsSent(w), 0) << "after burst " << burst;
    if (burst == 0) return;
    released = true;
    changed.notify_all();
  };
  const OnMessage keep = [](HandoffStore& handoff, const events::Message& m) {
    handoff.keep(m.Info.ID);
  };
  std::vector<std::string> order;
  EXPECT_EQ(deliver(path, messages, keep, true, &order, &bursts), ids.size());

  std::vector<std::string> receipted;
  std::size_t syncsAfterLastHandled = 0, syncsBeforeSecondBurstsReceipts = 0;
  for (const std::string& step : order) {
    if (step == "handled p-4") syncsAfterLastHandled = 0;
    if (step == "synced -wal") ++syncsAfterLastHandled;
    if (!step.starts_with("<receipt")) continue;
    receipted.push_back(step.substr(step.find("id=\"") + 4, 3));
    if (receipted.size() == 3) syncsBeforeSecondBurstsReceipts = syncsAfterLastHandled;
  }
  EXPECT_EQ(receipted, ids);
  // The first burst's sync (recorded once released) and the second's own.
  EXPECT_GE(syncsBeforeSecondBurstsReceipts, 2u);
}

// Whether every receipt in `order` follows a sync of the log made after
// the last message handled before it (or, with none handled, after the
// messages began to come).
void expectEveryReceiptAfterASync(const std::vector<std::string>& order) {
  bool durable = true;
  for (const std::string& step : order) {
    if (step.starts_with("handled ") || step == "delivering") durable = false;
    if (step == "synced -wal") durable = true;
    if (step.starts_with("<receipt")) EXPECT_TRUE(durable) << step;
  }
}

std::int64_t count(const std::string& path, const std::string& query) {
  auto db = sql::Database::open(path);
  const std::int64_t n = db->queryRow({}, query)->int64(0);
  db->close();
  return n;
}

// A message its handlers took is buffered without its plaintext. Killed
// once its unit was on the disk and before its receipt, its resend is not
// handed over again (the kept event waits for the application) and is
// receipted as handled only after a sync of the log made since it came.
TEST(BridgeHandoff, AResendOfAMessageKeptButNotReceiptedIsReceiptedAfterASyncAndNotKeptAgain) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  vt::FakePeer peer;
  const vt::WireNode message = messagesToLinkedDevice(path, peer, {{"r-1", "hi"}}).at(0);
  ASSERT_FALSE(message.tag.empty());
  ASSERT_TRUE(deliveryKilled(path, {message}, [](HandoffStore& handoff, const events::Message&) {
    handoff.keep("r-1");
    handoff.whenDurable([] { ::kill(::getpid(), SIGKILL); });
  }));
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM velmora_event_buffer WHERE plaintext IS NULL"), 1);
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM vozudede_handoff"), 1);

  int handled = 0;
  std::vector<std::string> order;
  EXPECT_EQ(deliver(
                path, {message},
                [&](HandoffStore& handoff, const events::Message&) {
                  ++handled;
                  handoff.keep("r-1");
                },
                false, &order),
            1u);
  EXPECT_EQ(handled, 0);
  expectEveryReceiptAfterASync(order);
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM vozudede_handoff"), 1);
}

// A burst whose log could not be synced told nothing. Its rows, written
// without the plaintexts its handlers took, get them back, and each of its
// messages is handled again alone: kept anew and durable before its
// receipt. The burst's own kept events stay for the next start.
TEST(BridgeHandoff, ABurstWhoseSyncFailedIsHandledAgainFromItsPlaintextsEachDurableBeforeItsReceipt) {
  TempFolder folder;
  const std::string path = (folder.path / "session.db").string();
  const std::vector<std::string> ids = {"f-1", "f-2", "f-3"};
  vt::FakePeer peer;
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& id : ids)
    sent.emplace_back(id, "text of " + id);
  const std::vector<vt::WireNode> messages = messagesToLinkedDevice(path, peer, sent);
  ASSERT_EQ(messages.size(), ids.size());

  // The burst's sync is the one made off the client's strand, which runs
  // on this thread.
  const auto strand = std::this_thread::get_id();
  std::atomic<bool> failed{false};
  parlorix::testing::failSyncs([&](const std::string& file) {
    return file == path + "-wal" && std::this_thread::get_id() != strand && !failed.exchange(true);
  });
  std::vector<std::string> handled, order;
  const std::size_t receipts = deliver(
      path, messages,
      [&](HandoffStore& handoff, const events::Message& m) {
        handled.push_back(m.Info.ID + " " + m.Message->conversation());
        handoff.keep(m.Info.ID);
      },
      true, &order);
  parlorix::testing::failSyncs(nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(receipts, ids.size());
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round)
    for (const auto& id : ids)
      expected.push_back(id + " text of " + id);
  EXPECT_EQ(handled, expected);
  expectEveryReceiptAfterASync(order);
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM vozudede_handoff"), 2 * std::ssize(ids));
  EXPECT_EQ(count(path, "SELECT COUNT(*) FROM velmora_event_buffer"), std::ssize(ids));
}

}  // namespace
}  // namespace vozudede
