// What the engine wrote to the application's system log during a test: the
// log goes to a file of the test run's own state folder (the test program's
// main gives it one), and this reads what was appended since it was made.
// The first test of a program to make one names the folder; later ones read
// the same file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix::testing {

class SystemLogLines {
 public:
  SystemLogLines() {
    const char* state = std::getenv("XDG_STATE_HOME");
    LogSink::useFolder(std::filesystem::path(state ? state : "/tmp") / "Parlorix");
    file_ = LogSink::file().value_or(std::filesystem::path());
    std::error_code ignored;
    from_ =
        std::filesystem::exists(file_, ignored) ? std::filesystem::file_size(file_, ignored) : 0;
  }

  // The lines written since, each without its time stamp: "info [engine] …".
  std::string since() const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from_));
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      const auto space = line.find(' ');
      out += (space == std::string::npos ? line : line.substr(space + 1)) + "\n";
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

 private:
  std::filesystem::path file_;
  std::uintmax_t from_ = 0;
};

}  // namespace parlorix::testing
