/*
 * Signs the programs found in an application folder and then seals the folder, as one operation
 * that cleans up after itself when it fails. A fixed table drives the work: a first pass only
 * looks and collects the programs present, then the version is read, and only after that does a
 * second pass write one manifest per program. The list of manifests written so far is what a
 * failure uses to remove them again.
 */
#include "ParlorixCodeSign/ApplicationSigner.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "HubletJSON/JSON.hpp"
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"

namespace parlorix::codesign {
namespace {

namespace ProductIdentity = platform::ProductIdentity;

// Each executable lies where the program that starts it looks for it.
constexpr std::string_view servicePath =
    "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService";

// The order counts: signApplication walks the table from top to bottom and returns the programs in
// the same order. The flag decides what absence means, so a folder with just the first two entries
// is signed and gives two programs, while one without either of them is refused.
constexpr std::array<Program, 4> table{{
    {"Contents/MacOS/Parlorix", ProductIdentity::application, true},
    {"Contents/Helpers/parlorix", ProductIdentity::bridgeHelper, true},
    {servicePath, ProductIdentity::whatsAppService, false},
    {"Contents/Helpers/parlorix-wake-helper", ProductIdentity::wakeHelper, false},
}};

void removeQuietly(const std::filesystem::path& file) {
  // The overload with an error code does not throw for a failed removal, so clean-up inside a
  // catch block goes on to the next file and the first error stays the one reported. A file that
  // is not there is no error.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

std::string applicationVersion(const std::filesystem::path& folder) {
  const auto info = folder / "Contents/Info";
  std::ifstream in(info, std::ios::binary);
  if (!in) throw SigningError(folder.string() + " has no readable Contents/Info.");
  std::string text(std::istreambuf_iterator<char>(in), {});
  try {
    const hublet::JSON json = hublet::JSON::parse(text);
    const hublet::JSON* version = json["CFBundleShortVersionString"];
    // A missing name, a value that is no string and an empty string all reach the throw below, and
    // so does text that does not parse.
    if (version && version->stringValue() && !version->stringValue()->empty())
      return *version->stringValue();
  } catch (const hublet::JSONParseError&) {
  }
  throw SigningError(info.string() + " names no version (CFBundleShortVersionString).");
}

std::span<const Program> programs() {
  return table;
}

std::vector<Program> signApplication(const std::filesystem::path& folder,
                                     const platform::SigningKey& key) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw SigningError(folder.string() + " is not an application folder.");

  std::vector<Program> present;
  for (const Program& program : table) {
    const auto executable = folder / program.path;
    // The seal lies beside the path a process was started from, which the
    // system reports with links resolved: a link here would be signed in the
    // wrong place.
    auto status = std::filesystem::symlink_status(executable, ec);
    // A status that cannot be read counts as absence, which is an error only for a required
    // program.
    if (!ec && std::filesystem::is_regular_file(status)) {
      present.push_back(program);
    } else if (!ec && std::filesystem::exists(status)) {
      throw SigningError(executable.string() + " is not a regular file.");
    } else if (program.required) {
      throw SigningError(folder.string() + " has no " + std::string(program.path) +
                         "; build the application first.");
    }
  }

  // Read before the first manifest is written, so a folder without a version fails unchanged.
  const std::string version = applicationVersion(folder);
  std::vector<std::filesystem::path> written;
  for (const Program& program : present) {
    const auto executable = folder / program.path;
    const auto manifest = platform::CodeManifest::location(executable);
    try {
      platform::CodeManifest::sign(executable, program.identifier, {}, key);
      // Recorded only once signing has returned. When the second of two programs fails, the list
      // holds the first one's manifest, and the second leaves at most its ".part" file; both are
      // removed.
      written.push_back(manifest);
    } catch (const std::exception& error) {
      removeQuietly(std::filesystem::path(manifest.string() + ".part"));
      for (const auto& done : written)
        removeQuietly(done);
      throw SigningError("Signing " + executable.string() + " failed: " + error.what());
    }
  }
  // The seal comes last: it lists the executables' own manifests too.
  try {
    platform::ApplicationSeal::sign(folder, ProductIdentity::application, version, key);
  } catch (const std::exception& error) {
    for (const auto& done : written)
      removeQuietly(done);
    throw SigningError("Sealing " + folder.string() + " failed: " + error.what());
  }
  return present;
}

}  // namespace parlorix::codesign
