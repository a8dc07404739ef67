// The options every program of the product answers the same way: --help
// (or -h) and --version alone.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace parlorix::ProgramOptions {

// The words after the program's name, when they are not a command of the
// program's own: --help or -h prints the usage on `out`, --version the
// program's name and the product's version, and both give 0; anything else
// writes what is wrong and the usage on `errors` and gives 2. There is at
// least one word.
int answer(std::string_view program, const std::vector<std::string>& words,
           const std::string& usage, std::ostream& out, std::ostream& errors);

}  // namespace parlorix::ProgramOptions
