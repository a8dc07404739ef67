// The helper side of the swap: the "apply-update" command that a helper
// executable runs with its whole command line. It waits for the old
// application to end, replaces the installed folder with the staged one and
// starts the application again.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace renovo::UpdateSwap {

inline constexpr double exitTimeout = 600;

struct Arguments {
  pid_t pid = 0;
  std::filesystem::path staged;
  std::filesystem::path installed;

  // Reads "--pid", "--staged" and "--installed" from overlapping pairs of
  // words; nothing unless all three are there and the pid is a 32-bit
  // decimal.
  static std::optional<Arguments> parse(const std::vector<std::string>& words);
  friend bool operator==(const Arguments&, const Arguments&) = default;
};

// The exit status and what was written to standard error, for run().
struct Outcome {
  int status = 0;
  std::string message;
  bool relaunched = false;
};

// Does the whole command without ending the process.
Outcome perform(const std::vector<std::string>& words, double timeout = exitTimeout);
// Does the whole command and exits with its status.
[[noreturn]] void run(const std::vector<std::string>& words);

bool waitForExit(pid_t pid, double timeout);
// Moves the staged folder over the installed one; throws
// std::filesystem::filesystem_error.
void replace(const std::filesystem::path& installed, const std::filesystem::path& staged);

}  // namespace renovo::UpdateSwap
