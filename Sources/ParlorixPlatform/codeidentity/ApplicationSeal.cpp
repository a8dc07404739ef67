/*
 * Writes and checks a signed text list of an application folder's contents. Signing and the
 * whole-folder check share one recursive walk and one content digest, so both look at paths,
 * modes, sizes and bytes in the same way. Signing collects the walk's entries, sorts them, renders
 * them as text, signs that text and renames the result into place. Checking runs the other way:
 * the text is parsed and its signature verified, the signer's key is looked up among the anchors,
 * and only then are entries on disk compared with the list.
 */
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/Descriptor.hpp"

namespace parlorix::platform {
namespace {

// The line break belongs to the constant, so a match proves a complete first line and parse can
// skip exactly header.size() bytes.
constexpr std::string_view header = "parlorix-application-seal 1\n";
// Longer than any path the build makes; bounds the walk's depth too.
constexpr std::size_t maxPathLength = 4096;

// Does not return, so callers may use a value right after the check that guards it.
[[noreturn]] void malformed(const std::filesystem::path& application, std::string_view why) {
  throw CodeIdentityError(CodeStatus::badObjectFormat,
                          "The seal of " + application.string() + " " + std::string(why));
}

[[noreturn]] void modified(const std::string& path, std::string_view how) {
  throw CodeIdentityError(CodeStatus::resourceModified, path + " " + std::string(how));
}

// An empty path stands for the current directory, since opening "" fails. A link at the
// application path itself is followed; links are refused only below it. The result is -1 on
// failure and each caller checks it.
int openFolder(const std::filesystem::path& application) {
  return ::open(application.empty() ? "." : application.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// One entry found on disk, before its content is read.
struct Found {
  std::string path;
  ApplicationSeal::Kind kind;
  std::uint32_t mode;
  // Zero for a folder, the length of the target text for a link.
  std::uint64_t size;
};

// Calls `visit` for every folder, file and link below the folder, parents
// before their contents, without following any link. `visit` may read the
// entry through the descriptor of its folder and its name there. Throws
// std::runtime_error for any other kind of entry or a walk beyond bounds.
void walk(int folder, const std::string& prefix, std::size_t& count,
          const std::function<void(const Found&, int folder, const char* name)>& visit) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and `folder` stays open for the fstatat and openat calls below. Duplicates share one read
  // position, so every walk needs a freshly opened folder; a second walk over the same descriptor
  // would start at the end of the listing.
  Descriptor listing(::dup(folder));
  DIR* directory = listing.fd >= 0 ? ::fdopendir(listing.fd) : nullptr;
  if (!directory) throw std::runtime_error("cannot list " + (prefix.empty() ? "." : prefix));
  listing.fd = -1;  // owned by the stream now
  std::vector<std::string> names;
  while (dirent* item = ::readdir(directory)) {
    std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  // readdir returns names in no fixed order. Sorting makes the walk repeatable, so the same folder
  // reports the same first problem each time.
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    // The count is passed by reference through the recursion, so the limit applies to the whole
    // tree and not to each folder.
    if (++count > ApplicationSeal::maxEntries)
      throw std::runtime_error("the folder holds more than " +
                               std::to_string(ApplicationSeal::maxEntries) + " entries");
    // A level adds at least two bytes, a slash and one character, so 4096 bytes allow at most 2048
    // levels, and the recursion keeps a descriptor open for each level.
    if (path.size() > maxPathLength || !isSealablePath(path))
      throw std::runtime_error("the name " + path + " cannot be sealed");
    // Without AT_SYMLINK_NOFOLLOW this would describe the link's target, and the link case below
    // could not be reached.
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("cannot read " + path);
    ApplicationSeal::Kind kind;
    if (S_ISDIR(info.st_mode))
      kind = ApplicationSeal::Kind::folder;
    else if (S_ISREG(info.st_mode))
      kind = ApplicationSeal::Kind::file;
    else if (S_ISLNK(info.st_mode))
      kind = ApplicationSeal::Kind::link;
    else
      throw std::runtime_error(path + " is neither a file, a folder nor a link");
    // The size a file system reports for a folder depends on that file system, so it is replaced
    // by 0; otherwise a faithful copy on another disk would differ from its seal.
    const std::uint64_t size =
        kind == ApplicationSeal::Kind::folder ? 0 : static_cast<std::uint64_t>(info.st_size);
    // The mask drops the file type bits, so a regular file's 0100755 becomes 0755. The type
    // travels in `kind` instead.
    visit({path, kind, static_cast<std::uint32_t>(info.st_mode & 07777), size}, folder,
          name.c_str());
    if (kind == ApplicationSeal::Kind::folder) {
      // The entry was a folder when fstatat looked. O_NOFOLLOW makes the open fail if a link has
      // taken its place since, so the walk does not leave the tree that way.
      Descriptor inner(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner.fd < 0) throw std::runtime_error("cannot open " + path);
      walk(inner.fd, path, count, visit);
    }
  }
}

// The digest of an entry's content, read through its folder without
// following a link; nothing when it cannot be read or is not `size` long.
std::optional<Sha256> contentDigest(const Found& found, int folder, const char* name) {
  switch (found.kind) {
    case ApplicationSeal::Kind::folder:
      return sha256({});
    case ApplicationSeal::Kind::link: {
      // readlinkat adds no terminator and silently cuts a target that does not fit. A cut length
      // differs from the size fstatat reported, so part of a target is not digested as if it were
      // the whole.
      char target[maxPathLength + 1];
      ssize_t length = ::readlinkat(folder, name, target, sizeof target);
      if (length < 0 || static_cast<std::uint64_t>(length) != found.size) return std::nullopt;
      return sha256(std::span(reinterpret_cast<const std::uint8_t*>(target),
                              static_cast<std::size_t>(length)));
    }
    case ApplicationSeal::Kind::file:
      break;
  }
  // The entry may have been replaced since the walk looked at it. O_NONBLOCK keeps the open from
  // hanging on a FIFO, and fstat on the open descriptor then confirms that it is a regular file of
  // the expected size.
  Descriptor file(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != found.size)
    return std::nullopt;
  return sha256OfDescriptor(file.fd, found.size);
}

std::string modeText(std::uint32_t mode) {
  char text[8];
  // The mode has been masked with 07777 or read from four octal digits, so four digits and the
  // terminator fit in the eight bytes. A mode of 493 decimal gives "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// "entry <kind> <mode> <size> <digest> <path>"
std::string entryLine(const ApplicationSeal::Entry& e) {
  return "entry " + std::string(1, static_cast<char>(e.kind)) + " " + modeText(e.mode) + " " +
         std::to_string(e.size) + " " + hex(e.digest) + " " + e.path;
}

// Reads only the form entryLine writes (no leading zeros, lower-case
// digits), so one seal has one text.
std::optional<ApplicationSeal::Entry> parseEntry(std::string_view line) {
  const std::string_view whole = line;
  // Eight characters guarantee that line[0] and line[1] exist once the six of "entry " are
  // removed.
  if (!line.starts_with("entry ") || line.size() < 8) return std::nullopt;
  line.remove_prefix(6);
  ApplicationSeal::Entry e;
  const char kind = line[0];
  if (kind != 'd' && kind != 'f' && kind != 'l') return std::nullopt;
  e.kind = static_cast<ApplicationSeal::Kind>(kind);
  // For "f 0755 12 ..." the kind is at 0, the mode at 2 to 5 and the spaces at 1 and 6. The length
  // is tested before line[6] is read.
  if (line[1] != ' ' || line.size() < 7 || line[6] != ' ') return std::nullopt;
  std::string_view mode = line.substr(2, 4);
  if (!std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; }))
    return std::nullopt;
  std::from_chars(mode.data(), mode.data() + 4, e.mode, 8);
  line.remove_prefix(7);
  std::size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  // from_chars reports a number beyond 64 bits as an error, and stopping before the space means a
  // character that is no digit, as in "12x". Leading zeros still pass here and are caught by the
  // comparison with entryLine.
  auto [end, error] = std::from_chars(line.data(), line.data() + space, e.size);
  if (error != std::errc() || end != line.data() + space) return std::nullopt;
  line.remove_prefix(space + 1);
  // 66 is 64 digits, a space and at least one character of path. The path is the rest of the line,
  // so it may itself contain spaces.
  if (line.size() < 66 || line[64] != ' ') return std::nullopt;
  auto digest = fromHex(line.substr(0, 64));
  if (!digest) return std::nullopt;
  std::copy(digest->begin(), digest->end(), e.digest.begin());
  e.path = std::string(line.substr(65));
  // The same limits as in walk, so a path that signing accepted can be read back.
  if (e.path.size() > maxPathLength || !isSealablePath(e.path)) return std::nullopt;
  if (e.kind == ApplicationSeal::Kind::folder && e.size != 0) return std::nullopt;
  // Writing the entry again and comparing refuses every other spelling of the same values: a size
  // of "007" parses as 7 and is written as "7", so the line does not match.
  if (entryLine(e) != whole) return std::nullopt;
  return e;
}

// A valid signature shows only that the holder of the named key made the seal; this decides
// whether that key counts. With no anchors every seal is refused.
void requireTrusted(const ApplicationSeal& seal, const std::vector<PublicKey>& anchors) {
  if (std::find(anchors.begin(), anchors.end(), seal.key) == anchors.end())
    throw CodeIdentityError(CodeStatus::requirementFailed,
                            "The application is sealed by a key this build does not trust");
}

}  // namespace

// The order of the lines must stay the one parse expects: identifier, version, key, then entries.
// Each line ends in a line break, including the last, which parse needs to find the signature
// line.
std::string ApplicationSeal::signedText() const {
  std::string text(header);
  text += "identifier " + identifier + "\n";
  text += "version " + version + "\n";
  text += "key " + key.hex() + "\n";
  for (const auto& e : entries)
    text += entryLine(e) + "\n";
  return text;
}

// A binary search, correct only while the entries ascend by path; sign sorts them and parse
// refuses any other order. The pointer leads into `entries` and is valid until that vector changes
// or goes away.
const ApplicationSeal::Entry* ApplicationSeal::entry(std::string_view path) const {
  auto at = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return at != entries.end() && at->path == path ? &*at : nullptr;
}

void ApplicationSeal::sign(const std::filesystem::path& application, std::string_view identifier,
                           std::string_view version, const SigningKey& key) {
  if (!isOneLineText(identifier) || identifier.find(' ') != std::string_view::npos)
    throw std::invalid_argument("unusable application identifier");
  if (!isOneLineText(version) || version.find(' ') != std::string_view::npos)
    throw std::invalid_argument("unusable application version");
  // The partial file is Contents/Seal.part, beside its target, so the rename stays within one
  // folder. Contents must exist already, as nothing here creates it.
  const auto target = application / location;
  auto partial = target;
  partial += ".part";
  std::error_code ignored;
  // A half-written seal of an earlier run would otherwise be listed.
  std::filesystem::remove(partial, ignored);

  Descriptor root(openFolder(application));
  if (root.fd < 0) throw std::runtime_error("cannot open " + application.string());
  std::vector<Entry> entries;
  std::size_t count = 0;
  walk(root.fd, "", count, [&](const Found& found, int folder, const char* name) {
    // The seal cannot list itself, because its own digest would have to be part of the text being
    // digested.
    if (found.path == location) return;
    // Links are exempt because their own permission bits mean little; on Linux they read as 0777,
    // which would refuse every link.
    if (found.kind != Kind::link && (found.mode & (S_IWOTH | S_ISUID | S_ISGID | S_ISVTX)))
      throw std::runtime_error(found.path + " may be changed by other users or has set-id bits");
    auto digest = contentDigest(found, folder, name);
    if (!digest) throw std::runtime_error("cannot read " + found.path);
    // Entries arrive in walk order, for example "a", "a/x", "a.b". By whole path the order is "a",
    // "a.b", "a/x", because '.' sorts before '/', and parse would refuse the list without the sort
    // below.
    entries.push_back({found.path, found.kind, found.mode, found.size, *digest});
  });
  // The walk sorts each folder's names; the seal orders whole paths.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::string text =
      ApplicationSeal{std::string(identifier), std::string(version), key.publicKey(), entries}
          .signedText();
  auto signature =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  text += "signature " + hex(signature) + "\n";
  {
    // The block closes the stream before the rename, and the flush brings a failed write to light
    // while the old seal is still in place.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    // A leftover partial file would count as an added entry in a later check.
    std::filesystem::remove(partial, ignored);
    throw std::runtime_error("cannot write " + target.string() + ": " + ec.message());
  }
}

ApplicationSeal ApplicationSeal::read(const std::filesystem::path& application) {
  Descriptor root(openFolder(application));
  if (root.fd < 0)
    throw CodeIdentityError(CodeStatus::unsigned_, application.string() + " is not sealed");
  struct stat info {};
  const std::string where(location);
  // This look comes first to tell the two failures apart: nothing at that name is unsigned_, while
  // something there that cannot be opened as a regular file is badObjectFormat.
  if (::fstatat(root.fd, where.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    throw CodeIdentityError(CodeStatus::unsigned_, application.string() + " is not sealed");
  Descriptor file(openRegularBeneath(root.fd, location));
  if (file.fd < 0) malformed(application, "is not a file");
  // Refuses a big file before reading it. The limit is passed to readBounded as well, because the
  // file can grow after this look or fstat can fail.
  if (::fstat(file.fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > maxSize)
    malformed(application, "is too big");
  std::string text;
  if (!readBounded(file.fd, maxSize, text)) malformed(application, "cannot be read");
  return parse(text, application);
}

ApplicationSeal ApplicationSeal::parse(std::string_view text,
                                       const std::filesystem::path& application) {
  if (text.size() > maxSize) malformed(application, "is too big");
  if (!text.starts_with(header)) malformed(application, "has no header");
  // The first line break in the text ends the header, so the match cannot lie before it and
  // signedPart holds at least the whole header.
  const std::size_t signatureLine = text.rfind("\nsignature ");
  if (signatureLine == std::string_view::npos || text.back() != '\n')
    malformed(application, "has no signature");
  const std::string_view signedPart(text.data(), signatureLine + 1);
  // "\nsignature " is 11 characters and the final line break is one more, hence 12. As the text
  // ends in a line break, the length cannot fall below zero; an empty signature fails the size
  // test.
  auto signature = fromHex(text.substr(signatureLine + 11, text.size() - signatureLine - 12));
  if (!signature || signature->size() != PublicKey::signatureSize)
    malformed(application, "has an unreadable signature");

  std::optional<std::string> identifier, version;
  std::optional<PublicKey> key;
  std::vector<Entry> entries;
  std::string_view rest = signedPart.substr(header.size());
  while (!rest.empty()) {
    // signedPart ends with a line break, so one is found on every pass and `end` is a valid
    // position.
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // The first value still unset tells which line must come next, so the three leading lines are
    // accepted once each and in this order only.
    if (!identifier) {
      if (!line.starts_with("identifier ") || !isOneLineText(line.substr(11)))
        malformed(application, "has no usable identifier");
      identifier = std::string(line.substr(11));
    } else if (!version) {
      if (!line.starts_with("version ") || !isOneLineText(line.substr(8)))
        malformed(application, "has no usable version");
      version = std::string(line.substr(8));
    } else if (!key) {
      if (line.starts_with("key ")) key = PublicKey::fromHex(line.substr(4));
      // Comparing with the key's own spelling allows just one text per key. When the line is no
      // key line, `key` is still unset and substr is not reached.
      if (!key || key->hex() != line.substr(4)) malformed(application, "has an unreadable key");
    } else {
      auto e = parseEntry(line);
      if (!e) malformed(application, "has an unreadable entry line");
      // Ascending order makes every path appear once and lets a lookup
      // search; more lines than any folder may hold are refused.
      if (!entries.empty() && !(entries.back().path < e->path))
        malformed(application, "lists its entries out of order");
      if (entries.size() == maxEntries) malformed(application, "lists too many entries");
      entries.push_back(std::move(*e));
    }
  }
  // The key is read last of the three, so its presence proves that the identifier and version were
  // read too.
  if (!key) malformed(application, "lacks its identifier, version or key");
  ApplicationSeal seal{std::move(*identifier), std::move(*version), *key, std::move(entries)};
  auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(signedPart.data()), signedPart.size());
  // Checked over the bytes as received, not over a text built anew. It has to come after parsing,
  // since the key is named inside the text.
  if (!seal.key.verify(bytes, *signature))
    throw CodeIdentityError(CodeStatus::signatureFailed,
                            "The seal of " + application.string() + " does not match its key");
  return seal;
}

ApplicationSeal ApplicationSeal::verify(const std::filesystem::path& application,
                                        const std::vector<PublicKey>& anchors) {
  ApplicationSeal seal = read(application);
  requireTrusted(seal, anchors);
  Descriptor root(openFolder(application));
  if (root.fd < 0) modified(application.string(), "cannot be opened");
  std::size_t count = 0, matched = 0;
  try {
    walk(root.fd, "", count, [&](const Found& found, int folder, const char* name) {
      if (found.path == location) return;
      const Entry* sealed = seal.entry(found.path);
      // modified does not return, so `sealed` is not null from here on.
      if (!sealed) modified(found.path, "was added");
      // Kind, mode and size first: a changed entry is told without reading
      // it, and no file is read past its sealed size.
      if (sealed->kind != found.kind || sealed->mode != found.mode || sealed->size != found.size)
        modified(found.path, "was changed");
      auto digest = contentDigest(found, folder, name);
      if (!digest || *digest != sealed->digest) modified(found.path, "was changed");
      ++matched;
    });
  } catch (const std::runtime_error& error) {
    // The walk's own failures, such as a FIFO or a folder that cannot be opened, count as a
    // modification: signing uses the same walk and would not have sealed such a tree.
    modified(application.string(), error.what());
  }
  // Paths on disk are distinct and so are sealed paths, so equal counts mean that the two sets are
  // equal. With five entries sealed and one deleted, four match and the search below names the
  // fifth.
  if (matched != seal.entries.size()) {
    // Some sealed entry was not met: name the first one missing.
    for (const auto& e : seal.entries) {
      struct stat info {};
      if (::fstatat(root.fd, e.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        modified(e.path, "is missing");
    }
    // Reached when every listed path answers now although the walk did not meet them all, for
    // instance because one came back in between.
    modified(application.string(), "does not hold what its seal lists");
  }
  return seal;
}

// Looks at a single file and says nothing about the rest of the folder, which makes it cheaper
// than verify. The path must be spelled as in the seal, since it is looked up byte for byte.
ApplicationSeal ApplicationSeal::verifyProgram(const std::filesystem::path& application,
                                               std::string_view relative,
                                               const std::vector<PublicKey>& anchors) {
  ApplicationSeal seal = read(application);
  requireTrusted(seal, anchors);
  const std::string path(relative);
  const Entry* sealed = seal.entry(path);
  if (!sealed || sealed->kind != Kind::file) modified(path, "is not sealed");
  Descriptor root(openFolder(application));
  // A folder that cannot be opened yields -1 here and is reported below as a missing program.
  Descriptor file(root.fd < 0 ? -1 : openRegularBeneath(root.fd, path));
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) modified(path, "is missing");
  // Mode and size come from the open descriptor that is digested next, so all three describe the
  // same file even if the name is given to another one meanwhile.
  if ((info.st_mode & 07777) != sealed->mode ||
      static_cast<std::uint64_t>(info.st_size) != sealed->size)
    modified(path, "was changed");
  auto digest = sha256OfDescriptor(file.fd, sealed->size);
  if (!digest || *digest != sealed->digest) modified(path, "was changed");
  return seal;
}

std::optional<std::string> ApplicationSeal::refusalToStart(const std::filesystem::path& application,
                                                           std::string_view relative,
                                                           const std::vector<PublicKey>& anchors) {
  try {
    verifyProgram(application, relative, anchors);
    return std::nullopt;
  } catch (const CodeIdentityError& error) {
    // CodeIdentityError has its own handler, placed first, because it carries a status worth
    // logging; other exceptions offer only their text.
    return "its seal does not verify: " + error.detail() + " (status " +
           std::to_string(error.status()) + ")";
  } catch (const std::exception& error) {
    return std::string("its seal cannot be checked: ") + error.what();
  }
}

}  // namespace parlorix::platform
