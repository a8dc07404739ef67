/*
 * Reads and writes the signed manifest that lies beside an executable and lists file digests.
 * Signing digests the files, builds the text, signs it and renames it into place. Reading opens
 * the executable's folder, finds the manifest in it, parses the lines in a fixed order and then
 * verifies the signature with the key the text names. Reading does not compare the listed digests
 * with the files; a caller does that through the entries it gets back.
 */
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

namespace parlorix::platform {
namespace {

constexpr std::string_view header = "parlorix-code-signature 1\n";
// Far more than any build lists; keeps a hostile file from filling memory.
constexpr std::uintmax_t maxManifestSize = 16 << 20;

[[noreturn]] void malformed(const std::filesystem::path& where, std::string_view why) {
  throw CodeIdentityError(CodeStatus::badObjectFormat,
                          "The code signature " + where.string() + " " + std::string(why));
}

}  // namespace

// A linear search, as the files keep the order of the manifest and are not sorted. If a path is
// listed twice, the first line wins. The pointer leads into `files` and ends with it.
const CodeManifest::Entry* CodeManifest::entry(std::string_view path) const {
  for (const auto& e : files)
    if (e.path == path) return &e;
  return nullptr;
}

std::filesystem::path CodeManifest::location(const std::filesystem::path& executable) {
  // Appending keeps an existing extension: "bin/tool.app" gives "bin/tool.app.codesign", so two
  // programs that differ only in extension do not share a manifest.
  std::filesystem::path out = executable;
  out += ".codesign";
  return out;
}

CodeManifest CodeManifest::read(const std::filesystem::path& executable) {
  auto folder = executable.parent_path();
  // A bare name such as "tool" has an empty parent path, which stands for the current directory.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw CodeIdentityError(CodeStatus::unsigned_, executable.string() + " is not signed");
  try {
    CodeManifest manifest = read(fd, executable);
    ::close(fd);
    return manifest;
  } catch (...) {
    ::close(fd);
    // The descriptor is a plain int without an owner, so it is closed on this path as well before
    // the error travels on with its type unchanged.
    throw;
  }
}

// `folder` stays open and belongs to the caller. Only the file name of `executable` is looked up
// in it; the full path serves for messages.
CodeManifest CodeManifest::read(int folder, const std::filesystem::path& executable) {
  const auto where = location(executable);
  const std::string name = where.filename().string();
  struct stat info {};
  // Separates a manifest that is absent, unsigned_, from one that exists but is not a regular
  // file, badObjectFormat.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw CodeIdentityError(CodeStatus::unsigned_, executable.string() + " is not signed");
  int fd = openRegularBeneath(folder, name);
  if (fd < 0) malformed(where, "is not a file");
  std::string text;
  // The result is kept so that the descriptor can be closed before malformed throws; the read
  // below follows the same order.
  const bool tooBig =
      ::fstat(fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maxManifestSize;
  if (tooBig) {
    ::close(fd);
    malformed(where, "is too big");
  }
  const bool readable = readBounded(fd, maxManifestSize, text);
  ::close(fd);
  if (!readable) malformed(where, "cannot be read");
  if (!text.starts_with(header)) malformed(where, "has no header");

  std::size_t signatureLine = text.rfind("\nsignature ");
  if (signatureLine == std::string::npos || text.back() != '\n')
    malformed(where, "has no signature");
  const std::string_view signedPart(text.data(), signatureLine + 1);
  // Skips the 11 characters of "\nsignature " and leaves out the final line break, the twelfth.
  auto signature =
      fromHex(std::string_view(text).substr(signatureLine + 11, text.size() - signatureLine - 12));
  if (!signature || signature->size() != PublicKey::signatureSize)
    malformed(where, "has an unreadable signature");

  std::optional<std::string> identifier;
  std::optional<PublicKey> key;
  std::vector<Entry> files;
  std::istringstream lines(std::string(signedPart.substr(header.size())));
  std::string line;
  while (std::getline(lines, line)) {
    // The conditions fix the order: one identifier, then one key, then the files. A repeated or
    // misplaced line falls through to the last branch and is refused.
    if (line.starts_with("identifier ") && !identifier && !key && files.empty()) {
      identifier = line.substr(11);
      if (!isOneLineText(*identifier)) malformed(where, "has an unusable identifier");
    } else if (line.starts_with("key ") && identifier && !key) {
      key = PublicKey::fromHex(std::string_view(line).substr(4));
      // "file " takes 5 characters and the digest 64, so the space is at 69 and the path starts at
      // 70. A length above 70 means the path is not empty.
      if (!key) malformed(where, "has an unreadable key");
    } else if (line.starts_with("file ") && key && line.size() > 70 && line[69] == ' ') {
      auto digest = fromHex(std::string_view(line).substr(5, 64));
      std::string path = line.substr(70);
      if (!digest || !isSealablePath(path)) malformed(where, "has an unreadable file line");
      Entry e{std::move(path), {}};
      std::copy(digest->begin(), digest->end(), e.digest.begin());
      files.push_back(std::move(e));
    } else {
      malformed(where, "has an unexpected line");
    }
  }
  if (!identifier || !key) malformed(where, "lacks its identifier or key");

  CodeManifest manifest{std::move(*identifier), *key, std::move(files)};
  // Ties the manifest to its executable: one made for "a" and renamed to lie beside "b" is refused
  // unless it also lists "b".
  if (!manifest.entry(executable.filename().string()))
    malformed(where, "does not seal its executable");
  auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(signedPart.data()), signedPart.size());
  // The signature covers the bytes as read, up to and including the line break before the
  // signature line.
  if (!manifest.key.verify(bytes, *signature))
    throw CodeIdentityError(CodeStatus::signatureFailed,
                            "The code signature " + where.string() + " does not match its key");
  return manifest;
}

void CodeManifest::sign(const std::filesystem::path& executable, std::string_view identifier,
                        const std::vector<std::string>& files, const SigningKey& key) {
  if (!isOneLineText(identifier)) throw std::invalid_argument("unusable code-signing identifier");
  // The executable comes first and is always sealed, even when the caller does not list it.
  // Repeats are dropped: "tool" with lib, tool, lib gives tool, lib.
  std::vector<std::string> paths{executable.filename().string()};
  for (const auto& f : files)
    if (std::find(paths.begin(), paths.end(), f) == paths.end()) paths.push_back(f);

  std::string text(header);
  text += "identifier " + std::string(identifier) + "\n";
  text += "key " + key.publicKey().hex() + "\n";
  const auto folder = executable.parent_path();
  for (const auto& path : paths) {
    if (!isSealablePath(path)) throw std::invalid_argument("unusable path to seal: " + path);
    // Paths are resolved against the executable's folder, the same base the manifest's readers
    // use. A file that cannot be read stops the signing before anything is written.
    auto digest = sha256OfFile(folder / path);
    if (!digest) throw std::runtime_error("cannot read " + (folder / path).string());
    text += "file " + hex(*digest) + " " + path + "\n";
  }
  auto signature =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  text += "signature " + hex(signature) + "\n";

  // Written aside and renamed, so a reader never sees half a manifest.
  auto target = location(executable);
  auto partial = target;
  partial += ".part";
  {
    // The inner block closes the stream before the rename, so the file is complete when it takes
    // its final name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) throw std::runtime_error("cannot write " + target.string() + ": " + ec.message());
}

}  // namespace parlorix::platform
