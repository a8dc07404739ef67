// The seal of a whole application folder: one manifest at Contents/Seal,
// signed with the maker's Ed25519 key, that lists every folder, file and
// symbolic link below the application folder (the seal itself aside) with
// its type, permission bits, size and SHA-256, together with the
// application's identifier and version. A copy whose entries differ from
// the list in any way (one more, one fewer, another mode, other bytes) does
// not verify, so an update that replays signed executables beside changed
// units, services or Info is refused whole.
//
// The text, UTF-8 with LF line ends:
//   parlorix-application-seal 1
//   identifier <application identifier>
//   version <the version the updater compares>
//   key <64 hexadecimal digits: the signer's public key>
//   entry <d|f|l> <mode: 4 octal digits> <size> <64 hex digits: SHA-256> <path>
//   ... one line per entry, paths relative to the application folder, in
//       strictly ascending byte order ...
//   signature <128 hexadecimal digits over every byte before this line>
// A folder's content is empty (size 0, the SHA-256 of no bytes); a link's
// content is its target text. Paths are one line each and have no empty,
// "." or ".." component.
//
// Plain functions on the calling thread; a check reads the folder through
// descriptors without following links, and opens nothing until the seal's
// signer is known to be trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixPlatform/codeidentity/PublicKey.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

namespace parlorix::platform {

struct ApplicationSeal {
  enum class Kind : char { folder = 'd', file = 'f', link = 'l' };
  struct Entry {
    std::string path;
    Kind kind = Kind::file;
    // Permission bits (07777).
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    Sha256 digest{};
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Where the seal lies, relative to the application folder.
  static constexpr std::string_view location = "Contents/Seal";
  // No seal lists more entries, and none is read past this size.
  static constexpr std::size_t maxEntries = 100'000;
  static constexpr std::uintmax_t maxSize = 32 << 20;

  std::string identifier;
  std::string version;
  PublicKey key;
  std::vector<Entry> entries;

  // The signing team: the signer key's fingerprint.
  std::string team() const { return key.fingerprint(); }
  const Entry* entry(std::string_view path) const;

  // Lists the folder as it is now and writes the signed seal into it
  // (aside, then renamed). Throws std::invalid_argument for an unusable
  // identifier or version, std::runtime_error when an entry cannot be
  // sealed (a FIFO, device or socket, a name with a line break, a file
  // others may write, set-id bits) or the seal cannot be written.
  static void sign(const std::filesystem::path& application, std::string_view identifier,
                   std::string_view version, const SigningKey& key);

  // Reads the seal and checks its signature against the key it names.
  // Throws CodeIdentityError: unsigned_ when there is none, badObjectFormat
  // when it does not read, signatureFailed when the signature is wrong.
  static ApplicationSeal read(const std::filesystem::path& application);
  // The same for a seal's text; `application` only names it in errors.
  static ApplicationSeal parse(std::string_view text, const std::filesystem::path& application);
  // The text the signature covers: every line before the signature's.
  std::string signedText() const;

  // The whole check: the seal reads, its key is one of `anchors`, and the
  // folder holds exactly the entries it lists. Returns the seal; throws
  // CodeIdentityError as read does, requirementFailed for a signer that is
  // not trusted, resourceModified (naming the path) for any difference.
  static ApplicationSeal verify(const std::filesystem::path& application,
                                const std::vector<PublicKey>& anchors);

  // The check of one program before it is started: the seal reads, its key
  // is trusted, and the regular file at `relative` is the one it lists
  // (mode, size, digest). Throws as verify does.
  static ApplicationSeal verifyProgram(const std::filesystem::path& application,
                                       std::string_view relative,
                                       const std::vector<PublicKey>& anchors);
  // Why the program at `relative` must not be started: nothing when
  // verifyProgram accepts it, otherwise the reason, for the log. Never
  // throws.
  static std::optional<std::string> refusalToStart(const std::filesystem::path& application,
                                                   std::string_view relative,
                                                   const std::vector<PublicKey>& anchors);
};

}  // namespace parlorix::platform
