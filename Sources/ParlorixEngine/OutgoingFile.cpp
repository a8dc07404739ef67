/*
 * Turns a path into a checked description of a file to send, and turns received names into ones
 * that stay a single path component. The sending side normalises the path, inspects the file on
 * disk, then takes kind and MIME type from the extension table; a failed check throws
 * `ErrorCode::file`. The receiving side builds a name from message data or cleans a given one,
 * both through the same filter for unseen characters. `unique` then finds a free path by adding a
 * number. Nothing here writes to disk, and the only shared state is two constant tables.
 */
#include "ParlorixEngine/OutgoingFile.hpp"

#include <pwd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/AgentText.hpp"

namespace parlorix {

namespace fs = std::filesystem;

namespace {

// The longest file name, in user-perceived characters, a received name keeps.
constexpr std::size_t safeNameLength = 120;

// Never returns, so code after a refusal may rely on the check having passed.
[[noreturn]] void refuse(std::string message) {
  throw ParlorixError(ErrorCode::file, std::move(message));
}

// An empty HOME counts as unset; the user database comes next, and "/" is the last resort, so the
// result is never null.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// Works byte by byte; taking each as `unsigned char` matters, because `std::tolower` is undefined
// for the negative values a plain `char` can hold.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Drops what a name must not carry unseen: default-ignorable code points
// (joiners, direction marks) and control and format characters. Invalid
// UTF-8 goes too.
std::string withoutInvisibles(const std::string& text) {
  std::string kept;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t start = offset;
    UChar32 c;
    // Moves `offset` past the sequence it reads, malformed or not, so the loop always advances; a
    // negative `c` marks invalid bytes.
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) continue;
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    auto category = u_charType(c);
    // Line breaks and tabs are control characters too: they vanish without a space in their place,
    // so "a", newline, "b" becomes "ab".
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
    // Copies the original bytes of the code point, so what is kept needs no encoding again.
    kept.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
  }
  return kept;
}

}  // namespace

// Keys are lowercase and carry no dot, because `describe` looks them up in that form. The kind
// decides how a file goes out, apart from its MIME type: "heic" and "wav" go as documents, "gif"
// as video, and only "opus" as a voice message.
const std::map<std::string, OutgoingFile::Type>& OutgoingFile::types() {
  static const std::map<std::string, Type> table{
      {"jpg", {MessageKind::image, "image/jpeg"}},
      {"jpeg", {MessageKind::image, "image/jpeg"}},
      {"png", {MessageKind::image, "image/png"}},
      {"webp", {MessageKind::image, "image/webp"}},
      {"heic", {MessageKind::document, "image/heic"}},
      {"gif", {MessageKind::video, "image/gif"}},
      {"mp4", {MessageKind::video, "video/mp4"}},
      {"m4v", {MessageKind::video, "video/mp4"}},
      {"mov", {MessageKind::video, "video/quicktime"}},
      {"3gp", {MessageKind::video, "video/3gpp"}},
      {"mp3", {MessageKind::audio, "audio/mpeg"}},
      {"m4a", {MessageKind::audio, "audio/mp4"}},
      {"aac", {MessageKind::audio, "audio/aac"}},
      {"ogg", {MessageKind::audio, "audio/ogg"}},
      {"opus", {MessageKind::voice, "audio/ogg; codecs=opus"}},
      {"wav", {MessageKind::document, "audio/wav"}},
      {"pdf", {MessageKind::document, "application/pdf"}},
      {"txt", {MessageKind::document, "text/plain"}},
      {"csv", {MessageKind::document, "text/csv"}},
      {"zip", {MessageKind::document, "application/zip"}},
      {"doc", {MessageKind::document, "application/msword"}},
      {"docx",
       {MessageKind::document,
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"xls", {MessageKind::document, "application/vnd.ms-excel"}},
      {"xlsx",
       {MessageKind::document,
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
      {"ppt", {MessageKind::document, "application/vnd.ms-powerpoint"}},
      {"pptx",
       {MessageKind::document,
        "application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
      {"pages", {MessageKind::document, "application/vnd.apple.pages"}},
      {"numbers", {MessageKind::document, "application/vnd.apple.numbers"}},
      {"key", {MessageKind::document, "application/vnd.apple.keynote"}},
      {"json", {MessageKind::document, "application/json"}},
      {"vcf", {MessageKind::document, "text/vcard"}},
      {"ics", {MessageKind::document, "text/calendar"}},
  };
  return table;
}

// Has no suspension point of its own, so the file system calls block the thread that runs it. The
// checks go from existence to size, so each refusal names the first thing wrong.
boost::asio::awaitable<OutgoingFile> OutgoingFile::describe(std::string path, bool asDocument) {
  // Only "~/" is expanded; "~name/a.pdf" stays relative and is refused by the next check.
  if (path.starts_with("~/")) path = (fs::path(homeFolder()) / path.substr(2)).string();
  if (!path.starts_with("/")) refuse("file: give an absolute path.");
  // Purely textual: "/a/../b.pdf" becomes "/b.pdf" without asking the disk whether "a" is a link.
  auto standard = fs::path(path).lexically_normal();
  // "/a/b/" standardises to "/a/b/"; the record keeps no trailing slash.
  if (standard.has_parent_path() && standard.filename().empty() && standard != "/") {
    standard = standard.parent_path();
  }
  path = standard.string();

  std::error_code failure;
  // Follows links, so a link to a file passes and a dangling one is reported as no file.
  auto status = fs::status(standard, failure);
  if (failure || !fs::exists(status)) refuse("No file at " + path + ".");
  if (fs::is_directory(status)) refuse(path + " is a folder; send a file.");
  if (::access(path.c_str(), R_OK) != 0) refuse(path + " can't be read.");
  auto size = fs::file_size(standard, failure);
  if (failure || size == 0) refuse(path + " is empty.");
  auto fileName = standard.filename().string();
  // A file of exactly `maximumSize` bytes still passes.
  if (size > static_cast<std::uintmax_t>(maximumSize)) {
    refuse(fileName + " is larger than the 100 MB Parlorix sends.");
  }

  // These defaults stay for a missing or unknown extension.
  OutgoingFile file{MessageKind::document, path, fileName, "application/octet-stream",
                    static_cast<std::int64_t>(size)};
  auto extension = standard.extension().string();
  if (!extension.empty()) {
    // Only the last extension counts, without its dot: "photo.JPG" looks up "jpg", "a.tar.gz"
    // looks up "gz".
    auto found = types().find(lowercased(extension.substr(1)));
    if (found != types().end()) {
      // `asDocument` changes the kind alone; "photo.jpg" then goes as a document that is still
      // "image/jpeg".
      file.kind = asDocument ? MessageKind::document : found->second.kind;
      file.mimeType = found->second.mimeType;
    }
  }
  co_return file;
}

std::string OutgoingFile::fileExtension(const std::optional<std::string>& mimeType,
                                        const MessageKind& kind) {
  static const std::map<std::string, std::string, std::less<>> extensions{
      {"image/jpeg", "jpg"}, {"image/png", "png"},       {"image/webp", "webp"},
      {"video/mp4", "mp4"},  {"audio/ogg", "ogg"},       {"audio/mpeg", "mp3"},
      {"audio/mp4", "m4a"},  {"application/pdf", "pdf"},
  };
  if (mimeType) {
    std::string_view type(*mimeType);
    // Drops parameters before the lookup: "audio/ogg; codecs=opus" is found as "audio/ogg" and
    // gives "ogg". Without a semicolon the whole type is kept.
    type = type.substr(0, type.find(';'));
    if (auto found = extensions.find(type); found != extensions.end()) return found->second;
  }
  return kind == MessageKind::sticker ? "webp" : "bin";
}

std::string OutgoingFile::defaultName(const MessageKind& kind,
                                      const std::optional<std::string>& mimeType,
                                      const std::string& id) {
  // The id is whatever the sender's device chose. The name must stay one
  // component inside the chat's folder, so no separator or invisible
  // character of it survives; the leading "WhatsApp " keeps it from ever
  // being "." or "..".
  std::string name =
      withoutInvisibles("WhatsApp " + std::string(kind.name()) + " " + AgentText::prefix(id, 8) +
                        "." + fileExtension(mimeType, kind));
  // Comparing single bytes cannot damage other characters, since UTF-8 never uses ASCII bytes
  // inside a longer sequence. An id part "AB/CD:EF" ends up as "AB-CD-EF".
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '-');
  return name;
}

// Keeps the last non-empty piece between separators of either style: "..\docs/a.pdf/" gives
// "a.pdf". Returns none when nothing is left, as for "/" or "a/..", with no fallback to an earlier
// piece.
std::optional<std::string> OutgoingFile::safeName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string last;
  std::string piece;
  for (char c : *name) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) last = std::move(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) last = std::move(piece);

  // Must come before the trimming: an invisible mark in front of ".." would otherwise shield the
  // dots from it.
  std::string kept = withoutInvisibles(last);
  // Also before the trimming, so a leading colon turns into a dash and is stripped with the
  // others: ":a.pdf" becomes "a.pdf".
  std::replace(kept.begin(), kept.end(), ':', '-');
  // Trimming can uncover a leading dot again (a no-break space before "..")
  // so both run until neither changes the name: it never names "." or "..".
  for (std::string before; before != kept;) {
    before = kept;
    auto lead = kept.find_first_not_of(".- ");
    kept = lead == std::string::npos ? std::string() : kept.substr(lead);
    kept = AgentText::trimmed(kept);
  }
  // Shortening last is harmless to the trimming, since a cut at the end cannot uncover a leading
  // dot.
  kept = AgentText::prefix(kept, safeNameLength);
  if (kept.empty()) return std::nullopt;
  return kept;
}

fs::path OutgoingFile::unique(const fs::path& path) {
  return unique(path, [](const fs::path&) { return false; });
}

// Reserves nothing: the path is free only at the moment of the check. `alsoTaken` lets the caller
// rule out further names and is asked only about paths where the disk has no entry.
fs::path OutgoingFile::unique(const fs::path& path,
                              const std::function<bool(const fs::path&)>& alsoTaken) {
  std::error_code failure;
  // A dangling link counts as taken: writing there would follow it.
  auto taken = [&](const fs::path& candidate) {
    return fs::symlink_status(candidate, failure).type() != fs::file_type::not_found ||
           alsoTaken(candidate);
  };
  if (!taken(path)) return path;
  auto folder = path.parent_path();
  auto stem = path.stem().string();
  auto extension = path.extension().string();
  // Numbers start at 2, the unnumbered name counting as the first, and go before the last
  // extension: "report.pdf" is followed by "report 2.pdf", "a.tar.gz" by "a.tar 2.gz".
  for (std::int64_t number = 2;; ++number) {
    auto candidate = folder / (stem + " " + std::to_string(number) + extension);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace parlorix
