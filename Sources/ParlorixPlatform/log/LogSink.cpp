#include "ParlorixPlatform/log/LogSink.hpp"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

}  // namespace

bool journalPresent(const std::filesystem::path& root) {
  return isSocket(root / "run/systemd/journal/socket") || isSocket(root / "dev/log");
}

void useFolder(const std::filesystem::path& folder) {
  try {
    static std::once_flag once;
    std::call_once(once, [&] {
      // Kept for the life of the process: a line may be written while it
      // ends.
      static RotatingLogFile file(folder, "Parlorix.log", fileLimit, keptFiles);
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
