// Where a product keeps its per-user files: the support folder, its
// "sessions" folder of sockets and descriptors, and the private /tmp folder
// that takes sockets whose primary path is too long for an address.
#pragma once

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Product.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace hublet {

struct SupportPaths {
  Product product;
  std::string directory;

  static constexpr std::size_t sunPathCapacity = 104;

  // The product's "SUPPORT_DIR" variable when set and not empty; otherwise
  // the product's folder in the user's data folder ($XDG_DATA_HOME from the
  // map, or home + "/.local/share").
  SupportPaths(Product product, const Environment& environment, const std::string& home);
  SupportPaths(std::string directory, Product product)
      : product(std::move(product)), directory(std::move(directory)) {}
  static SupportPaths current(const Product& product);
  // $HOME, or the password database's home folder.
  static std::string userHome();

  std::string sessions() const { return directory + "/sessions"; }
  std::string descriptorPath(std::int32_t pid) const;
  std::string socketPath(std::int32_t pid) const;
  std::string fallbackDirectory() const;
  bool usesFallback(std::int32_t pid) const;
  static bool fits(const std::string& path) { return path.size() < sunPathCapacity; }

  // Makes the support and sessions folders (0700) and, when the pid's socket
  // goes to the fallback folder, that folder too. Throws the file system's
  // error for the first two and TransportError for the fallback folder.
  void ensure(std::optional<std::int32_t> forSocketOf) const;

  friend bool operator==(const SupportPaths&, const SupportPaths&) = default;

 private:
  std::string primarySocketPath(std::int32_t pid) const;
};

// 32-bit FNV-1a of the bytes, as eight lower-case hexadecimal digits.
std::string fnv1aTag(const std::string& bytes);

}  // namespace hublet
