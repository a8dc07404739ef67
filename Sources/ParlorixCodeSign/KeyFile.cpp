/*
 * Finds, reads and makes the key file. Making goes through ensure: when nothing lies at the path
 * it generates a key, writes it to a file beside the final one, links that into place and then
 * calls load like any other reader. load checks the opened descriptor and not the path, so the
 * file it has checked is the file it reads. PEM text is kept in SecretText, which wipes it on
 * return and on a throw alike.
 */
#include "ParlorixCodeSign/KeyFile.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ParlorixPlatform/codeidentity/Descriptor.hpp"

namespace parlorix::codesign::KeyFile {
namespace {

// A PEM Ed25519 key is about 120 bytes; anything far larger is not one.
constexpr off_t maxKeyFileSize = 64 << 10;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why) {
  throw KeyFileError("The code-signing key " + file.string() + " " + why);
}

// Reads errno, so it has to be called before anything else that may change it.
std::string systemError() {
  return std::strerror(errno);
}

using platform::Descriptor;

// Holds key text and wipes it when done, so no copy of the key lingers in
// freed memory.
struct SecretText {
  std::string text;
  ~SecretText() {
    // Unlike a plain memset just before the memory is freed, this call is not dropped by the
    // optimiser.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// Makes every missing folder up to and including `folder` with mode 0700.
void makeFolders(const std::filesystem::path& folder) {
  // The recursion ends at the first folder that exists, or at an empty path when a relative one
  // runs out of parents.
  if (folder.empty() || std::filesystem::exists(folder)) return;
  makeFolders(folder.parent_path());
  // EEXIST is accepted because another run may make the folder between the check above and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw KeyFileError("The folder " + folder.string() + " cannot be made: " + systemError());
}

void writeAll(int fd, std::string_view text, const std::filesystem::path& file) {
  // write may take only part of the text, so each round drops what was taken and offers the rest.
  // A result of zero counts as failure, which keeps the loop from spinning.
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail(file, "cannot be written: " + systemError());
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::filesystem::path defaultLocation(const char* configHome, const char* home) {
  std::filesystem::path folder;
  // A relative value is passed over as if it were unset, since it would make the key's place
  // depend on the working directory.
  if (configHome && *configHome && std::filesystem::path(configHome).is_absolute())
    folder = configHome;
  else if (home && *home && std::filesystem::path(home).is_absolute())
    folder = std::filesystem::path(home) / ".config";
  else
    throw KeyFileError(
        "There is no folder for the code-signing key: neither XDG_CONFIG_HOME nor HOME is an "
        "absolute path.");
  return folder / "Parlorix" / "code-signing-key.pem";
}

platform::SigningKey load(const std::filesystem::path& file) {
  Descriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (in.fd < 0) {
    if (errno == ENOENT) fail(file, "does not exist. Run \"parlorix-codesign key\" to make one.");
    fail(file, "cannot be opened: " + systemError());
  }
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) fail(file, "cannot be read: " + systemError());
  if (!S_ISREG(info.st_mode)) fail(file, "is not a file.");
  if (info.st_uid != ::geteuid()) fail(file, "belongs to another user.");
  // The mask covers the group's and the others' bits: 0600 leaves 0 and passes, while 0640 leaves
  // 040 and is refused.
  if ((info.st_mode & 077) != 0)
    fail(file, "may be read or changed by other users; make it private (chmod 600).");
  // Checked before the size is used to allocate the buffer; the limit is 65536 bytes.
  if (info.st_size > maxKeyFileSize) fail(file, "is too big to be a key.");

  SecretText pem;
  // The text gets its full size before any key byte arrives, so it does not move while it is
  // filled and leaves no unwiped copy behind.
  pem.text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < pem.text.size()) {
    ssize_t got = ::read(in.fd, pem.text.data() + filled, pem.text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(file, "cannot be read: " + systemError());
    // The file became shorter after fstat; the resize below cuts the text to what was read.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  pem.text.resize(filled);
  try {
    return platform::SigningKey::fromPEM(pem.text);
  } catch (const std::exception&) {
    fail(file, "holds no Ed25519 private key.");
  }
}

Loaded ensure(const std::filesystem::path& file) {
  // symlink_status does not follow links, so a link whose target is missing counts as present and
  // goes to load, which reports it.
  if (std::filesystem::exists(std::filesystem::symlink_status(file))) return {load(file), false};

  makeFolders(file.parent_path());
  platform::SigningKey key = platform::SigningKey::generate();
  SecretText pem{key.pem()};

  // Beside the final file, because a hard link cannot cross file systems. mkstemp replaces the X's
  // in this string, which then names the real file.
  std::string aside = file.string() + ".XXXXXX";
  // mkstemp makes the file with mode 0600 whatever the umask.
  Descriptor out(::mkstemp(aside.data()));
  if (out.fd < 0) fail(file, "cannot be made: " + systemError());
  try {
    writeAll(out.fd, pem.text, file);
    // Synced before the link, so the final name does not appear before the content is on disk.
    if (::fsync(out.fd) != 0) fail(file, "cannot be written: " + systemError());
    // link, unlike rename, never replaces a key that another run put there
    // in the meantime.
    if (::link(aside.c_str(), file.c_str()) != 0 && errno != EEXIST)
      fail(file, "cannot be made: " + systemError());
  } catch (...) {
    ::unlink(aside.c_str());
    throw;
  }
  ::unlink(aside.c_str());
  Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the new name itself durable. This is a best effort: neither a failed open nor a failed
  // sync is reported.
  if (folder.fd >= 0) ::fsync(folder.fd);

  // Read back what is there now: ours, or the one another run made first.
  platform::SigningKey stored = load(file);
  // When another run linked its key first, the stored key differs from the one generated here,
  // which is dropped, and made is false.
  const bool made = stored.publicKey() == key.publicKey();
  return {stored, made};
}

}  // namespace parlorix::codesign::KeyFile
