// The signature of one executable: a manifest beside it, named after it with
// ".codesign" appended, that seals the SHA-256 of the executable and of every
// other file of the build it lists, together with the code-signing
// identifier, under the Ed25519 signature of the key it names.
//
// The text, UTF-8 with LF line ends:
//   parlorix-code-signature 1
//   identifier <code-signing identifier>
//   key <64 hexadecimal digits: the signer's public key>
//   file <64 hexadecimal digits: SHA-256> <path relative to the executable's folder>
//   ... one line per file, the executable's own name among them ...
//   signature <128 hexadecimal digits over every byte before this line>
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixPlatform/codeidentity/PublicKey.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

namespace parlorix::platform {

struct CodeManifest {
  struct Entry {
    std::string path;
    Sha256 digest;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::string identifier;
  PublicKey key;
  std::vector<Entry> files;

  // The signing team: the signer key's fingerprint.
  std::string team() const { return key.fingerprint(); }
  // The sealed digest of a path, or null when the manifest does not list it.
  const Entry* entry(std::string_view path) const;

  // Where the manifest of an executable lies.
  static std::filesystem::path location(const std::filesystem::path& executable);

  // Reads the manifest of an executable and checks its signature against the
  // key it names (whether that key is trusted is the verifier's question).
  // Throws CodeIdentityError: unsigned_ when there is no manifest,
  // badObjectFormat when it does not read, signatureFailed when the signature
  // does not match.
  static CodeManifest read(const std::filesystem::path& executable);
  // The same, with the executable's folder already open: the manifest is the
  // regular file of that name in the folder (a symbolic link, FIFO or device
  // there reads as badObjectFormat), so that a check reads the manifest and
  // the files it seals from one and the same folder.
  static CodeManifest read(int folder, const std::filesystem::path& executable);

  // Seals the executable and the other files (paths relative to its folder,
  // without "." or ".." components) and writes the manifest beside it.
  // Throws std::runtime_error when a file cannot be read or the manifest
  // cannot be written, std::invalid_argument for an unusable identifier or
  // path.
  static void sign(const std::filesystem::path& executable, std::string_view identifier,
                   const std::vector<std::string>& files, const SigningKey& key);
};

}  // namespace parlorix::platform
