// The client's readers of nodes the server sends: message and receipt
// attributes, notifications as the client routes them, group answers and
// changes, and the device lists of user sync answers. The first byte picks
// the reader; the rest is a node in the frame encoding (without the flag
// byte). A reader may refuse a node with an error, never crash on it or
// hang: the client has no connection here, so whatever would answer or
// query goes nowhere.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <span>

#include "fuzz/Expect.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/GroupDirectory.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/Notifications.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/testsupport/TestWorld.hpp"

namespace {

namespace asio = boost::asio;
using velmora::binary::Node;

struct World {
  asio::io_context io;
  std::shared_ptr<velmora::Client> client;
  World() {
    auto memory = std::make_shared<velmora::testsupport::MemoryStore>();
    auto device =
        velmora::testsupport::makeDevice(memory, velmora::testsupport::DefaultTestDeviceID);
    client = velmora::Client::NewClient(io.get_executor(), device, velmora::util::log::Noop());
    client->EnableAutoReconnect = false;
  }
  // Runs the node through an asynchronous reader to its end.
  void run(std::function<asio::awaitable<void>()> task) {
    bool done = false;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr) { done = true; });
    io.restart();
    while (!done && io.run_one() > 0) {
    }
    FUZZ_EXPECT(done);
    // What the reader spawned runs out too, within this input.
    io.restart();
    io.poll();
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Node node;
  try {
    node = velmora::binary::Unmarshal(std::span(data + 1, size - 1));
  } catch (const std::exception&) {
    return 0;
  }
  auto& w = world();
  auto client = w.client;
  const velmora::types::JID user =
      velmora::types::NewJID("15550002222", velmora::types::DefaultUserServer);
  try {
    switch (data[0] % 8) {
      case 0:
        client->receiver().parseMessageInfo(node);
        break;
      case 1:
        client->receiver().parseReceipt(node);
        break;
      case 2:
        client->groups().parseGroupNode(node);
        break;
      case 3:
        client->groups().parseGroupChange(node);
        break;
      case 4:
        velmora::parseDeviceList(user, node);
        velmora::parseFBDeviceList(user, node);
        break;
      case 5:
        client->notifications().parseNewsletterMessages(node);
        break;
      case 6:
        w.run([client, node]() -> asio::awaitable<void> {
          co_await client->notifications().handleNotification(velmora::Context(), node);
        });
        break;
      case 7:
        w.run([client, node]() -> asio::awaitable<void> {
          co_await client->groups().parseGroupNotification(node);
        });
        break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
