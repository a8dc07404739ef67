// The application's system log: the journal (syslog(3) under the identifier
// "com.parlorix.app") where there is one, otherwise the rotated files in the
// user's state folder (LogSink), each line led by its category in brackets,
// so that a reader can filter by category. Lines of the "engine" category
// also reach the engine's debug log (standard error when PARLORIX_DEBUG is
// set).
//
// Any thread. Never throws.
#pragma once

#include <string_view>

namespace parlorix::SystemLog {

void error(std::string_view category, std::string_view message);
void info(std::string_view category, std::string_view message);

}  // namespace parlorix::SystemLog
