/*
 * Builds, signs and zips small application folders, and holds the file, process and polling
 * helpers that tests need around them. makeBundle() writes its tree through writeFile().
 * zipFolder() turns a tree on disk into ZipEntry values and hands them to zipEntries(), the same
 * path that hand-made archives take, so both end in add(). Failures to open the zip or write an
 * entry's header are thrown.
 */
#include "TestBundles.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ParlorixCodeSign/ApplicationSigner.hpp"

extern char** environ;

namespace renovo::testing {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& content, int mode) {
  fs::create_directories(file.parent_path());
  {
    // The inner scope closes the stream, and so flushes it, before the mode is set. The explicit
    // chmod makes the mode exact whatever the umask, and also applies it to a file that already
    // existed.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

fs::path makeBundle(const fs::path& folder, const std::string& name, const std::string& version,
                    const fs::path& marker) {
  fs::path bundle = folder / name;
  // "Parlorix.app" gives the executable name "Parlorix"; a name without the suffix is used whole.
  std::string stem = name.ends_with(".app") ? name.substr(0, name.size() - 4) : name;
  writeFile(bundle / "Contents/Info",
            R"({"CFBundleIdentifier":"com.parlorix.app","CFBundleShortVersionString":")" + version +
                R"(","CFBundleVersion":"7"})");
  // The marker is written beside its place and renamed into it, so a test
  // that waits for it to exist never reads it half written.
  std::string part = marker.string() + ".part";
  // The paths stand in single quotes in the script, so the marker's path must not contain one.
  // Version 2.0 started as /t/A.app/Contents/MacOS/A writes "/t/A.app/Contents/MacOS/A 2.0".
  writeFile(bundle / "Contents/MacOS" / stem,
            "#!/bin/sh\necho \"$0 " + version + "\" > '" + part + "' && mv '" + part + "' '" +
                marker.string() + "'\n",
            0755);
  writeFile(bundle / "Contents/Helpers/parlorix", "#!/bin/sh\nexit 0\n", 0755);
  writeFile(bundle / "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService",
            "#!/bin/sh\nexit 0\n", 0755);
  writeFile(bundle / "Contents/Library/LaunchDaemons/parlorix-wake.socket",
            "[Socket]\nListenStream=/run/parlorix-wake.sock\n");
  return bundle;
}

StandInApplication::StandInApplication() {
  char sleep[] = "/bin/sleep";
  // Limits how long the process outlives a test that dies before quit().
  char seconds[] = "30";
  char* argv[] = {sleep, seconds, nullptr};
  if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid = 0;
}

// Waiting after the kill reaps the process; a zombie would still count as existing to a caller
// that probes its pid. Clearing pid makes the destructor's second call harmless and keeps a reused
// pid from being signalled.
void StandInApplication::quit() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = 0;
}

void signBundle(const fs::path& bundle, const parlorix::platform::SigningKey& key) {
  parlorix::codesign::signApplication(bundle, key);
}

namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

Writer openZip(const fs::path& zip) {
  Writer writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("the zip cannot be written");
  return writer;
}

void add(archive* writer, const ZipEntry& e) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  archive_entry_set_pathname(entry.get(), e.path.c_str());
  archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
  switch (e.type) {
    case ZipEntry::Type::file:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      // The size goes into the header, so it must be set before the header is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
      break;
    case ZipEntry::Type::folder:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      break;
    case ZipEntry::Type::symlink:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.content.c_str());
      break;
    case ZipEntry::Type::hardlink:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_hardlink(entry.get(), e.content.c_str());
      break;
  }
  // A warning throws too, since anything but ARCHIVE_OK is refused.
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer));
  if (e.type == ZipEntry::Type::file && !e.content.empty())
    archive_write_data(writer, e.content.data(), e.content.size());
}

}  // namespace

// Entries go in as given and in order, with no check of paths or duplicates, so a test can build
// archives that a normal zip tool would not.
void zipEntries(const std::vector<ZipEntry>& entries, const fs::path& zip) {
  Writer writer = openZip(zip);
  for (const auto& e : entries)
    add(writer.get(), e);
  archive_write_close(writer.get());
}

void zipFolder(const fs::path& root, const fs::path& zip) {
  std::vector<ZipEntry> entries;
  // The iterator does not follow links to folders by default, so such a link becomes one entry and
  // a cycle cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    ZipEntry e;
    e.path = fs::relative(it->path(), root).string();
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    // lstat describes the link itself, not its target. The mask drops the file type and special
    // bits: 0100755 becomes 0755.
    e.mode = static_cast<int>(info.st_mode & 0777);
    // Links must be tested first, because is_directory() follows them and would take a link to a
    // folder for a folder.
    if (it->is_symlink()) {
      e.type = ZipEntry::Type::symlink;
      e.content = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      e.type = ZipEntry::Type::folder;
    } else {
      e.content = readFile(it->path());
    }
    entries.push_back(std::move(e));
  }
  zipEntries(entries, zip);
}

std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  // The order of a directory listing is unspecified; sort before comparing several names.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checks once more after the last of the 250 sleeps, so a condition met during it still counts.
  return condition();
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // High half first, two digits a byte: 0xa7 gives "a7" and 0x05 gives "05", so the result has
    // 64 characters.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace renovo::testing
