// The person's own code-signing key: an Ed25519 private key in a PEM file
// outside the source tree, readable by its owner only. It is made once, on
// the first signing, and its public half is what the person's product build
// trusts.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

namespace parlorix::codesign {

// A key that cannot be found, made or used. The text names the file and
// never carries any of the key.
class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace KeyFile {

// $XDG_CONFIG_HOME/Parlorix/code-signing-key.pem, or ~/.config/Parlorix/...
// when XDG_CONFIG_HOME is unset, empty or not absolute. Either value may be
// null; throws KeyFileError when neither gives an absolute folder.
std::filesystem::path defaultLocation(const char* configHome, const char* home);

// Reads the key. Throws KeyFileError when there is no file, when it is not
// a regular file of this user, when others may read or write it, or when it
// holds no Ed25519 private key.
platform::SigningKey load(const std::filesystem::path& file);

struct Loaded {
  platform::SigningKey key;
  // True when this call made the key.
  bool made = false;
};

// The key at `file`, made when there is none: the missing folders are made
// readable by their owner only, the file is written aside and linked into
// place with mode 0600, so that a half-written key is never found there and
// a key made at the same moment by another run is kept, not replaced.
Loaded ensure(const std::filesystem::path& file);

}  // namespace KeyFile
}  // namespace parlorix::codesign
