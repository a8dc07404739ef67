#include "ParlorixApp/SystemLog.hpp"

#include <syslog.h>

#include <mutex>
#include <string>

#include "ParlorixEngine/Log.hpp"

namespace parlorix::SystemLog {

namespace {

void write(int priority, std::string_view category, std::string_view message) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog(identifier, LOG_PID, LOG_USER); });
  try {
    std::string line = "[";
    line += category;
    line += "] ";
    line += message;
    // Through "%s": the message may hold a percent sign.
    ::syslog(priority, "%s", line.c_str());
    if (category == "engine") Log::write([&] { return std::string(message); });
  } catch (...) {
    // Out of memory while logging: the line is lost, nothing else.
  }
}

}  // namespace

void error(std::string_view category, std::string_view message) {
  write(LOG_ERR, category, message);
}

void info(std::string_view category, std::string_view message) {
  write(LOG_INFO, category, message);
}

}  // namespace parlorix::SystemLog
