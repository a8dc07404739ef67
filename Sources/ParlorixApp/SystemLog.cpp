#include "ParlorixApp/SystemLog.hpp"

#include <string>

#include "ParlorixEngine/Log.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix::SystemLog {

namespace {

void log(LogSink::Level level, std::string_view category, std::string_view message) {
  LogSink::write(level, category, message);
  try {
    if (category == "engine") Log::write([&] { return std::string(message); });
  } catch (...) {
    // Out of memory while logging: the line is lost, nothing else.
  }
}

}  // namespace

void error(std::string_view category, std::string_view message) {
  log(LogSink::Level::error, category, message);
}

void info(std::string_view category, std::string_view message) {
  log(LogSink::Level::info, category, message);
}

}  // namespace parlorix::SystemLog
