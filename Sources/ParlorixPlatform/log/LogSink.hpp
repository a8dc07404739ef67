// Where the application's log lines go: to the journal through syslog(3)
// under the identifier "com.parlorix.app" where the system has one (a
// journal or syslog socket), otherwise, once the composition root has named
// a folder, to "Parlorix.log" there, rotated at 1 MiB with three older files
// kept. Each line is led by its category in brackets; the file's lines also
// by the time (UTC) and the level. Without a journal, before a folder is
// named and when the file cannot be written, lines go to standard error.
//
// Any thread. Never throws. Lines carry what went wrong, never a secret: a
// key, token, session handle or a person's message text is never passed in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace parlorix::LogSink {

inline constexpr const char* identifier = "com.parlorix.app";

enum class Level { error, warning, info };

void write(Level level, std::string_view category, std::string_view message);

// True when the system has a journal or syslog socket under the root that
// something listens on: run/systemd/journal/socket or dev/log.
bool journalPresent(const std::filesystem::path& root = "/");

// From now on lines go to the file in this folder instead of syslog(3); the
// file is made at once. Call it once, early, from the composition root, when
// there is no journal.
void useFolder(const std::filesystem::path& folder);

// The log file in use, or nothing when lines go to the journal.
std::optional<std::filesystem::path> file();

}  // namespace parlorix::LogSink
