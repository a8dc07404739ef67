// A release as the update host serves it: the signed and sealed application
// folder zipped as Parlorix-<version>.zip, and the feed latest/appcast.json
// that announces it with its digest and size. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

namespace parlorix::codesign {

struct Release {
  std::string version;
  std::filesystem::path archive;
  std::filesystem::path feed;
  std::string sha256;
  std::uint64_t size = 0;
};

// Signs and seals the application folder (a folder named Parlorix.app),
// zips it below `out` and writes `out`/latest/appcast.json whose archive
// address is `host` (an https address) followed by the archive's name. The
// version is the one the folder's Info names; when `expectedVersion` is not
// empty it must be that one. The feed is written aside and renamed, last,
// so a host serving `out` never announces an archive that is not whole.
// Throws SigningError.
Release makeRelease(const std::filesystem::path& application, const platform::SigningKey& key,
                    const std::string& host, const std::filesystem::path& out,
                    const std::string& expectedVersion = {});

// Zips everything below `root` as entries named `top`/<path>, folders
// with their modes, links kept as links; deflated, or only stored when
// `store` (quicker, for archives that never leave the machine). Throws
// SigningError.
void zipFolder(const std::filesystem::path& root, const std::string& top,
               const std::filesystem::path& zip, bool store = false);

}  // namespace parlorix::codesign
