// Signs the executables of a built application folder (Parlorix.app) with
// the code-signing identifiers that their peers check: the application's
// own check, the bridge socket's helper policy, the WhatsApp service's
// client and the wake helper's peer requirement; then seals the whole
// folder, which the updater and the service's start check verify.
#pragma once

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixPlatform/codeidentity/SigningKey.hpp"

namespace parlorix::codesign {

struct Program {
  // Relative to the application folder.
  std::string_view path;
  std::string_view identifier;
  // A folder without it cannot be signed; the others are signed when the
  // build made them.
  bool required;
};

// Everything a folder is signed with, in signing order.
std::span<const Program> programs();

class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The version the folder's Contents/Info names (CFBundleShortVersionString).
// Throws SigningError when it names none.
std::string applicationVersion(const std::filesystem::path& folder);

// Signs each program the folder holds, then seals the whole folder at the
// version its Info names, and returns the programs signed. Nothing is
// written until every program and the version have been found, and a
// failure part way removes every manifest this call wrote (and any
// half-written one), so the folder is never left half signed. Throws
// SigningError.
std::vector<Program> signApplication(const std::filesystem::path& folder,
                                     const platform::SigningKey& key);

}  // namespace parlorix::codesign
