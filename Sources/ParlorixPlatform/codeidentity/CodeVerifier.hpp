// Checks running code against its signature and a requirement, with the
// trusted signer keys of the build (or, in tests, keys of their own).
#pragma once

#include <cstdint>
#include <vector>

#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/codeidentity/PublicKey.hpp"

namespace parlorix::platform {

class CodeVerifier {
 public:
  explicit CodeVerifier(std::vector<PublicKey> anchors) : anchors_(std::move(anchors)) {}
  // The keys of the build setting PARLORIX_TRUSTED_CODE_KEYS.
  static const std::vector<PublicKey>& builtInAnchors();

  const std::vector<PublicKey>& anchors() const { return anchors_; }

  // No sealed file, and no executable, is hashed larger than this. A build
  // with debug information makes the application itself larger than 256 MiB
  // (about 270 MiB): under a smaller bound its own signature could not be
  // checked, and a development build then took itself for unsigned and
  // admitted any helper.
  static constexpr std::uint64_t largestSealedFile = std::uint64_t{1} << 30;

  // CodeStatus::ok when the code's manifest reads and is signed by the key
  // it names, the signature meets the requirement, the file on disk is still
  // the running image and every sealed file matches. Otherwise the status
  // that decided, in that order: unsigned_, badObjectFormat or
  // signatureFailed for the manifest; requirementFailed; staticCodeChanged
  // when the file on disk is no longer the running image; signatureFailed
  // or resourceModified for a sealed file. Sealed files count only as
  // regular files of at most largestSealedFile bytes reached inside the
  // executable's folder without a symbolic link. Never throws.
  std::int32_t check(const GuestCode& code, const CodeRequirement& requirement) const;

  friend bool operator==(const CodeVerifier&, const CodeVerifier&) = default;

 private:
  std::int32_t check(int folder, const GuestCode& code, const CodeRequirement& requirement) const;

  std::vector<PublicKey> anchors_;
};

}  // namespace parlorix::platform
