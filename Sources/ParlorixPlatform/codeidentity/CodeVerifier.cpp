#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"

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
  std::optional<CodeManifest> manifest;
  try {
    manifest = CodeManifest::read(code.path);
  } catch (const CodeIdentityError& e) {
    return e.status();
  } catch (const std::exception&) {
    return CodeStatus::badObjectFormat;
  }

  auto onDisk = sha256OfFile(code.path);
  if (!onDisk || *onDisk != code.image) return CodeStatus::staticCodeChanged;
  if (manifest->entry(code.path.filename().string())->digest != code.image)
    return CodeStatus::signatureFailed;

  const auto folder = code.path.parent_path();
  for (const auto& entry : manifest->files) {
    if (entry.path == code.path.filename().string()) continue;
    auto digest = sha256OfFile(folder / entry.path);
    if (!digest || *digest != entry.digest) return CodeStatus::resourceModified;
  }

  if (requirement.identifier && *requirement.identifier != manifest->identifier)
    return CodeStatus::requirementFailed;
  if (requirement.anchored &&
      std::find(anchors_.begin(), anchors_.end(), manifest->key) == anchors_.end())
    return CodeStatus::requirementFailed;
  if (requirement.team && *requirement.team != manifest->team())
    return CodeStatus::requirementFailed;
  return CodeStatus::ok;
}

}  // namespace parlorix::platform
