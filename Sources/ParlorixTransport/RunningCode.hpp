// What the system knows of a running process's code: whether it is valid
// and the hash that names its build. Here the running code is the
// executable image the process was started from; its code-directory hash is
// the first 20 bytes of that image's SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace parlorix::RunningCode {

// The "valid" bit of the status flags.
inline constexpr std::uint32_t valid = 1;

// True when running code can be read on this system (/proc is there).
bool available();

// The status flags of the process the token names (valid while the process
// is that process and its image can be read), or nothing: for a token that
// is not 32 bytes or names another process id, or a process that is gone.
std::optional<std::uint32_t> status(std::int32_t pid, std::span<const std::uint8_t> auditToken);

// The code-directory hash, 40 lower-case hexadecimal digits, or nothing as
// for status().
std::optional<std::string> cdhash(std::int32_t pid, std::span<const std::uint8_t> auditToken);

}  // namespace parlorix::RunningCode
