// Expanding a downloaded archive without letting it write outside the
// expansion folder or grow without bound.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "Renovo/AppUpdater.hpp"

namespace renovo::AppUpdater {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxEntries = 100'000;

// A relative path of plain components: no root, no "..", no empty name.
bool isContainedPath(const fs::path& p) {
  if (p.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// A link target that only ever leads downwards from the link's folder. A
// target with ".." is refused even when it reads as staying inside: through
// another link ("a -> ." then "b -> a/..") it can still climb out.
bool isContainedLink(const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  for (const auto& part : fs::path(target))
    if (part == "..") return false;
  return true;
}

}  // namespace

std::uint64_t UpdateLimits::expansionLimit(std::uint64_t archiveBytes) const {
  if (expanded <= allowance) return expanded;
  if (ratio == 0) return allowance;
  if (archiveBytes >= (expanded - allowance) / ratio) return expanded;
  return archiveBytes * ratio + allowance;
}

std::uint64_t expansionLimit(std::uint64_t archiveBytes) {
  return UpdateLimits{}.expansionLimit(archiveBytes);
}

bool expand(const fs::path& archivePath, const fs::path& folder) {
  // Deflate packs a run of zeros a thousandfold: a small download must not
  // fill the disk beside the installed copy when expanded.
  std::error_code error;
  const auto archiveBytes = fs::file_size(archivePath, error);
  if (error) return false;
  return expandWithin(archivePath, folder, expansionLimit(archiveBytes)) == Expansion::done;
}

Expansion expandWithin(const fs::path& archivePath, const fs::path& folder,
                       std::uint64_t maximumBytes) {
  constexpr Expansion unreadable = Expansion::unreadable;
  std::error_code error;
  if (!fs::create_directories(folder, error) && error) return unreadable;
  // Entries are written below the folder's real path, so that a link on the
  // way to it (a linked home folder) does not count as a link inside the
  // archive, which the writer refuses to follow.
  fs::path into = fs::canonical(folder, error);
  if (error) return unreadable;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(),
                                                                 archive_write_free);
  if (!reader || !writer) return unreadable;
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_none(reader.get());
  // Permissions keep the executables runnable; owners and special bits are
  // never taken from a download. Entry names are checked here before the
  // folder is put in front of them, so the writer sees absolute paths.
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                        ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return unreadable;

  std::size_t entries = 0;
  std::uint64_t expanded = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return unreadable;
    if (++entries > maxEntries) return unreadable;
    const char* name = archive_entry_pathname(entry);
    if (!name) return unreadable;
    fs::path relative = fs::path(name).lexically_normal();
    if (relative == ".") continue;
    if (!isContainedPath(relative)) return unreadable;
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return unreadable;
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !isContainedLink(target)) return unreadable;
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      fs::path linked = fs::path(hardlink).lexically_normal();
      if (!isContainedPath(linked)) return unreadable;
      archive_entry_copy_hardlink(entry, (into / linked).c_str());
    }
    // A file's stated size counts before any of it is written (the writer
    // extends the file to it), so one that states more than is left is
    // refused at once; bytes beyond it count as they come.
    const std::uint64_t stated =
        type == AE_IFREG && archive_entry_size_is_set(entry)
            ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)))
            : 0;
    if (stated > maximumBytes - expanded) return Expansion::tooLarge;
    expanded += stated;
    archive_entry_copy_pathname(entry, (into / relative).c_str());
    archive_entry_set_mode(entry, (archive_entry_mode(entry) & 0777 & ~S_IWOTH) | type);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return unreadable;
    if (type != AE_IFREG) continue;
    for (std::uint64_t written = 0;;) {
      la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) return unreadable;
      if (got == 0) break;
      const std::uint64_t end = written + static_cast<std::uint64_t>(got);
      const std::uint64_t beyond = end > stated ? end - std::max(written, stated) : 0;
      if (beyond > maximumBytes - expanded) return Expansion::tooLarge;
      expanded += beyond;
      written = end;
      if (archive_write_data(writer.get(), buffer.data(), static_cast<std::size_t>(got)) != got)
        return unreadable;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return unreadable;
  }
  return archive_write_close(writer.get()) == ARCHIVE_OK ? Expansion::done : unreadable;
}

std::optional<fs::path> findApp(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().extension() == ".app") return it->path();
  return std::nullopt;
}

}  // namespace renovo::AppUpdater
