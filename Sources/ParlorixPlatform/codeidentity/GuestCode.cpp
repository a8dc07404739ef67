#include "ParlorixPlatform/codeidentity/GuestCode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/Descriptor.hpp"

namespace parlorix::platform {
namespace {

[[noreturn]] void gone(std::int32_t pid) {
  throw CodeIdentityError(CodeStatus::noSuchCode,
                          "The code of process " + std::to_string(pid) + " cannot be read");
}

}  // namespace

GuestCode GuestCode::byToken(std::span<const std::uint8_t> token) {
  auto decoded = ProcessToken::decode(token);
  if (!decoded) throw CodeIdentityError(CodeStatus::invalidObjectReference, "Not a process token");
  return of(*decoded);
}

GuestCode::Image GuestCode::locate(const ProcessToken& token) {
  const std::string proc = "/proc/" + std::to_string(token.pid);
  // The start time is compared before and after the image is opened: when
  // it is the same both times, the process id was not handed to another
  // process in between, so the open image is that process's.
  if (!token.isCurrent()) gone(token.pid);
  Descriptor image(::open((proc + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
  char link[4096];
  ssize_t length = ::readlink((proc + "/exe").c_str(), link, sizeof link);
  if (image.fd < 0 || length <= 0 || length == static_cast<ssize_t>(sizeof link) ||
      !token.isCurrent())
    gone(token.pid);

  std::string path(link, static_cast<std::size_t>(length));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted) && ::access(path.c_str(), F_OK) != 0)
    path.resize(path.size() - deleted.size());
  return Image{std::move(image), std::filesystem::path(path)};
}

GuestCode GuestCode::of(const ProcessToken& token) {
  Image image = locate(token);
  // An image beyond what any check would hash is not worth reading.
  auto digest = sha256OfDescriptor(image.file.fd, CodeVerifier::largestSealedFile);
  if (!digest) gone(token.pid);
  return GuestCode{token, std::move(image.path), *digest};
}

GuestCode GuestCode::self() {
  auto token = ProcessToken::capture(static_cast<std::int32_t>(::getpid()),
                                     static_cast<std::uint32_t>(::getuid()));
  if (!token) gone(static_cast<std::int32_t>(::getpid()));
  return of(*token);
}

}  // namespace parlorix::platform
