// A certificate authority of the test's own and a host certificate for
// "localhost" that it issued, made with the openssl tool in a folder: what
// a local HTTPS stand-in for the update host serves, and what the client is
// told to trust in place of the system's authorities.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace renovo::testing {

struct TestAuthority {
  // PEM texts.
  std::string authority;
  std::string hostCertificate;
  std::string hostKey;
  // The authority's certificate as a file, for SSL_CERT_FILE.
  std::filesystem::path authorityFile;

  // Nothing when the openssl tool is missing or fails.
  static std::optional<TestAuthority> make(const std::filesystem::path& folder);
};

}  // namespace renovo::testing
