// Checks running code against its signature and a requirement, with the
// trusted signer keys of the build (or, in tests, keys of their own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/FileStamp.hpp"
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

  // The check of a running process, cheapest step first, for a peer that
  // may be anyone's program of any size: the manifest beside its program is
  // read and its signer and requirement checked before anything is hashed;
  // then the running image is hashed once, the file on disk again only when
  // it is another file than the image, and the sealed files last. Decides
  // as check() does, and noSuchCode for a process that is gone or an image
  // too large to hash.
  struct Outcome {
    std::int32_t status = CodeStatus::noSuchCode;
    // Where the process was started from (empty when it could not be read).
    std::filesystem::path executable;
    // The running image's stamp, and every other file the check looked at
    // with its stamp (none when it was not there): while all of them stay
    // the same, so does the status.
    std::optional<FileStamp> image;
    std::vector<std::pair<std::filesystem::path, std::optional<FileStamp>>> files;
    // The running image's SHA-256, when it was hashed.
    std::optional<Sha256> digest;
  };
  Outcome checkProcess(const ProcessToken& token, const CodeRequirement& requirement) const;

  friend bool operator==(const CodeVerifier&, const CodeVerifier&) = default;

 private:
  std::int32_t check(int folder, const GuestCode& code, const CodeRequirement& requirement) const;
  bool signedAsRequired(const CodeManifest& manifest, const CodeRequirement& requirement) const;
  // ok, or resourceModified for the first sealed file (other than the
  // executable) that does not match; `looking` hears each before it is read.
  std::int32_t sealedFilesMatch(int folder, const CodeManifest& manifest,
                                const std::string& executable,
                                const std::function<void(const std::string&)>& looking) const;

  std::vector<PublicKey> anchors_;
};

}  // namespace parlorix::platform
