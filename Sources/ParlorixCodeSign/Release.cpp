/*
 * Turns a built application folder into a zip archive and a feed that describes it. makeRelease
 * sets the order: host, folder name and version are checked before signing changes the folder, the
 * archive gets its final name before its digest and size are taken, and the feed is written after
 * both because it carries them. zipFolder does the packing with libarchive and calls add once for
 * the root and once for each thing below it.
 */
#include "ParlorixCodeSign/Release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <vector>

#include "ParlorixCodeSign/ApplicationSigner.hpp"
#include "Renovo/AppUpdater.hpp"
#include "Renovo/AppVersion.hpp"
#include "Renovo/UpdateManifest.hpp"

namespace parlorix::codesign {

namespace fs = std::filesystem;

namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// Anything but ARCHIVE_OK throws, libarchive's warnings included. The library may have no error
// text, hence the fallback.
void check(int status, archive* writer, const fs::path& zip) {
  if (status != ARCHIVE_OK)
    throw SigningError("The archive " + zip.string() + " cannot be written: " +
                       (archive_error_string(writer) ? archive_error_string(writer) : "unknown"));
}

void add(archive* writer, const fs::path& file, const std::string& name, const fs::path& zip) {
  struct stat info {};
  // lstat describes a link itself and not its target, which is what lets the link branch below be
  // reached.
  if (::lstat(file.c_str(), &info) != 0) throw SigningError("Cannot read " + file.string());
  Entry entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name.c_str());
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
  // 0100755 becomes 0755.
  archive_entry_set_perm(entry.get(), info.st_mode & 07777);
  archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
  if (S_ISDIR(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
  } else if (S_ISLNK(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_symlink(entry.get(), fs::read_symlink(file).c_str());
  } else if (S_ISREG(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // The size goes into the header, so it is set before the header is written and the content
    // follows.
    archive_entry_set_size(entry.get(), info.st_size);
  } else {
    throw SigningError(file.string() + " is neither a file, a folder nor a link");
  }
  check(archive_write_header(writer, entry.get()), writer, zip);
  // Folders and links are complete with their header; only regular files have content to copy.
  if (!S_ISREG(info.st_mode)) return;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short: it sets the stream's end state, and gcount tells how
  // much arrived. A file of 70000 bytes goes through as 65536 and then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    // Taking fewer bytes than offered is a failure too, even if the library reports no error, so
    // the fatal status is passed by hand to make check throw.
    if (got > 0 && archive_write_data(writer, buffer.data(), static_cast<std::size_t>(got)) != got)
      check(ARCHIVE_FATAL, writer, zip);
  }
  // A file that could not be opened never enters the loop and has not reached its end, so it is
  // caught here together with a read that failed midway.
  if (!in.eof()) throw SigningError("Cannot read " + file.string());
}

}  // namespace

void zipFolder(const fs::path& root, const std::string& top, const fs::path& zip, bool store) {
  // The deleter frees the writer on every way out, including a throw from check or add.
  Writer writer(archive_write_new(), archive_write_free);
  // The format is set first, because the option below is addressed to it by name.
  archive_write_set_format_zip(writer.get());
  if (store)
    check(archive_write_set_options(writer.get(), "zip:compression=store"), writer.get(), zip);
  check(archive_write_open_filename(writer.get(), zip.c_str()), writer.get(), zip);
  // The iterator does not yield the root itself, so it gets its own entry here; the closing slash
  // marks a folder.
  add(writer.get(), root, top + "/", zip);
  std::error_code error;
  // Parents come before what they hold, so each folder's mode is set from
  // its own entry.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error))
    add(writer.get(), it->path(), top + "/" + fs::relative(it->path(), root).string(), zip);
  // An error ends the loop just as the end of the folder does, so only this check tells a full
  // listing from a broken one.
  if (error) throw SigningError("Cannot list " + root.string() + ": " + error.message());
  // Closing writes the archive's directory at its end and can still fail. It is called openly
  // because the deleter would drop the status.
  check(archive_write_close(writer.get()), writer.get(), zip);
}

Release makeRelease(const fs::path& application, const platform::SigningKey& key,
                    const std::string& host, const fs::path& out,
                    const std::string& expectedVersion) {
  if (!renovo::isWebAddress(host))
    throw SigningError("The update host " + host + " is no https address.");
  // A path that ends in a slash has an empty filename and is refused as well.
  if (application.filename() != "Parlorix.app")
    throw SigningError(application.string() + " is not a Parlorix.app folder.");
  Release release;
  release.version = applicationVersion(application);
  // The version becomes part of a file name and an address below, so its form is checked first.
  if (!renovo::AppVersion::parse(release.version))
    throw SigningError("The version " + release.version + " is not numbers joined by points.");
  if (!expectedVersion.empty() && expectedVersion != release.version)
    throw SigningError(application.string() + " is version " + release.version + ", not " +
                       expectedVersion + "; build it at that version first.");
  signApplication(application, key);

  std::error_code error;
  fs::create_directories(out / "latest", error);
  if (error)
    throw SigningError("The folder " + out.string() + " cannot be made: " + error.message());
  const std::string name = "Parlorix-" + release.version + ".zip";
  release.archive = out / name;
  // Zipping into a separate name leaves an earlier archive of the same version untouched until the
  // new one is whole.
  const fs::path partial = out / (name + ".part");
  zipFolder(application, "Parlorix.app", partial);
  fs::rename(partial, release.archive, error);
  if (error) throw SigningError("The archive cannot be written: " + error.message());
  auto digest = renovo::AppUpdater::sha256OfFile(release.archive);
  if (!digest) throw SigningError("The archive " + release.archive.string() + " cannot be read.");
  release.sha256 = *digest;
  release.size = fs::file_size(release.archive);

  std::string base = host;
  // Removes every closing slash, so that the join below puts exactly one before the name.
  while (base.ends_with('/'))
    base.pop_back();
  const std::string address = base + "/" + name;
  // The values go by position, so their order must follow the fields of UpdateManifest. The
  // archive's address is given twice.
  renovo::UpdateManifest feed{release.version,
                              address,
                              {},
                              {},
                              address,
                              release.sha256,
                              static_cast<std::int64_t>(release.size)};
  release.feed = out / "latest/appcast.json";
  const fs::path feedPart = out / "latest/appcast.json.part";
  {
    std::ofstream file(feedPart, std::ios::binary | std::ios::trunc);
    file << feed.encoded() << "\n";
    // Flushed and tested by hand, since the stream's destructor would hide a failed write. The
    // block then closes the file before it is renamed.
    if (!file.flush()) throw SigningError("The feed " + feedPart.string() + " cannot be written.");
  }
  fs::rename(feedPart, release.feed, error);
  if (error) throw SigningError("The feed cannot be written: " + error.message());
  return release;
}

}  // namespace parlorix::codesign
