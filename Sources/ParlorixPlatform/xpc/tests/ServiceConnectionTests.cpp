#include "ParlorixPlatform/xpc/ServiceConnection.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace parlorix::platform::xpc {
namespace {

namespace asio = boost::asio;

// Runs one request of a service that only records how it was started and
// exits, and returns what it recorded.
std::string startedService(const std::string& command) {
  const auto record =
      std::filesystem::temp_directory_path() / ("xpc-started-" + std::to_string(::getpid()));
  std::filesystem::remove(record);
  asio::io_context io;
  auto connection = ServiceConnection::make(
      io.get_executor(),
      ServiceLaunch{"/bin/sh", {"-c", "exec " + command + " > '" + record.string() + "'"}});
  connection->resume();
  ServiceMessage message;
  message.kind = ServiceMessage::Kind::start;
  auto reply = asio::co_spawn(io, connection->request(std::move(message)), asio::use_future);
  while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    io.run_one();
  EXPECT_THROW(reply.get(), ConnectionError);
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(record);
  return text.str();
}

TEST(ServiceConnection, TheServiceStartsWithNoSignalBlockedOrIgnored) {
  // As on a pool thread: everything blocked, and this process ignores SIGTERM.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  const std::string status = startedService("grep -E '^Sig(Blk|Ign)' /proc/self/status");
  ::sigaction(SIGTERM, &previous, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Signals 1 to 31; the C library keeps two real-time ones to itself.
  std::istringstream lines(status);
  std::string blockedName, blocked, ignoredName, ignored;
  lines >> blockedName >> blocked >> ignoredName >> ignored;
  ASSERT_EQ(blockedName + ignoredName, "SigBlk:SigIgn:") << status;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffu, 0u) << status;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffu, 0u) << status;
}

TEST(ServiceConnection, TheServiceHoldsOnlyItsConnectionAndStandardStreams) {
  // A descriptor of this process without close-on-exec stays out as well.
  int stray = ::dup(0);
  ASSERT_GE(stray, 0);
  const std::string descriptors = startedService("ls /proc/self/fd");
  ::close(stray);
  // ls lists its own reading of the folder too, under the next free number.
  EXPECT_EQ(descriptors, "0\n1\n2\n3\n4\n");
}

}  // namespace
}  // namespace parlorix::platform::xpc
