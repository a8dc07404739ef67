// File reading and writing shared by the JSON and TOML sides of the
// installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hublet::installer {

// The whole file, or nothing when no file is there. Throws MCPConfigError
// naming the file when one exists but cannot be read, so that an unreadable
// configuration is never taken for an empty one and overwritten.
std::optional<std::string> readConfigFile(const std::filesystem::path& location);

// Copies the file to the backup path unless something is there already;
// failures are ignored. Then replaces the file with the text through a
// temporary file in its folder, with the old file's permissions; falls back
// to writing in place when the folder does not take the temporary file.
// Throws std::system_error when the text could not be written.
void writeConfigFile(const std::string& text, const std::filesystem::path& location,
                     const std::filesystem::path& backup);

// True when the bytes are well-formed UTF-8.
bool isUTF8(const std::string& bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string validUTF8(const std::string& bytes);

}  // namespace hublet::installer
