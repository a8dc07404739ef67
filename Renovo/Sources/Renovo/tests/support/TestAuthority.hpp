// A certificate authority of the test's own and a host certificate for
// "localhost" that it issued, made with the openssl tool in a folder: what
// a local HTTPS stand-in for the update host serves, and what the client is
// told to trust in place of the system's authorities.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace renovo::testing {

// Starts a program (looked up in PATH) in the folder with its input and
// error output on /dev/null; its output goes to `output` when given, else
// to /dev/null. 0 when it cannot be started.
pid_t startIn(const std::filesystem::path& folder, std::vector<std::string> words, int output = -1);
// The same, run to its end: its exit status, or -1.
int runIn(const std::filesystem::path& folder, std::vector<std::string> words);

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
