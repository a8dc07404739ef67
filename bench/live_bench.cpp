// A live message as the WhatsApp client receives it, against the bare
// Signal decrypt of the same messages.
//
// The client row: a linked client with its session database on disk, set
// up as the service runs it (each plaintext kept with its session step, the
// receipt only after the event handler has the event), receives a burst of
// one-to-one messages from a peer over the fake server; the time runs from
// the first message pushed to the last delivery receipt the server has, per
// message. It includes the fake server's side of the socket (framing, the
// noise cipher, reading the receipts), which runs on the same thread; the
// frames it pushes are encoded before the clock starts, every second one
// deflated as the server's are, since encoding them is the server's work,
// not the client's. The client's logger drops debug
// lines, as the service's does.
//
// The floor, in the same run: two in-memory Signal devices, one decrypting
// what the other encrypted, the same number of messages of the same text,
// the first a prekey message as for the client.
//
// The service row: the same burst through the service's own bridge, as
// the service runs it. The bridge opens the session database, connects its
// stored account to the fake server and keeps each message's event in its
// handoff table before the client sends the receipt; the time runs to the
// last receipt, so every message counted is durably handed off (its keeping
// synced to the disk before its receipt). Its threads
// are the bridge's two I/O threads and the fake server's own, so its CPU
// time is the whole process's. This row is the one held to the target. The
// fake server's thread's own CPU is printed beside it, and a last line
// gives the ratio without it.
//
// Both are measured in elapsed time and in CPU time; the CPU ratio moves
// less on a busy machine, the elapsed one includes the disk.
//
//   live_bench [--messages N] [--runs R] [--dir FOLDER] [--profile service]
//
// FOLDER holds the session database (default: the working folder, so that
// it is on the disk the build is on rather than a memory file system).
// --profile service runs the service row alone, without floors or ratios,
// for a profiler.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RatioReporter.hpp"
#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/DevelopmentServer.hpp"

namespace {

using namespace velmora;
using namespace velmora::testsupport;
using boost::asio::awaitable;
using Steady = std::chrono::steady_clock;

struct Options {
  int messages = 300;
  int runs = 3;
  std::filesystem::path dir = std::filesystem::current_path();
  bool profileService = false;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--messages") {
      options.messages = std::stoi(value);
    } else if (arg == "--runs") {
      options.runs = std::stoi(value);
    } else if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--profile" && value == "service") {
      options.profileService = true;
    } else {
      throw std::invalid_argument("unknown option " + std::string(arg));
    }
  }
  if (options.messages < 1 || options.runs < 1)
    throw std::invalid_argument("--messages and --runs must be at least 1");
  return options;
}

// Seconds of CPU the calling thread has used.
double threadCPU() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of CPU the whole process has used.
double processCPU() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PerMessage {
  double elapsed = 0;
  double cpu = 0;
  // Of cpu, what the fake server's own thread used (the service row only).
  double serverCPU = 0;
};

// Seconds of CPU a thread of this process has used.
double threadCPU(std::thread& thread) {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string textOf(int i) {
  return "See you at the station at " + std::to_string(i) + " o'clock";
}

// A burst of text messages from a peer to the device `own`, with each one's
// frame body encoded (every second one deflated) before any clock starts.
struct Burst {
  std::vector<WireNode> nodes;
  std::vector<std::string> bodies;
};

Burst burstFrom(FakePeer& peer, const std::string& own, int messages) {
  Burst burst;
  for (int i = 0; i < messages; ++i) {
    burst.nodes.push_back(
        peer.messageFrom("live" + std::to_string(i),
                         {FakePeer::encNode(peer.encrypt(own, FakePeer::textMessage(textOf(i))))}));
    burst.bodies.push_back(encodeWireNode(burst.nodes.back(), i % 2 == 1));
  }
  return burst;
}

// Seconds per message for one device decrypting what another encrypted.
PerMessage signalFloor(int messages) {
  FakePeer alice("15550100001", "111111111111", 0);
  FakePeer bob("15550100002", "222222222222", 0);
  alice.startSession(bob.jid(), FakePeer::bundleFromUpload(bob.bundleNode(bob.jid())));
  std::vector<WireNode> encrypted;
  encrypted.reserve(static_cast<std::size_t>(messages));
  for (int i = 0; i < messages; ++i)
    encrypted.push_back(
        FakePeer::encNode(alice.encrypt(bob.jid(), FakePeer::textMessage(textOf(i)))));
  const auto start = Steady::now();
  const double cpuStart = threadCPU();
  for (const auto& enc : encrypted)
    bob.decrypt(enc, alice.jid());
  return {std::chrono::duration<double>(Steady::now() - start).count() / messages,
          (threadCPU() - cpuStart) / messages};
}

// Seconds per message from the first message pushed to the last receipt.
PerMessage clientRun(const Options& options, int run) {
  const auto folder =
      options.dir / ("live-bench-" + std::to_string(::getpid()) + "-" + std::to_string(run));
  std::filesystem::create_directories(folder);
  PerMessage perMessage;
  runWorld(
      [&](boost::asio::any_io_executor ex) -> awaitable<void> {
        // Protocol time at its real pace: nothing here waits on a timer.
        ClientWorld w(ex, DefaultTestDeviceID, 1);
        auto container =
            store::sqlstore::Container::New({}, "sqlite3", (folder / "whatsapp.db").string());
        w.device->Account.set_details("details");
        w.device->Account.set_accountsignature(std::string(64, 'a'));
        w.device->Account.set_accountsignaturekey(std::string(32, 'k'));
        w.device->Account.set_devicesignature(std::string(64, 'd'));
        container->PutDevice({}, *w.device);
        w.device->SetStores(std::make_shared<store::sqlstore::SQLStore>(container, *w.device->ID));
        // The service's logger drops debug lines before they are made.
        w.log->lowest = util::log::Logger::Level::Info;
        w.client->EnableDecryptedEventBuffer = true;
        w.client->SynchronousAck = true;

        int receipts = 0;
        boost::asio::steady_timer allIn(ex, Steady::time_point::max());
        w.server.onNode = [&](const WireNode& node, auto&) {
          if (node.tag == "receipt" && ++receipts == options.messages) allIn.cancel();
        };

        w.server.preKeyCount = 2;
        co_await w.client->ConnectContext(Context());
        if (!co_await w.until(
                [&] {
                  return w.events.count<types::events::Connected>() > 0 &&
                         FakePeer::uploadedBundle(w.server);
                },
                std::chrono::seconds(10)))
          throw std::runtime_error("the client did not connect");
        FakePeer peer;
        const std::string own = w.device->GetJID().String();
        peer.startSession(own, *FakePeer::uploadedBundle(w.server));
        Burst burst = burstFrom(peer, own, options.messages);
        const auto& nodes = burst.nodes;
        const auto& bodies = burst.bodies;

        const auto start = Steady::now();
        const double cpuStart = threadCPU();
        for (std::size_t i = 0; i < nodes.size(); ++i)
          w.server.push(nodes[i], bodies[i]);
        boost::system::error_code ignored;
        co_await allIn.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        perMessage = {
            std::chrono::duration<double>(Steady::now() - start).count() / options.messages,
            (threadCPU() - cpuStart) / options.messages};
        if (receipts < options.messages) throw std::runtime_error("receipts missing");
        if (w.events.count<types::events::Message>() != static_cast<std::size_t>(options.messages))
          throw std::runtime_error("messages missing");
        co_await w.shutdown();
      },
      std::chrono::seconds(120));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return perMessage;
}

// Runs fn on the fake server's thread and gives back what it returned.
template <class F>
auto onServer(boost::asio::io_context& io, F fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(io, [&task] { task(); });
  return result.get();
}

// Seconds per message from the first message pushed to the last receipt,
// through the service's bridge with its handoff store.
PerMessage serviceRun(const Options& options, int run) {
  const auto folder = options.dir / ("live-bench-service-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(run));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "whatsapp.db").string();

  boost::asio::io_context serverIO;
  auto work = boost::asio::make_work_guard(serverIO);
  FakeServer server(serverIO.get_executor());
  // The bridge's clients check the chain against the real clock.
  server.chain.intermediateNotAfter = 4'000'000'000;
  server.chain.leafNotAfter = 4'000'000'000;
  server.preKeyCount = 2;
  std::string own;
  {
    // A device linked before the service starts, as the service finds it.
    auto device = makeDevice(std::make_shared<MemoryStore>(), DefaultTestDeviceID);
    device->Account.set_details("details");
    device->Account.set_accountsignature(std::string(64, 'a'));
    device->Account.set_accountsignaturekey(std::string(32, 'k'));
    device->Account.set_devicesignature(std::string(64, 'd'));
    auto text = [](const auto& key) { return std::string(key.begin(), key.end()); };
    server.paired = FakeServer::Device{device->ID->String(), text(device->NoiseKey.Pub),
                                       text(device->IdentityKey.Pub), device->RegistrationID};
    own = device->GetJID().String();
    auto container = store::sqlstore::Container::New({}, "sqlite3", path);
    container->PutDevice({}, *device);
    container->Close();
  }

  std::mutex mu;
  std::condition_variable changed;
  int receipts = 0, kept = 0;
  bool connected = false;
  // The waiting thread is woken once, when the last one came, not for each:
  // a wake per message was the benchmark's own cost.
  server.onNode = [&](const WireNode& node, auto&) {
    if (node.tag != "receipt") return;
    std::lock_guard lock(mu);
    if (++receipts == options.messages) changed.notify_all();
  };
  std::thread serverThread([&] { serverIO.run(); });

  PerMessage perMessage;
  std::string failure;
  {
    // What the application would read from the service's socket.
    auto bridge = vozudede::Bridge::make([&](const std::string& event) {
      const bool messages = event.find(R"("type":"messages")") != std::string::npos &&
                            event.find(R"("handoff":)") != std::string::npos;
      const bool up = event.find(R"("state":"connected")") != std::string::npos;
      if (!messages && !up) return;
      std::lock_guard lock(mu);
      if (messages && ++kept == options.messages) changed.notify_all();
      if (up) connected = true;
    });
    std::string rootHex;
    for (auto byte : server.chain.root.Pub) {
      static const char digits[] = "0123456789abcdef";
      rootHex += digits[byte >> 4];
      rootHex += digits[byte & 15];
    }
    vozudede::StartOptions start;
    start.databasePath = path;
    bridge->open(start, vozudede::velmoraStoreOpener(vozudede::developmentClientSetup(
                            {{"PARLORIX_WHATSAPP_SERVER", server.url()},
                             {"PARLORIX_WHATSAPP_ROOT_KEY", rootHex}})));
    std::optional<FakePeer::Bundle> bundle;
    const auto limit = Steady::now() + std::chrono::seconds(10);
    while (Steady::now() < limit) {
      bool up = false;
      {
        std::lock_guard lock(mu);
        up = connected;
      }
      if (up) bundle = onServer(serverIO, [&] { return FakePeer::uploadedBundle(server); });
      if (bundle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!bundle) {
      failure = "the service's client did not connect";
    } else {
      FakePeer peer;
      peer.startSession(own, *bundle);
      Burst burst = burstFrom(peer, own, options.messages);
      const auto& nodes = burst.nodes;
      const auto& bodies = burst.bodies;
      const auto startTime = Steady::now();
      const double cpuStart = processCPU();
      const double serverStart = threadCPU(serverThread);
      boost::asio::post(serverIO, [&] {
        for (std::size_t i = 0; i < nodes.size(); ++i)
          server.push(nodes[i], bodies[i]);
      });
      std::unique_lock lock(mu);
      const bool all = changed.wait_for(lock, std::chrono::seconds(120), [&] {
        return receipts >= options.messages && kept >= options.messages;
      });
      perMessage = {
          std::chrono::duration<double>(Steady::now() - startTime).count() / options.messages,
          (processCPU() - cpuStart) / options.messages,
          (threadCPU(serverThread) - serverStart) / options.messages};
      if (!all)
        failure = "the service handed over " + std::to_string(kept) + " and receipted " +
                  std::to_string(receipts) + " of " + std::to_string(options.messages);
    }
    bridge->shutdown();
  }
  work.reset();
  serverIO.stop();
  serverThread.join();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!failure.empty()) throw std::runtime_error(failure);
  return perMessage;
}

// The median and the range of a list of ratios.
void summary(const char* row, const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf("%s / Signal decrypt, %s: median %.2f, %.2f to %.2f over %zu runs%s %s\n", row, what,
              median, ratios.front(), ratios.back(), n,
              std::string_view(row).starts_with("service") ? " (target at most 5)" : "",
              floorVerdict(median));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto options = parse(argc, argv);
    if (options.profileService) {
      for (int run = 0; run < options.runs; ++run) {
        const PerMessage service = serviceRun(options, run);
        std::printf("run %d: live message through the service %.3f ms (CPU %.3f ms)\n", run + 1,
                    service.elapsed * 1e3, service.cpu * 1e3);
      }
      return 0;
    }
    std::vector<double> elapsed, cpu, serviceElapsed, serviceCPU, serviceOwnCPU;
    for (int run = 0; run < options.runs; ++run) {
      // The fastest of a few: the floor is short enough for one stall of a
      // busy machine to double it.
      PerMessage floor = signalFloor(options.messages);
      for (int again = 0; again < 4; ++again) {
        const PerMessage next = signalFloor(options.messages);
        floor.elapsed = std::min(floor.elapsed, next.elapsed);
        floor.cpu = std::min(floor.cpu, next.cpu);
      }
      const PerMessage client = clientRun(options, run);
      elapsed.push_back(client.elapsed / floor.elapsed);
      cpu.push_back(client.cpu / floor.cpu);
      std::printf(
          "run %d: live message through the client %.3f ms (CPU %.3f ms), Signal decrypt alone "
          "%.3f ms (CPU %.3f ms), ratio %.2f (CPU %.2f)\n",
          run + 1, client.elapsed * 1e3, client.cpu * 1e3, floor.elapsed * 1e3, floor.cpu * 1e3,
          elapsed.back(), cpu.back());
      const PerMessage service = serviceRun(options, run);
      serviceElapsed.push_back(service.elapsed / floor.elapsed);
      serviceCPU.push_back(service.cpu / floor.cpu);
      serviceOwnCPU.push_back((service.cpu - service.serverCPU) / floor.cpu);
      std::printf(
          "run %d: live message through the service, durably handed off %.3f ms (CPU %.3f ms, "
          "%.3f ms of it the fake server's thread), ratio %.2f (CPU %.2f, %.2f without the fake "
          "server's thread)\n",
          run + 1, service.elapsed * 1e3, service.cpu * 1e3, service.serverCPU * 1e3,
          serviceElapsed.back(), serviceCPU.back(), serviceOwnCPU.back());
    }
    summary("client alone", "elapsed", elapsed);
    summary("client alone", "CPU", cpu);
    summary("service with handoff", "elapsed", serviceElapsed);
    summary("service with handoff", "CPU", serviceCPU);
    // The same CPU less what the fake server's own thread spent pushing the
    // frames and reading the receipts: not the service's work, but counted
    // above since the process's CPU holds it.
    summary("the service's threads alone", "CPU", serviceOwnCPU);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_bench: %s\n", e.what());
    return 1;
  }
}
