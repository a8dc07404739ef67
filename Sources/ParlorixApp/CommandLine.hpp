// The application's own words: --help and --version. It takes no others;
// everything it does is chosen in its windows and settings.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace parlorix::CommandLine {

// The usage, ending with a line end.
std::string usage();

// The exit status when the words end the process before it starts, as
// ProgramOptions::answer() gives it; nothing when there are no words and the
// application is to start.
std::optional<int> handle(int argc, char** argv, std::ostream& out, std::ostream& errors);

}  // namespace parlorix::CommandLine
