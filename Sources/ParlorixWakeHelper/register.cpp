// parlorix-wake-register: registers the wake helper with systemd, as root.
// Installed root-owned by an administrator (scripts/install) beside the
// helper it registers, with the polkit action that names it, so that what
// runs as root is never a file of the person's.
//   register     check the installed helper, write its units, enable the
//                socket unit
//   unregister   disable and remove the units register wrote
#include <iostream>
#include <string_view>
#include <vector>

#include "ParlorixWakeHelper/WakeRegistration.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return parlorix::WakeRegistration::run(
      arguments, parlorix::WakeRegistration::Target::fromEnvironment(), std::cerr);
}
