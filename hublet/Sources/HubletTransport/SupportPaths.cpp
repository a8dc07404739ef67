/*
 * Works out where a product's per-user files go and makes the folders for them. The constructor
 * settles the support folder once, and the path methods build strings from it without touching the
 * disk. ensure does the disk work; it and socketPath pick the fallback folder by the same length
 * test, so ensure given a pid prepares the folder that socketPath names for that pid.
 */
#include "HubletTransport/SupportPaths.hpp"

#include "HubletTransport/TransportError.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace hublet {

std::string SupportPaths::userHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

namespace {

// Creates the folder and any missing parents with 0700; existing folders keep
// their permissions.
void makeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::path target(path);
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    if (built.empty() || built == built.root_path()) continue;
    // EEXIST lets existing folders pass, but also a plain file, so the directory check after the
    // loop is needed.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "could not make " + built.string());
    }
  }
  if (!std::filesystem::is_directory(target, error)) {
    throw std::system_error(ENOTDIR, std::generic_category(), "could not make " + path);
  }
}

void tighten(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return;
  // Only the user's own entry with some group or other bit is changed: 0755 & 077 leaves 055, so
  // it becomes 0700.
  if (status.st_uid == ::getuid() && (status.st_mode & 077) != 0) ::chmod(path.c_str(), 0700);
}

}  // namespace

std::string fnv1aTag(const std::string& bytes) {
  std::uint32_t hash = 2166136261u;
  // unsigned char keeps bytes from 0x80 up from being sign-extended before the XOR.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

SupportPaths::SupportPaths(Product product, const Environment& environment, const std::string& home)
    : product(std::move(product)) {
  // The parameter has been moved from, so this-> is needed to reach the member that now holds the
  // product.
  auto found = environment.find(this->product.environmentVariable("SUPPORT_DIR"));
  if (found != environment.end() && !found->second.empty()) {
    directory = found->second;
    return;
  }
  auto data = environment.find("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored: with home "/home/u", the value "data" gives
  // "/home/u/.local/share".
  std::string base = data != environment.end() && !data->second.empty() && data->second[0] == '/'
                         ? data->second
                         : home + "/.local/share";
  directory = base + "/" + this->product.name;
}

SupportPaths SupportPaths::current(const Product& product) {
  return SupportPaths(product, processEnvironment(), userHome());
}

std::string SupportPaths::descriptorPath(std::int32_t pid) const {
  return sessions() + "/" + std::to_string(pid) + ".json";
}

std::string SupportPaths::primarySocketPath(std::int32_t pid) const {
  return sessions() + "/" + std::to_string(pid) + ".sock";
}

std::string SupportPaths::socketPath(std::int32_t pid) const {
  std::string primary = primarySocketPath(pid);
  if (fits(primary)) return primary;
  // Support folders of the same command share one fallback folder, so the tag keeps equal pids
  // under different support folders apart.
  return fallbackDirectory() + "/" + fnv1aTag(directory) + "-" + std::to_string(pid) + ".sock";
}

std::string SupportPaths::fallbackDirectory() const {
  return "/tmp/" + product.command + "-" + std::to_string(::getuid());
}

bool SupportPaths::usesFallback(std::int32_t pid) const {
  return !fits(primarySocketPath(pid));
}

void SupportPaths::ensure(std::optional<std::int32_t> forSocketOf) const {
  makeFolders(directory);
  makeFolders(sessions());
  tighten(sessions());
  if (!forSocketOf || !usesFallback(*forSocketOf)) return;
  std::string fallback = fallbackDirectory();
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    throw TransportError(TransportError::Kind::system,
                         "could not make " + fallback + ": " + std::strerror(errno));
  }
  struct stat status;
  // An existing entry got past mkdir, so its type and owner are checked here; lstat makes a
  // symbolic link fail even when it leads to a suitable folder.
  if (::lstat(fallback.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::getuid()) {
    throw TransportError(
        TransportError::Kind::system,
        fallback + " is not a directory of this user's, so no socket will be put in it");
  }
  tighten(fallback);
}

}  // namespace hublet
