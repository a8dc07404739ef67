// The helper's words other than "mcp": --help and --version, and what a
// person sees who starts it on a terminal. AI apps start it with no words
// and pipes, and it relays; nothing here changes that.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace parlorix::HelperCommand {

// "parlorix " and the version.
std::string version();
// The helper's usage, ending with a line end.
std::string usage();
// What a person sees who starts the helper on a terminal with no words.
std::string terminalNotice();

// Runs the words (there is at least one, and the first is not "mcp") as
// ProgramOptions::answer() does.
int run(const std::vector<std::string>& words, std::ostream& out, std::ostream& errors);

}  // namespace parlorix::HelperCommand
