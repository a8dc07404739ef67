// Names one process for later checks: its user id, its process id and its
// start time, so that a process id the system has since given to another
// process is not mistaken for the one that connected. It travels as 32
// opaque bytes, the size of the token the policy expects of a peer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ParlorixPlatform/codeidentity/Digest.hpp"

namespace parlorix::platform {

struct ProcessToken {
  static constexpr std::size_t size = 32;

  std::uint32_t uid = 0;
  std::int32_t pid = 0;
  // Clock ticks after boot at which the process started (/proc/<pid>/stat).
  std::uint64_t startTime = 0;

  // The token of a live process; nothing when the process is gone or cannot
  // be read.
  static std::optional<ProcessToken> capture(std::int32_t pid, std::uint32_t uid);
  // The start time of a live process, or nothing.
  static std::optional<std::uint64_t> startTimeOf(std::int32_t pid);
  // True while the process named by the token still runs as that process.
  bool isCurrent() const;

  Bytes encoded() const;
  // Nothing unless the bytes are a token of this form.
  static std::optional<ProcessToken> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const ProcessToken&, const ProcessToken&) = default;
};

}  // namespace parlorix::platform
