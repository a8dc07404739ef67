// parlorix-wake-helper: started by its systemd socket unit as root; keeps the
// application's power-on wakes and exits once idle.
//   --socket PATH    listen here when not started through the socket unit
//   --registry PATH  the registry of scheduled wakes
//   --alarm PATH     the RTC wake alarm
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "ParlorixPlatform/power/PowerWakeRegistry.hpp"
#include "ParlorixWakeHelper/SystemPowerEvents.hpp"
#include "ParlorixWakeHelper/WakeDaemon.hpp"
#include "ParlorixWakeHelper/WakeService.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;

// The socket systemd passed in (the first one after standard error), when it
// started this process through the socket unit.
bool activated() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  return pid && fds && std::string_view(pid) == std::to_string(::getpid()) && std::atoi(fds) >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath(parlorix::WakeHelper::defaultSocketPath);
  std::filesystem::path registry = parlorix::platform::PowerWakeRegistry::defaultRegistry;
  std::filesystem::path alarm = parlorix::platform::PowerWakeRegistry::defaultAlarm;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "parlorix-wake-helper: " << option << " needs a value\n";
      return 2;
    }
    if (option == "--socket") {
      socketPath = argv[++i];
    } else if (option == "--registry") {
      registry = argv[++i];
    } else if (option == "--alarm") {
      alarm = argv[++i];
    } else {
      std::cerr << "parlorix-wake-helper: unknown option " << option << "\n";
      return 2;
    }
  }

  try {
    asio::io_context context;
    auto wakes = std::make_shared<parlorix::platform::PowerWakeRegistry>(registry, alarm);
    auto service = std::make_shared<parlorix::WakeService>(
        parlorix::WakePeer::appRequirement(), [wakes](std::uint32_t uid) {
          return std::make_shared<parlorix::SystemPowerEvents>(wakes, uid);
        });
    parlorix::WakeDaemon daemon(context, service);

    Protocol::acceptor acceptor(context);
    const bool ownSocket = !activated();
    if (!ownSocket) {
      acceptor.assign(Protocol(), 3);
    } else {
      std::error_code ignored;
      if (std::filesystem::is_socket(socketPath, ignored)) std::filesystem::remove(socketPath);
      acceptor.open();
      acceptor.bind(Protocol::endpoint(socketPath));
      // Anyone may connect; the peer check decides who is answered.
      ::chmod(socketPath.c_str(), 0666);
      acceptor.listen();
    }
    daemon.listen(std::move(acceptor));
    daemon.watchIdle();
    context.run();
    // A socket the unit made stays for the next start; one bound here goes.
    if (ownSocket) ::unlink(socketPath.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "parlorix-wake-helper: " << e.what() << "\n";
    return 1;
  }
}
