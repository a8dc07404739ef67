/*
 * Answers a lone help or version word with status 0, and reports any other list of words, followed
 * by the usage, with status 2.
 */
#include "ParlorixCore/ProgramOptions.hpp"

#include <ostream>

#include "ParlorixCore/Version.hpp"

namespace parlorix::ProgramOptions {

namespace {

bool isOwn(std::string_view word) {
  return word == "--help" || word == "-h" || word == "--version";
}

}  // namespace

int answer(std::string_view program, const std::vector<std::string>& words,
           const std::string& usage, std::ostream& out, std::ostream& errors) {
  const std::string& word = words.front();
  if (words.size() == 1 && (word == "--help" || word == "-h")) {
    out << usage << std::flush;
    return 0;
  }
  if (words.size() == 1 && word == "--version") {
    out << program << ' ' << ParlorixVersion::string << '\n' << std::flush;
    return 0;
  }
  // The first word that is not one of ours is the one named.
  std::string_view wrong = word;
  // For `--help send` this names `send`, as an unknown command. For `--help --version` no word
  // stops the loop, so `wrong` stays at the first, `--help`.
  for (const std::string& each : words) {
    if (!isOwn(each)) {
      wrong = each;
      break;
    }
  }
  errors << program << ": " << (wrong.starts_with("-") ? "unknown option '" : "unknown command '")
         << wrong << "'\n\n"
         << usage << std::flush;
  return 2;
}

}  // namespace parlorix::ProgramOptions
