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
// frames it pushes are encoded before the clock starts, since encoding them
// is the server's work, not the client's. The client's logger drops debug
// lines, as the service's does.
//
// The floor, in the same run: two in-memory Signal devices, one decrypting
// what the other encrypted, the same number of messages of the same text,
// the first a prekey message as for the client.
//
// Both are measured in elapsed time and in the thread's CPU time; the CPU
// ratio moves less on a busy machine, the elapsed one includes the disk.
//
//   live_bench [--messages N] [--runs R] [--dir FOLDER]
//
// FOLDER holds the session database (default: the working folder, so that
// it is on the disk the build is on rather than a memory file system).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/store/sqlstore/Container.hpp"
#include "velmora/store/sqlstore/SQLStore.hpp"
#include "velmora/testsupport/FakePeer.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace {

using namespace velmora;
using namespace velmora::testsupport;
using boost::asio::awaitable;
using Steady = std::chrono::steady_clock;

struct Options {
  int messages = 300;
  int runs = 3;
  std::filesystem::path dir = std::filesystem::current_path();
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

struct PerMessage {
  double elapsed = 0;
  double cpu = 0;
};

std::string textOf(int i) { return "See you at the station at " + std::to_string(i) + " o'clock"; }

// Seconds per message for one device decrypting what another encrypted.
PerMessage signalFloor(int messages) {
  FakePeer alice("15550100001", "111111111111", 0);
  FakePeer bob("15550100002", "222222222222", 0);
  alice.startSession(bob.jid(), FakePeer::bundleFromUpload(bob.bundleNode(bob.jid())));
  std::vector<WireNode> encrypted;
  encrypted.reserve(static_cast<std::size_t>(messages));
  for (int i = 0; i < messages; ++i)
    encrypted.push_back(FakePeer::encNode(alice.encrypt(bob.jid(), FakePeer::textMessage(textOf(i)))));
  const auto start = Steady::now();
  const double cpuStart = threadCPU();
  for (const auto& enc : encrypted) bob.decrypt(enc, alice.jid());
  return {std::chrono::duration<double>(Steady::now() - start).count() / messages,
          (threadCPU() - cpuStart) / messages};
}

// Seconds per message from the first message pushed to the last receipt.
PerMessage clientRun(const Options& options, int run) {
  const auto folder = options.dir / ("live-bench-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(run));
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
        std::vector<WireNode> nodes;
        std::vector<std::string> bodies;
        for (int i = 0; i < options.messages; ++i) {
          nodes.push_back(peer.messageFrom(
              "live" + std::to_string(i),
              {FakePeer::encNode(peer.encrypt(own, FakePeer::textMessage(textOf(i))))}));
          bodies.push_back(encodeWireNode(nodes.back()));
        }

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

// The median and the range of a list of ratios.
void summary(const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf(
      "live message / Signal decrypt, %s: median %.2f, %.2f to %.2f over %zu runs "
      "(target at most 5)\n",
      what, median, ratios.front(), ratios.back(), n);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const auto options = parse(argc, argv);
    std::vector<double> elapsed, cpu;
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
    }
    summary("elapsed", elapsed);
    summary("CPU", cpu);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live_bench: %s\n", e.what());
    return 1;
  }
}
