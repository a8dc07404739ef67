/*
 * Hashes bytes and files with SHA-256, opens files strictly beneath a folder, and checks and
 * converts the text that manifests hold. The file digests all end in one loop that reads a
 * descriptor in blocks under a size limit; the variants differ in how they open the file. Failures
 * to open or read come back as an empty result or -1, while a missing SHA-256 implementation
 * throws. Functions that open a descriptor close it themselves, except openRegularBeneath, whose
 * caller owns the one returned.
 */
#include "ParlorixPlatform/codeidentity/Digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

namespace parlorix::platform {
namespace {

// Serves one digest: any number of update() calls, then a single finish(), after which the context
// must not be fed again.
struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx, data, size); }
  Sha256 finish() {
    Sha256 out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &length);
    return out;
  }

  EVP_MD_CTX* ctx;
};

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> bytes) {
  DigestContext context;
  context.update(bytes.data(), bytes.size());
  return context.finish();
}

std::optional<Sha256> sha256OfDescriptor(int fd, std::uint64_t largest) {
  DigestContext context;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the block is hashed. With a limit of 65536, a file of 65537 bytes passes its
    // first full block and is refused at the next byte.
    if (total > largest) return std::nullopt;
    context.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return context.finish();
}

std::optional<Sha256> sha256OfFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto digest = sha256OfDescriptor(fd);
  ::close(fd);
  return digest;
}

// Walks one component at a time: for lib/a/b.so it opens lib, then a beneath it, then b.so. Only
// descriptors opened here are closed; the caller's folder stays open.
int openRegularBeneath(int folder, std::string_view relative) {
  int at = folder;
  int opened = -1;
  auto step = [&](int next) {
    if (opened >= 0) ::close(opened);
    opened = next;
    at = next;
  };
  std::size_t start = 0;
  for (;;) {
    std::size_t end = relative.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string part(relative.substr(start, last ? std::string_view::npos : end - start));
    // An empty part covers an empty path and a leading, doubled or trailing slash. It must be
    // refused before openat(), which ignores the folder for an absolute path.
    if (part.empty() || part == "." || part == "..") {
      step(-1);
      return -1;
    }
    // O_NOFOLLOW at every step: a link anywhere in the path could lead out
    // of the folder, to a file its owner may not read.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
    // openat() runs before step() closes the parent, so the parent is still open while its child
    // is looked up.
    step(::openat(at, part.c_str(), flags));
    if (opened < 0) return -1;
    if (last) break;
    start = end + 1;
  }
  struct stat info {};
  // O_NONBLOCK let a FIFO open without a writer; this refuses it. Asking the descriptor, not the
  // path, means the file tested is the file read.
  if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(opened);
    return -1;
  }
  return opened;
}

std::optional<Sha256> sha256Beneath(int folder, std::string_view relative, std::uint64_t largest) {
  int fd = openRegularBeneath(folder, relative);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Sha256> digest;
  // The size test spares reading a file already too large; the limit is passed on as well because
  // the file may grow afterwards.
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) <= largest)
    digest = sha256OfDescriptor(fd, largest);
  ::close(fd);
  return digest;
}

bool readBounded(int fd, std::uintmax_t largest, std::string& text) {
  char buffer[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    // text is appended to, so whatever it held before counts towards the limit, and after a
    // failure it keeps what was read so far.
    if (text.size() > largest) return false;
  }
}

bool isOneLineText(std::string_view text) {
  if (text.empty()) return false;
  // The cast lets bytes from 0x80 up, as in UTF-8 names, pass; as negative chars they would
  // compare below 0x20.
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool isSealablePath(std::string_view path) {
  if (!isOneLineText(path) || path.front() == '/') return false;
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash shows: for "a/" the second round starts at
  // 2 and finds an empty part.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view text) {
  // An even length makes text[i + 1] below valid. Empty text gives empty bytes, not a failure.
  if (text.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "a7" this is 10 << 4 | 7, which is 167.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace parlorix::platform
