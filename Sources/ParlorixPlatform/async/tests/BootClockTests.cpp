#include "ParlorixPlatform/async/BootClock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace parlorix {
namespace {

using namespace std::chrono_literals;

TEST(BootTimer, FiresOnTimeAndNeverSleepsLongerThanASecondAtOnce) {
  // The reactor's own sleep does not advance while the machine is
  // suspended, so a long wait must be cut into steps that each read the
  // boot clock again; otherwise a deadline that passed in a suspend fires
  // only as late as the whole wait.
  EXPECT_EQ(BootWaitTraits::to_wait_duration(BootClock::duration(1h)), 1s);
  EXPECT_EQ(BootWaitTraits::to_wait_duration(BootClock::now() + 30s), 1s);
  EXPECT_LE(BootWaitTraits::to_wait_duration(BootClock::now() + 20ms), 20ms);

  boost::asio::io_context io;
  BootTimer timer(io);
  const auto start = BootClock::now();
  timer.expires_after(30ms);
  bool fired = false;
  timer.async_wait([&](boost::system::error_code error) { fired = !error; });
  io.run_for(2s);
  EXPECT_TRUE(fired);
  EXPECT_GE(BootClock::now() - start, 30ms);
}

}  // namespace
}  // namespace parlorix
