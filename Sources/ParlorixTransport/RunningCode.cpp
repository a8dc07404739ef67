/*
 * Both public queries go through guest(), which answers only when the token has the right size,
 * decodes, and carries the very pid the caller gave.
 */
#include "ParlorixTransport/RunningCode.hpp"

#include <unistd.h>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"

namespace parlorix::RunningCode {
namespace {

std::optional<platform::GuestCode> guest(std::int32_t pid, std::span<const std::uint8_t> token) {
  if (!available() || token.size() != platform::ProcessToken::size) return std::nullopt;
  auto decoded = platform::ProcessToken::decode(token);
  // A token for process 41 passed with pid 42 stops here, before any image is looked up.
  if (!decoded || decoded->pid != pid) return std::nullopt;
  try {
    return platform::GuestCode::of(*decoded);
  } catch (const platform::CodeIdentityError&) {
    return std::nullopt;
  }
}

}  // namespace

bool available() {
  // Looked up once; a static's initialisation is safe from any thread.
  static const bool found = ::access("/proc/self/exe", F_OK) == 0;
  return found;
}

std::optional<std::uint32_t> status(std::int32_t pid, std::span<const std::uint8_t> auditToken) {
  // No flags are fetched from the system: a process guest() can resolve gets exactly 1, any other
  // gets nothing rather than 0.
  if (!guest(pid, auditToken)) return std::nullopt;
  return valid;
}

std::optional<std::string> cdhash(std::int32_t pid, std::span<const std::uint8_t> auditToken) {
  auto code = guest(pid, auditToken);
  if (!code) return std::nullopt;
  return platform::hex(std::span(code->image).first(20));
}

}  // namespace parlorix::RunningCode
