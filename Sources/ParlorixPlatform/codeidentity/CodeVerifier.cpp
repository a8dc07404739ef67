/*
 * Decides whether code is what its manifest says and meets a requirement, and reports the first
 * failing step as a status. Both routes read the manifest, match its signer, compare the
 * executable and then hash the other sealed files, all through one descriptor of the executable's
 * folder. One route starts from an image digest taken earlier; the other starts from a process
 * token, puts off hashing until the signer is accepted, and records a stamp for each file it looks
 * at so that the result can be reused while the stamps hold.
 */
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ParlorixPlatform/codeidentity/Descriptor.hpp"

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

#ifndef PARLORIX_TRUSTED_CODE_KEYS
#define PARLORIX_TRUSTED_CODE_KEYS ""
#endif

namespace parlorix::platform {

const std::vector<PublicKey>& CodeVerifier::builtInAnchors() {
  // Parsed on the first call and shared afterwards; the language makes this initialisation happen
  // once even when threads race. A list of the form k1,k2 is cut at each comma, and the last
  // piece, having none, ends the loop.
  static const std::vector<PublicKey> keys = [] {
    std::vector<PublicKey> out;
    std::string_view list = PARLORIX_TRUSTED_CODE_KEYS;
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      // A text that is no key trusts nobody rather than something else.
      if (auto key = PublicKey::fromHex(list.substr(0, comma))) out.push_back(*key);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return out;
  }();
  return keys;
}

std::int32_t CodeVerifier::check(const GuestCode& code, const CodeRequirement& requirement) const {
  const auto folderPath = code.path.parent_path();
  // A bare file name has an empty parent path, which open() would refuse, so the current folder
  // stands in for it.
  const int folder =
      ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return CodeStatus::unsigned_;
  const std::int32_t status = check(folder, code, requirement);
  ::close(folder);
  return status;
}

CodeVerifier::Outcome CodeVerifier::checkProcess(const ProcessToken& token,
                                                 const CodeRequirement& requirement) const {
  Outcome outcome;
  // Kept until the method returns: its open descriptor still leads to the running image even if
  // another file takes over the path meanwhile.
  std::optional<GuestCode::Image> running;
  try {
    running.emplace(GuestCode::locate(token));
  } catch (const CodeIdentityError& e) {
    outcome.status = e.status();
    return outcome;
  }
  const std::filesystem::path& path = running->path;
  outcome.executable = path;
  outcome.image = FileStamp::of(running->file.fd);
  // Call this before reading the file it names. A change made during the read then leaves an older
  // stamp on record, and a later comparison notices it; a stamp taken afterwards would hide the
  // change.
  auto look = [&](const std::filesystem::path& file) {
    outcome.files.emplace_back(file, FileStamp::of(file));
  };

  const auto folderPath = path.parent_path();
  look(folderPath);
  Descriptor folder(
      ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) {
    outcome.status = CodeStatus::unsigned_;
    return outcome;
  }
  // Recorded even when the manifest is absent, so that its later appearance counts as a change.
  look(CodeManifest::location(path));
  std::optional<CodeManifest> manifest;
  try {
    manifest = CodeManifest::read(folder.fd, path);
  } catch (const CodeIdentityError& e) {
    outcome.status = e.status();
    return outcome;
  } catch (const std::exception&) {
    outcome.status = CodeStatus::badObjectFormat;
    return outcome;
  }
  if (!signedAsRequired(*manifest, requirement)) {
    outcome.status = CodeStatus::requirementFailed;
    return outcome;
  }

  const std::string name = path.filename().string();
  // This has to be the last look() before files.back() is read below, which takes the newest entry
  // for the executable's stamp.
  look(path);
  // Reads from the descriptor's current position to its end, so the image can be hashed this way
  // just once; later steps use the stored digest.
  outcome.digest = sha256OfDescriptor(running->file.fd, largestSealedFile);
  if (!outcome.digest) {
    outcome.status = CodeStatus::noSuchCode;
    return outcome;
  }
  // The file on disk is the image itself unless it was replaced: then it is
  // hashed too, to tell a change from a copy.
  const auto& onDiskStamp = outcome.files.back().second;
  // A missing stamp counts as a different file, which leads to hashing instead of assuming a
  // match. A replacement with equal bytes has another inode but passes the digest comparison; one
  // with other bytes gives staticCodeChanged.
  const bool same = onDiskStamp && outcome.image && onDiskStamp->sameFile(*outcome.image);
  if (!same) {
    auto onDisk = sha256Beneath(folder.fd, name, largestSealedFile);
    if (!onDisk || *onDisk != *outcome.digest) {
      outcome.status = CodeStatus::staticCodeChanged;
      return outcome;
    }
  }
  // Disk and image agree by now, so a mismatch means the manifest describes another executable,
  // not that the file was updated while running.
  if (manifest->entry(name)->digest != *outcome.digest) {
    outcome.status = CodeStatus::signatureFailed;
    return outcome;
  }
  outcome.status = sealedFilesMatch(folder.fd, *manifest, name,
                                    [&](const std::string& sealed) { look(folderPath / sealed); });
  return outcome;
}

bool CodeVerifier::signedAsRequired(const CodeManifest& manifest,
                                    const CodeRequirement& requirement) const {
  // Who signed comes before any file is opened: the checks may run as root
  // for a peer of any user, and a manifest that no trusted key signed must
  // not make them read, or wait on, whatever files it lists.
  if (requirement.identifier && *requirement.identifier != manifest.identifier) return false;
  // A part that the requirement leaves unset asks for nothing, so without anchored a manifest
  // signed by an unlisted key can pass.
  if (requirement.anchored &&
      std::find(anchors_.begin(), anchors_.end(), manifest.key) == anchors_.end())
    return false;
  if (requirement.team && *requirement.team != manifest.team()) return false;
  return true;
}

std::int32_t CodeVerifier::sealedFilesMatch(
    int folder, const CodeManifest& manifest, const std::string& executable,
    const std::function<void(const std::string&)>& looking) const {
  for (const auto& entry : manifest.files) {
    // The callers compare the executable themselves, under other statuses. Only the exact relative
    // path is skipped: for an executable named tool, an entry lib/tool is still hashed.
    if (entry.path == executable) continue;
    if (looking) looking(entry.path);
    auto digest = sha256Beneath(folder, entry.path, largestSealedFile);
    // No digest means the file is missing, unreadable, too large, not a regular file or reached
    // through a link; each counts as changed.
    if (!digest || *digest != entry.digest) return CodeStatus::resourceModified;
  }
  return CodeStatus::ok;
}

std::int32_t CodeVerifier::check(int folder, const GuestCode& code,
                                 const CodeRequirement& requirement) const {
  std::optional<CodeManifest> manifest;
  try {
    manifest = CodeManifest::read(folder, code.path);
  } catch (const CodeIdentityError& e) {
    return e.status();
  } catch (const std::exception&) {
    return CodeStatus::badObjectFormat;
  }

  if (!signedAsRequired(*manifest, requirement)) return CodeStatus::requirementFailed;

  const std::string name = code.path.filename().string();
  auto onDisk = sha256Beneath(folder, name, largestSealedFile);
  // code.image was computed before this call, so the file on disk is hashed in every case here,
  // and comparing it first tells a replaced file from a wrong manifest.
  if (!onDisk || *onDisk != code.image) return CodeStatus::staticCodeChanged;
  if (manifest->entry(name)->digest != code.image) return CodeStatus::signatureFailed;
  return sealedFilesMatch(folder, *manifest, name, nullptr);
}

}  // namespace parlorix::platform
