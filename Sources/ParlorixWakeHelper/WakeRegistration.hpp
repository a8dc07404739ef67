// The root side of the wake helper's registration with systemd, run as root
// by parlorix-wake-register (through pkexec). What runs as root is only the
// helper an administrator installed (scripts/install, with sudo) beside this
// tool in its root-owned folder: registration never reads, copies or runs a
// file of the person's, whose processes can seal anything with the person's
// own key. It checks that installed copy (a root-owned regular file no one
// else may change, under a seal of a key the build trusts), then writes the
// units from the templates below, which hold nothing but its path.
// Single-threaded; every call blocks until systemctl has answered.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixPlatform/codeidentity/PublicKey.hpp"

namespace parlorix::WakeRegistration {

// Where registration installs, and what it runs. A product always uses
// system(); only a development build lets its tests point the tool at a
// scratch folder and a stand-in for systemctl.
struct Target {
  // The folder of the administrator's installed helper and its seal.
  std::filesystem::path helperFolder;
  std::filesystem::path unitFolder;
  std::filesystem::path systemctl;
  std::vector<platform::PublicKey> anchors;

  // The system's places under `root` ("/" for the system itself), trusting
  // the build's keys.
  static Target system(const std::filesystem::path& root = "/");
  // system(), or in a development build the scratch places named by
  // PARLORIX_WAKE_TARGET and PARLORIX_WAKE_SYSTEMCTL when they are set.
  static Target fromEnvironment();

  std::filesystem::path installedHelper() const;
};

// Why registration refused or failed, in words for the person; the text
// never carries the content of a file.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The units as registration writes them. Each begins with `marker`, by
// which removal knows a unit as its own.
inline constexpr std::string_view marker =
    "# Installed by Parlorix's wake registration, which alone replaces or removes this file.";
std::string socketUnit();
std::string serviceUnit(const std::filesystem::path& installedHelper);

// Checks the installed helper and writes its units, then enables the socket
// unit. A refusal or failure leaves nothing of this call behind. Throws
// Refused.
void install(const Target& target);
// Disables the units and removes only what install() puts in place (the
// units that carry the marker) and staging folders an earlier version of
// this tool left; the installed helper is the administrator's to remove.
// Throws Refused when systemctl fails to reload.
void remove(const Target& target);

// The tool's command line (the arguments after the program's name):
// "register" or "unregister", nothing else; no word of the person's side is
// taken. The exit status: 0 done, 1 refused or failed (the reason on
// `err`), 2 a command line of another form.
int run(std::span<const std::string_view> arguments, const Target& target, std::ostream& err);

}  // namespace parlorix::WakeRegistration
