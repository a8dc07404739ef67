// Application folders for the installer's tests: a folder laid out as the
// product's, whose programs are small shell scripts, signed with the
// product's own signing tool, and zipped as a release is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ParlorixPlatform/codeidentity/SigningKey.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace renovo::testing {

using parlorix::testing::TemporaryFolder;

// <folder>/<name> with Contents/Info (identifier "com.parlorix.app" and the
// versions), Contents/MacOS/<name without .app>, Contents/Helpers/parlorix,
// the WhatsApp service and the wake socket unit. When started, the
// application writes its own path and version to `marker`.
std::filesystem::path makeBundle(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& version, const std::filesystem::path& marker);
// Signs the executables and seals the whole folder, as a release is.
void signBundle(const std::filesystem::path& bundle, const parlorix::platform::SigningKey& key);

// A process standing for the running application, which the swap waits
// for; killed when it quits or goes out of scope.
struct StandInApplication {
  StandInApplication();
  ~StandInApplication() { quit(); }
  StandInApplication(const StandInApplication&) = delete;
  StandInApplication& operator=(const StandInApplication&) = delete;
  void quit();
  pid_t pid = 0;
};

// One entry of a hand-made archive.
struct ZipEntry {
  enum class Type { file, folder, symlink, hardlink } type = Type::file;
  std::string path;
  // A file's bytes, or a link's target.
  std::string content;
  int mode = 0644;
};
// Zips everything below `root` (paths relative to it, links kept as links).
void zipFolder(const std::filesystem::path& root, const std::filesystem::path& zip);
void zipEntries(const std::vector<ZipEntry>& entries, const std::filesystem::path& zip);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& content, int mode = 0644);
// The names in a folder that begin with the prefix.
std::vector<std::string> entriesStartingWith(const std::filesystem::path& folder,
                                             const std::string& prefix);
// Polls the condition every 20 ms for at most five seconds.
bool waitFor(const std::function<bool()>& condition);
// Digest of bytes, computed with OpenSSL directly.
std::string sha256Hex(const std::string& bytes);

}  // namespace renovo::testing
