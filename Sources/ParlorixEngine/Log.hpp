// The engine's debug log: lines on standard error behind "[parlorix] ", only
// when the process was started with PARLORIX_DEBUG in its environment.
#pragma once

#include <functional>
#include <string>

namespace parlorix {

class Log {
 public:
  Log() = delete;

  // True when PARLORIX_DEBUG is present in the environment, whatever its value
  // (the empty text included). Decided once, on first use, for the life of the
  // process.
  static bool enabled();

  // Writes "[parlorix] ", the message and a line feed to standard error in one
  // write. The message is computed only when the log is enabled. Any thread.
  static void write(const std::function<std::string()>& message);
};

}  // namespace parlorix
