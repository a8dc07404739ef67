#include "ParlorixPlatform/log/LogSink.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "ParlorixPlatform/log/RotatingLogFile.hpp"

namespace parlorix::LogSink {

namespace {

constexpr std::size_t fileLimit = 1 << 20;
constexpr std::size_t keptFiles = 3;

// Set once and never replaced, so that a writer on another thread never
// sees it go away.
std::atomic<RotatingLogFile*> logFile{nullptr};

const char* levelName(Level level) {
  switch (level) {
    case Level::error:
      return "error";
    case Level::warning:
      return "warning";
    case Level::info:
      return "info";
  }
  return "info";
}

int priorityOf(Level level) {
  switch (level) {
    case Level::error:
      return LOG_ERR;
    case Level::warning:
      return LOG_WARNING;
    case Level::info:
      return LOG_INFO;
  }
  return LOG_INFO;
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[40];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

void toStandardError(const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

bool isSocket(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A socket file counts only while something listens on it: one left behind
// by a logger that no longer runs (a container's /dev/log, say) takes
// syslog(3)'s lines and drops them, and the person finds no log anywhere.
bool listens(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (path.native().size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    if (connected) return true;
    // A socket of the other type answers the other attempt.
    if (error != EPROTOTYPE) return false;
  }
  return false;
}

bool journalAt(const std::filesystem::path& path) {
  return isSocket(path) && listens(path);
}

}  // namespace

bool journalPresent(const std::filesystem::path& root) {
  return journalAt(root / "run/systemd/journal/socket") || journalAt(root / "dev/log");
}

void useFolder(const std::filesystem::path& folder) {
  try {
    static std::once_flag once;
    std::call_once(once, [&] {
      // Kept for the life of the process: a line may be written while it
      // ends.
      static RotatingLogFile file(folder, "Parlorix.log", fileLimit, keptFiles);
      // Made now, not at the first line: the person who looks for the log
      // where it is said to be finds it even before anything went wrong.
      file.create();
      logFile.store(&file, std::memory_order_release);
    });
  } catch (...) {
    // Out of memory: lines keep going where they went.
  }
}

std::optional<std::filesystem::path> file() {
  if (RotatingLogFile* current = logFile.load(std::memory_order_acquire)) return current->path();
  return std::nullopt;
}

void write(Level level, std::string_view category, std::string_view message) {
  try {
    std::string line = "[";
    line += category;
    line += "] ";
    line += message;
    if (RotatingLogFile* current = logFile.load(std::memory_order_acquire)) {
      std::string stamped = timestamp() + " " + levelName(level) + " " + line;
      if (!current->append(stamped)) toStandardError(stamped);
      return;
    }
    static const bool journal = journalPresent();
    if (!journal) {
      toStandardError(line);
      return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(identifier, LOG_PID, LOG_USER); });
    // Through "%s": the message may hold a percent sign.
    ::syslog(priorityOf(level), "%s", line.c_str());
  } catch (...) {
    // Out of memory while logging: the line is lost, nothing else.
  }
}

}  // namespace parlorix::LogSink
