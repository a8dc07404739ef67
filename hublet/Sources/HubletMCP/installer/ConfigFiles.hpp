// File reading and writing shared by the JSON and TOML sides of the
// installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hublet::installer {

// The whole file, or nothing when no file is there. Throws MCPConfigError
// naming the file when one exists but cannot be read or is larger than any
// settings file (64 MiB), so that an unreadable configuration is never
// taken for an empty one and overwritten.
std::optional<std::string> readConfigFile(const std::filesystem::path& location);

// Replaces the file (through a symbolic link, its target) with the text:
// a temporary file in the same folder with the old file's permissions,
// flushed to disk and renamed over it, so that the old file stays whole until
// the new one is. Throws MCPConfigError for a read-only file (no write bit,
// or not writable by this process) and for a folder where no new file can be
// made, each named as what refuses; std::system_error when the text could not
// be written otherwise. The file is then as it was.
void writeConfigFile(const std::string& text, const std::filesystem::path& location);

// True when the bytes are well-formed UTF-8.
bool isUTF8(const std::string& bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string validUTF8(const std::string& bytes);

}  // namespace hublet::installer
