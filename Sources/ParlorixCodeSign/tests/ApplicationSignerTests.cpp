/*
 * Runs signApplication on temporary application folders and reads the results back through
 * CodeManifest and ApplicationSeal. One test signs all four programs and compares their
 * identifiers with those the checking side uses, one leaves out the optional programs, and one
 * spoils folders in several ways and asks that a failure add no manifest or seal. They share the
 * relative paths and the ApplicationFolder fixture, but each test or case builds a folder of its
 * own, so none sees another's files.
 */
#include "ParlorixCodeSign/ApplicationSigner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"
#include "Processes.hpp"

namespace parlorix::codesign::testing {
namespace {

namespace fs = std::filesystem;
using platform::CodeManifest;
using platform::SigningKey;

// These paths are spelled out again and not taken from programs(), so a program moved in the
// signer's table makes the tests fail until they are changed too.
const std::string app = "Contents/MacOS/Parlorix";
const std::string helper = "Contents/Helpers/parlorix";
const std::string service =
    "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService";
const std::string wake = "Contents/Helpers/parlorix-wake-helper";

// An application folder with stand-ins for the given executables.
struct ApplicationFolder : TemporaryFolder {
  explicit ApplicationFolder(const std::vector<std::string>& executables) {
    fs::create_directories(path / "Contents");
    // The stream is a temporary that closes at the end of the statement, so the content is in the
    // file before signing reads it. The executables below are written the same way.
    std::ofstream(path / "Contents/Info") << R"({"CFBundleShortVersionString":"3.1.4"})";
    for (const auto& executable : executables) {
      fs::create_directories((path / executable).parent_path());
      std::ofstream(path / executable) << "code of " << executable;
    }
  }
  fs::path manifestOf(const std::string& executable) const {
    return CodeManifest::location(path / executable);
  }
  // Every file whose name says it is a manifest or half of one.
  std::vector<fs::path> seals() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      // A search for the text anywhere in the name also finds "parlorix.codesign.part", so a
      // half-written manifest is not overlooked. Folders with such a name count as well.
      if (name.find(".codesign") != std::string::npos) out.push_back(entry.path());
    }
    return out;
  }
};

TEST(ApplicationSigner, SignsEachExecutableWithTheIdentifierItsPeersCheck) {
  ApplicationFolder folder({app, helper, service, wake});
  const SigningKey key = SigningKey::generate();
  const auto signedPrograms = signApplication(folder.path, key);
  ASSERT_EQ(signedPrograms.size(), 4u);

  // Three of the four identifiers come from the constants of the code that checks peers, so a
  // signer that drifts away from them fails here.
  const std::map<std::string, std::string_view> expected{
      {app, WakeHelper::appIdentifier},
      {helper, PeerPolicy::helperIdentifier},
      {service, "com.parlorix.app.XPCVelmoraService"},
      {wake, WakeHelper::machService},
  };
  for (const auto& [executable, identifier] : expected) {
    SCOPED_TRACE(executable);
    const CodeManifest manifest = CodeManifest::read(folder.path / executable);
    EXPECT_EQ(manifest.identifier, identifier);
    EXPECT_EQ(manifest.key, key.publicKey());
    EXPECT_EQ(manifest.team(), key.publicKey().fingerprint());
    // Each seals its own executable and nothing else of the folder.
    ASSERT_EQ(manifest.files.size(), 1u);
    // The manifest names its file without any folder: "parlorix" for the bridge helper.
    EXPECT_EQ(manifest.files[0].path, fs::path(executable).filename().string());
  }
  // The path at which the wake helper is expected must be the one that gets signed.
  EXPECT_EQ(WakeHelper::helperPath, wake);

  // The whole folder is sealed at its Info's version, the manifests with it.
  const auto seal = platform::ApplicationSeal::verify(folder.path, {key.publicKey()});
  EXPECT_EQ(seal.identifier, WakeHelper::appIdentifier);
  EXPECT_EQ(seal.version, "3.1.4");
  // The seal can list this manifest only if it was written first, so this also guards the order of
  // the two steps.
  EXPECT_TRUE(seal.entry(helper + ".codesign"));

  // Signing again after a rebuild seals the new code.
  std::ofstream(folder.path / helper, std::ios::app) << " rebuilt";
  // The helper has changed but has not been signed again, so its manifest still holds the digest
  // of the old code.
  const auto before = CodeManifest::read(folder.path / helper).files[0].digest;
  signApplication(folder.path, key);
  EXPECT_NE(CodeManifest::read(folder.path / helper).files[0].digest, before);
  // The seal must be renewed along with the manifest, since both the helper and its manifest have
  // changed since the first one.
  EXPECT_NO_THROW(platform::ApplicationSeal::verify(folder.path, {key.publicKey()}));
}

TEST(ApplicationSigner, SignsTheOptionalProgramsOnlyWhenBuilt) {
  ApplicationFolder folder({app, helper});
  const auto signedPrograms = signApplication(folder.path, SigningKey::generate());
  ASSERT_EQ(signedPrograms.size(), 2u);
  // The result follows the order of the signer's table, with the absent programs left out.
  EXPECT_EQ(signedPrograms[0].path, app);
  EXPECT_EQ(signedPrograms[1].path, helper);
  // One manifest for each program present and none for the absent ones; the folder's own seal is
  // not among the names counted.
  EXPECT_EQ(folder.seals().size(), 2u);
}

TEST(ApplicationSigner, LeavesNoSealWhenItCannotSignEverything) {
  const SigningKey key = SigningKey::generate();
  // A case starts from a folder with the listed executables, which spoil then damages. The text in
  // says shows how far signing got: "has no" comes from the search for programs, "Signing" from
  // writing a manifest and "Sealing" from the last step.
  struct Case {
    const char* name;
    std::vector<std::string> executables;
    std::function<void(const ApplicationFolder&)> spoil;
    const char* says;
  };
  const std::vector<Case> cases{
      {"no bridge helper", {app, wake}, [](const ApplicationFolder&) {}, "has no"},
      {"no application", {helper}, [](const ApplicationFolder&) {}, "has no"},
      {"a helper that is a link",
       {app},
       [](const ApplicationFolder& f) {
         // The helper is not among this case's executables, so its folder has to be made before
         // the link can be placed in it.
         fs::create_directories((f.path / helper).parent_path());
         fs::create_symlink(f.path / app, f.path / helper);
       },
       "not a regular file"},
      {"a helper that is a folder",
       {app},
       [](const ApplicationFolder& f) { fs::create_directories(f.path / helper); },
       "not a regular file"},
      // The application is signed before this fails: its seal must go too.
      {"a helper's seal that cannot be written",
       {app, helper},
       [](const ApplicationFolder& f) { fs::create_directories(f.manifestOf(helper) / "x"); },
       "Signing"},
      {"an Info without a version",
       {app, helper},
       [](const ApplicationFolder& f) { std::ofstream(f.path / "Contents/Info") << "{}"; },
       "names no version"},
      // Every program is signed before the seal fails: all of it must go.
      {"a FIFO the seal cannot list",
       {app, helper},
       [](const ApplicationFolder& f) { ::mkfifo((f.path / "Contents/pipe").c_str(), 0644); },
       "Sealing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplicationFolder folder(c.executables);
    c.spoil(folder);
    // Taken after the damage, because a case may itself put something with a manifest's name
    // there, as the folder that blocks the helper's manifest does. The later comparison then asks
    // only that signing added nothing and took nothing away.
    auto spoiled = folder.seals();
    // The order in which a folder is listed is unspecified, so both lists are sorted before they
    // are compared.
    std::sort(spoiled.begin(), spoiled.end());
    try {
      signApplication(folder.path, key);
      // Reached only when nothing was thrown; without it, a case that signs successfully would
      // skip the check of the message.
      ADD_FAILURE() << "signed";
    } catch (const SigningError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    auto after = folder.seals();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, spoiled);
    // Checked separately, as the comparison above covers manifests and not the folder's seal.
    EXPECT_FALSE(fs::exists(folder.path / platform::ApplicationSeal::location));
  }
  // A folder that does not exist is refused at the very first check, with the same type of error.
  EXPECT_THROW(signApplication("/nonexistent/Parlorix.app", key), SigningError);
}

}  // namespace
}  // namespace parlorix::codesign::testing
