// parlorix-codesign: makes the person's code-signing key, signs and seals a
// built application folder with it, so that the product built here trusts
// its own helpers, and makes a release for the update host.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCodeSign/ApplicationSigner.hpp"
#include "ParlorixCodeSign/KeyFile.hpp"
#include "ParlorixCodeSign/Release.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/ProductIdentity.hpp"

namespace {

using namespace parlorix;

#ifndef PARLORIX_CODESIGN_VERSION
// Used when the build defines no version of its own.
#define PARLORIX_CODESIGN_VERSION "0"
#endif

// Goes to standard output when asked for with --help, and to standard error after a message when
// the command line is wrong.
constexpr const char* usage =
    "usage: parlorix-codesign key [--key FILE]\n"
    "       parlorix-codesign sign [--key FILE] APPLICATION-FOLDER\n"
    "       parlorix-codesign release [--key FILE] --host URL --out FOLDER [--expect VERSION]\n"
    "                                 APPLICATION-FOLDER\n"
    "       parlorix-codesign --help | --version\n"
    "\n"
    "key      makes the code-signing key when there is none and prints its public key and\n"
    "         signing team, the values a product build trusts\n"
    "sign     signs the executables of a built Parlorix.app with the key and seals the\n"
    "         whole folder at the version its Contents/Info names\n"
    "release  signs and seals the folder, zips it into FOLDER/Parlorix-VERSION.zip and\n"
    "         writes FOLDER/latest/appcast.json announcing it at URL (https), ready to\n"
    "         be copied to the update host; --expect refuses a folder of another version\n"
    "\n"
    "The key lives in $XDG_CONFIG_HOME/Parlorix/code-signing-key.pem unless --key names\n"
    "another file.\n";

// Gives 2 for a command line that makes no sense, while main returns 1 when a well-formed command
// fails.
int usageError(const std::string& why) {
  std::cerr << "parlorix-codesign: " << why << "\n\n" << usage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Looks through all the arguments before any is judged, so --help and --version win wherever
  // they stand: "sign --bogus --help" prints the usage and returns 0.
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    }
    if (arg == "--version") {
      std::cout << "parlorix-codesign " << PARLORIX_CODESIGN_VERSION << "\n";
      return 0;
    }
  }
  if (args.empty()) return usageError("no command given");
  const std::string command = args[0];
  // The command has to come first, so "--key FILE sign" is refused as an unknown option.
  if (command.starts_with("-")) return usageError("unknown option " + command);
  if (command != "key" && command != "sign" && command != "release")
    return usageError("unknown command " + command);

  std::optional<std::filesystem::path> keyFile;
  // Optional values tell an option that was not given from one given as an empty string.
  std::optional<std::string> host, version;
  std::optional<std::filesystem::path> out;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // An option takes a value only under a command that knows it. With "sign --host URL" this is
    // false for --host, which then falls through to the unknown option branch.
    const bool valued = args[i] == "--key" ||
                        (command == "release" &&
                         (args[i] == "--host" || args[i] == "--out" || args[i] == "--expect"));
    // Refusing a valued option in last place here is what keeps each ++i below inside the list.
    if (valued && i + 1 == args.size()) return usageError(args[i] + " needs a value");
    if (args[i] == "--key" && valued) {
      // The next argument is taken as it stands, even if it begins with a dash. An option given
      // twice keeps its last value.
      keyFile = args[++i];
    } else if (args[i] == "--host" && valued) {
      host = args[++i];
    } else if (args[i] == "--out" && valued) {
      out = args[++i];
    } else if (args[i] == "--expect" && valued) {
      version = args[++i];
    } else if (args[i].starts_with("-")) {
      return usageError("unknown option " + args[i]);
    } else {
      operands.push_back(args[i]);
    }
  }

  try {
    // The environment is consulted only without --key, so a named key file works even where
    // neither variable is set. getenv may return null, which defaultLocation accepts.
    if (!keyFile)
      keyFile =
          codesign::KeyFile::defaultLocation(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (command == "key") {
      if (!operands.empty()) return usageError("key takes no folder");
      // Keeps a key that is already there, so running the command again prints the same two
      // values.
      auto loaded = codesign::KeyFile::ensure(*keyFile);
      // Goes to standard error, which leaves standard output with just the key and team lines for
      // a script to read.
      if (loaded.made) std::cerr << "Made a new code-signing key at " << keyFile->string() << "\n";
      // Only the public half: it is what the build trusts.
      const auto publicKey = loaded.key.publicKey();
      std::cout << "key " << publicKey.hex() << "\nteam " << publicKey.fingerprint() << "\n";
      return 0;
    }

    // Both remaining commands need exactly one folder; none and two are refused alike.
    if (operands.size() != 1) return usageError(command + " takes one application folder");
    // --expect is not asked for, because a release without it takes whatever version the folder
    // names.
    if (command == "release" && (!host || !out))
      return usageError("release needs --host and --out");
    // Signing never makes a key: a key made now would not be the one the
    // product was configured to trust.
    const auto key = codesign::KeyFile::load(*keyFile);
    // This tool is built with the product's settings, so it knows the keys
    // and the team the product trusts; a signature with any other key would
    // be refused, and the product would take itself for unsigned.
    const auto& trusted = platform::CodeVerifier::builtInAnchors();
    // Both parts must hold: the public key is among the built-in anchors, and its fingerprint
    // equals the built-in team. This is settled before any file of the application is touched.
    if (std::find(trusted.begin(), trusted.end(), key.publicKey()) == trusted.end() ||
        platform::ProductIdentity::signingTeam != key.publicKey().fingerprint()) {
      std::cerr << "parlorix-codesign: this build does not trust the key " << keyFile->string()
                << "; configure it with PARLORIX_TRUSTED_CODE_KEYS and PARLORIX_SIGNING_TEAM "
                   "as \"parlorix-codesign key\" prints them.\n";
      return 1;
    }
    if (command == "release") {
      // host and out were checked above, so reading them is valid. An absent --expect becomes an
      // empty string, which makeRelease takes as no demand on the version.
      const auto release =
          codesign::makeRelease(operands[0], key, *host, *out, version.value_or(""));
      std::cout << "Released " << release.version << ": " << release.archive.string() << " ("
                << release.size << " bytes, sha256 " << release.sha256 << ")\nFeed "
                << release.feed.string() << "\n";
      return 0;
    }
    // The call runs once, before the first pass of the loop, and returns only when the seal is
    // written too. A failure therefore prints no "Signed" line at all.
    for (const auto& program : codesign::signApplication(operands[0], key))
      std::cout << "Signed " << program.path << " as " << program.identifier << "\n";
    std::cout << "Sealed " << operands[0] << " at version "
              << codesign::applicationVersion(operands[0]) << "\n";
    return 0;
  } catch (const std::exception& error) {
    // Key, signing and file system errors all derive from std::exception, so they end here as one
    // line and exit status 1.
    std::cerr << "parlorix-codesign: " << error.what() << "\n";
    return 1;
  }
}
