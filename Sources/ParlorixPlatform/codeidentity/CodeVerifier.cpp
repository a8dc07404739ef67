#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

#ifndef PARLORIX_TRUSTED_CODE_KEYS
#define PARLORIX_TRUSTED_CODE_KEYS ""
#endif

namespace parlorix::platform {

const std::vector<PublicKey>& CodeVerifier::builtInAnchors() {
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
  const int folder =
      ::open(folderPath.empty() ? "." : folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return CodeStatus::unsigned_;
  const std::int32_t status = check(folder, code, requirement);
  ::close(folder);
  return status;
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

  // Who signed comes before any file is opened: the checks may run as root
  // for a peer of any user, and a manifest that no trusted key signed must
  // not make them read, or wait on, whatever files it lists.
  if (requirement.identifier && *requirement.identifier != manifest->identifier)
    return CodeStatus::requirementFailed;
  if (requirement.anchored &&
      std::find(anchors_.begin(), anchors_.end(), manifest->key) == anchors_.end())
    return CodeStatus::requirementFailed;
  if (requirement.team && *requirement.team != manifest->team())
    return CodeStatus::requirementFailed;

  const std::string name = code.path.filename().string();
  auto onDisk = sha256Beneath(folder, name, largestSealedFile);
  if (!onDisk || *onDisk != code.image) return CodeStatus::staticCodeChanged;
  if (manifest->entry(name)->digest != code.image) return CodeStatus::signatureFailed;

  for (const auto& entry : manifest->files) {
    if (entry.path == name) continue;
    auto digest = sha256Beneath(folder, entry.path, largestSealedFile);
    if (!digest || *digest != entry.digest) return CodeStatus::resourceModified;
  }
  return CodeStatus::ok;
}

}  // namespace parlorix::platform
