// The running code of a process: the executable image it runs and the path
// that image was started from. The image is read through /proc/<pid>/exe,
// which keeps giving the started file even after the path was replaced, so
// the running code and the code now on disk can be told apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "ParlorixPlatform/codeidentity/Descriptor.hpp"
#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"

namespace parlorix::platform {

struct GuestCode {
  ProcessToken token;
  // Where the executable was started from; the file there may since have
  // been replaced or removed.
  std::filesystem::path path;
  // SHA-256 of the running executable image.
  Sha256 image;

  // The running image of a process, opened but not read: what a check
  // looks at before it decides whether hashing it is worth the time.
  struct Image {
    Descriptor file;
    std::filesystem::path path;
  };
  // Throws like of().
  static Image locate(const ProcessToken& token);

  // The running code of the process the token names. Throws
  // CodeIdentityError: invalidObjectReference for bytes that are no token,
  // noSuchCode when the process is gone, is another process now, or cannot
  // be read.
  static GuestCode byToken(std::span<const std::uint8_t> token);
  static GuestCode of(const ProcessToken& token);
  // This process's own running code.
  static GuestCode self();
};

}  // namespace parlorix::platform
