#include "ParlorixApp/CommandLine.hpp"

#include <ostream>
#include <string_view>

namespace parlorix::CommandLine {

std::string version() {
  return "Parlorix " PARLORIX_VERSION;
}

std::string usage() {
  return "Usage: Parlorix [--help | --version]\n"
         "\n"
         "Parlorix lets AI apps work with your WhatsApp under the rules you set. It runs\n"
         "in the background with an icon in the tray; its windows link your phone, ask\n"
         "you about what agents want to do, and hold the settings. Without a display it\n"
         "runs headless and declines what would need your approval.\n"
         "\n"
         "AI apps reach it through the helper parlorix; register it with an app with\n"
         "`parlorix mcp install <app>`. Stop Parlorix from its tray menu, or with\n"
         "Ctrl-C or SIGTERM.\n"
         "\n"
         "Its log goes to the journal (`journalctl -t com.parlorix.app`), or without\n"
         "one to ~/.local/state/Parlorix/Parlorix.log ($XDG_STATE_HOME/Parlorix when\n"
         "that is set).\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n";
}

std::optional<int> handle(int argc, char** argv, std::ostream& out, std::ostream& errors) {
  if (argc <= 1) return std::nullopt;
  const std::string_view word = argv[1];
  if (argc == 2 && (word == "--help" || word == "-h")) {
    out << usage() << std::flush;
    return 0;
  }
  if (argc == 2 && word == "--version") {
    out << version() << '\n' << std::flush;
    return 0;
  }
  std::string_view wrong = word;
  for (int i = 1; i < argc; ++i) {
    const std::string_view each = argv[i];
    if (each != "--help" && each != "-h" && each != "--version") {
      wrong = each;
      break;
    }
  }
  errors << "Parlorix: " << (wrong.starts_with("-") ? "unknown option '" : "unexpected argument '")
         << wrong << "'\n\n"
         << usage() << std::flush;
  return 2;
}

}  // namespace parlorix::CommandLine
