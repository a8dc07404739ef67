/*
 * Answers the words given on the command line, so that asking for help or the version ends the
 * process without starting the application. The words after the program's name go to the shared
 * option handling together with the usage text, and its exit status is passed on to the caller.
 * Without words there is no status, which tells the caller to start.
 */
#include "ParlorixApp/CommandLine.hpp"

#include <vector>

#include "ParlorixCore/ProgramOptions.hpp"

namespace parlorix::CommandLine {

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
  // Also covers an argc of 0, where argv + 1 would lie past the end of the range copied below. For
  // `Parlorix --help` argc is 2 and the list holds just "--help".
  if (argc <= 1) return std::nullopt;
  return ProgramOptions::answer("Parlorix", std::vector<std::string>(argv + 1, argv + argc),
                                usage(), out, errors);
}

}  // namespace parlorix::CommandLine
