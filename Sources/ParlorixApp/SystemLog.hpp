// The application's system log: syslog(3) under the identifier
// "com.parlorix.app", each line led by its category in brackets, so that the
// journal files every line under the application and a reader can filter by
// category. Lines of the "engine" category also reach the engine's debug log
// (standard error when PARLORIX_DEBUG is set).
//
// Any thread. Never throws.
#pragma once

#include <string_view>

namespace parlorix::SystemLog {

inline constexpr const char* identifier = "com.parlorix.app";

void error(std::string_view category, std::string_view message);
void info(std::string_view category, std::string_view message);

}  // namespace parlorix::SystemLog
