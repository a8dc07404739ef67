// The client's parts built alone, without a client or a server.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "velmora/client/DeviceCache.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/types/JID.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using types::JID;

JID user(const std::string& number) {
  return types::NewJID(number, types::DefaultUserServer);
}

// Lets every task that is ready run once.
asio::awaitable<void> yieldOnce() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(DeviceCache, ALookupAndItsFillAreOneStepForOtherTasks) {
  asio::io_context io;
  DeviceCache cache(io.get_executor());
  std::vector<std::string> trace;
  std::optional<deviceCache> seen;
  auto filler = [&]() -> asio::awaitable<void> {
    auto first = co_await cache.lock();
    // A Held that moved lets go of the lock once, when its last owner ends.
    auto held = std::move(first);
    trace.push_back("filler holds");
    CO_REQUIRE(held.find(user("1555")) == nullptr);
    for (int i = 0; i < 3; ++i) co_await yieldOnce();
    held.put(user("1555"), deviceCache{{user("1555")}, "2:abc"});
    trace.push_back("filler done");
  };
  auto reader = [&]() -> asio::awaitable<void> {
    auto held = co_await cache.lock();
    trace.push_back("reader holds");
    if (const deviceCache* found = held.find(user("1555"))) seen = *found;
    held.erase(user("1555"));
  };
  asio::co_spawn(io, filler(), asio::detached);
  asio::co_spawn(io, reader(), asio::detached);
  io.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"filler holds", "filler done", "reader holds"}));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->dhash, "2:abc");

  // The lock is free again and the reader's erase took the entry away.
  bool relocked = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto held = co_await cache.lock();
        relocked = true;
        EXPECT_EQ(held.size(), 0u);
      },
      asio::detached);
  io.restart();
  io.run();
  EXPECT_TRUE(relocked);
}

}  // namespace
}  // namespace velmora
