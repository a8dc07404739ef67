// parlorix-wake-register: registers the wake helper with systemd, as root.
// Installed root-owned beside the helper's place, with the polkit action
// that names it, so that what runs as root is never a file of the person's.
//   register APPLICATION-FOLDER   verify the folder's helper, install it
//                                 and its units, enable the socket unit
//   unregister                    disable and remove what register installed
#include <iostream>
#include <string_view>
#include <vector>

#include "ParlorixWakeHelper/WakeRegistration.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return parlorix::WakeRegistration::run(arguments,
                                         parlorix::WakeRegistration::Target::fromEnvironment(),
                                         std::cerr);
}
