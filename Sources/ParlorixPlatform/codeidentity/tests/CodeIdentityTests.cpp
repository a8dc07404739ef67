/*
 * Tests the path from a signature to a verdict on a process: requirement texts are compiled,
 * manifests signed and read back, process tokens captured and matched, and a verifier decides with
 * its trusted keys. Most failures are compared by status code, because the kind of refusal shows
 * which step decided. The verifier tests share SignedBuild, a signed folder that they alter after
 * signing, and run their checks under a deadline because some alterations could block a reader.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace fs = std::filesystem;
using namespace parlorix::platform;

namespace {

// Reduces compiling to its status, so refused texts can be compared in a loop; the compiled result
// is dropped.
std::int32_t compileStatus(std::string_view text) {
  try {
    CodeRequirement::compile(text);
    return CodeStatus::ok;
  } catch (const CodeIdentityError& e) {
    return e.status();
  }
}

using TempFolder = parlorix::testing::TemporaryFolder;

void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CodeRequirement, ReadsTheFormsThePolicyWrites) {
  const std::string team =
      "anchor apple generic and certificate leaf[subject.OU] = \"T1\" and certificate "
      "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists";
  // The expected values are the identifier, the team and whether "anchor apple generic" was
  // present. The two "exists" clauses are accepted but add nothing to the result.
  EXPECT_EQ(CodeRequirement::compile(team), (CodeRequirement{std::nullopt, "T1", true}));
  EXPECT_EQ(CodeRequirement::compile("identifier \"com.x.helper\" and " + team),
            (CodeRequirement{"com.x.helper", "T1", true}));
  EXPECT_EQ(CodeRequirement::compile("identifier com.x and anchor apple generic"),
            (CodeRequirement{"com.x", std::nullopt, true}));
  // Escaped quotes lose their backslashes, and without an anchor clause the last value is false.
  EXPECT_EQ(CodeRequirement::compile("identifier \"a \\\"b\\\"\""),
            (CodeRequirement{"a \"b\"", std::nullopt, false}));
}

TEST(CodeRequirement, RefusesWhatItCannotRead) {
  // Unknown operators, missing joints and leftover text must fail as a whole. Reading just the
  // part that is understood would yield a looser requirement than the one written.
  for (std::string_view text :
       {"", "identifier", "identifier \"x\" and", "identifier \"x\" or anchor apple generic",
        "(identifier \"x\")", "identifier \"x\" identifier \"y\"", "identifier \"unterminated",
        "anchor apple generic and certificate leaf[subject.CN] = \"T\"",
        "certificate leaf[field.x] exists", "not identifier \"x\""}) {
    EXPECT_EQ(compileStatus(text), CodeStatus::requirementInvalid) << text;
  }
}

TEST(CodeManifest, SealsFilesUnderTheSignersKey) {
  TempFolder folder;
  write(folder.path / "tool", "#!/bin/sh\n");
  fs::create_directories(folder.path / "lib");
  write(folder.path / "lib/data", "data");
  auto key = SigningKey::generate();
  CodeManifest::sign(folder.path / "tool", "com.example.tool", {"lib/data"}, key);

  auto manifest = CodeManifest::read(folder.path / "tool");
  EXPECT_EQ(manifest.identifier, "com.example.tool");
  EXPECT_EQ(manifest.key, key.publicKey());
  EXPECT_EQ(manifest.team(), key.publicKey().fingerprint());
  // One file was passed to sign(), yet two are sealed: the program itself comes first, then the
  // listed files.
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].path, "tool");
  EXPECT_EQ(manifest.files[1].digest,
            sha256(std::span(reinterpret_cast<const std::uint8_t*>("data"), 4)));
  // Writing the private key as PEM and reading it back must give the same key, judged by its
  // public half.
  EXPECT_EQ(SigningKey::fromPEM(key.pem()).publicKey(), key.publicKey());

  // A sealed path may not lead out of the program's folder.
  EXPECT_THROW(CodeManifest::sign(folder.path / "tool", "x", {"../escape"}, key),
               std::invalid_argument);
}

TEST(CodeManifest, ReportsMissingMalformedAndForgedSignatures) {
  TempFolder folder;
  const auto tool = folder.path / "tool";
  write(tool, "code");
  auto status = [&] {
    try {
      CodeManifest::read(tool);
      return CodeStatus::ok;
    } catch (const CodeIdentityError& e) {
      return e.status();
    }
  };
  EXPECT_EQ(status(), CodeStatus::unsigned_);

  CodeManifest::sign(tool, "com.example.tool", {}, SigningKey::generate());
  const std::string good = read(CodeManifest::location(tool));
  EXPECT_EQ(status(), CodeStatus::ok);

  std::string forged = good;
  // Both identifiers have 16 characters, so the manifest keeps its layout and the signature is
  // what fails.
  forged.replace(forged.find("com.example.tool"), 16, "com.example.evil");
  write(CodeManifest::location(tool), forged);
  EXPECT_EQ(status(), CodeStatus::signatureFailed);

  // Cutting five bytes off the end breaks the form itself, which is reported differently from a
  // wrong signature.
  write(CodeManifest::location(tool), good.substr(0, good.size() - 5));
  EXPECT_EQ(status(), CodeStatus::badObjectFormat);
}

TEST(ProcessToken, RoundTripsAndNoticesAnotherProcess) {
  auto token = ProcessToken::capture(static_cast<std::int32_t>(::getpid()), ::getuid());
  ASSERT_TRUE(token);
  EXPECT_EQ(ProcessToken::decode(token->encoded()), token);
  EXPECT_TRUE(token->isCurrent());
  // The length is right, but the leading mark is missing.
  EXPECT_FALSE(ProcessToken::decode(Bytes(32, 0)));

  // Same process id, other start time: a process id that was reused.
  auto reused = *token;
  reused.startTime += 1;
  // The exception is caught by hand because its status matters, not just that something was
  // thrown.
  try {
    GuestCode::of(reused);
    ADD_FAILURE() << "a reused process id was accepted";
  } catch (const CodeIdentityError& e) {
    EXPECT_EQ(e.status(), CodeStatus::noSuchCode);
  }
}

TEST(CodeVerifier, AnUnsignedProcessIsUnsigned) {
  auto self = GuestCode::self();
  EXPECT_EQ(self.path, fs::canonical("/proc/self/exe"));
  // With no trusted keys and an empty requirement the answer is still unsigned_: the missing
  // manifest is reported ahead of any question of trust.
  EXPECT_EQ(CodeVerifier({}).check(self, {}), CodeStatus::unsigned_);
}

namespace {

// A signed build in a temporary folder: "tool" sealing "lib/data", with the
// running image of the tool as it was signed.
struct SignedBuild {
  SignedBuild() {
    write(folder.path / "tool", "#!/bin/sh\n");
    fs::create_directories(folder.path / "lib");
    write(folder.path / "lib/data", "data");
    // Holds the same bytes as lib/data but is not sealed, so a link to it differs from the sealed
    // file in kind and not in contents.
    write(folder.path / "elsewhere", "data");
    CodeManifest::sign(folder.path / "tool", "com.example.tool", {"lib/data"}, key);
  }

  GuestCode code() const {
    // The digest is computed from the tool at each call, so it matches as long as a test leaves
    // the tool alone. The token stays at its defaults and names no process.
    return GuestCode{ProcessToken{}, folder.path / "tool", *sha256OfFile(folder.path / "tool")};
  }

  // Checks with a deadline: a check that waits on a FIFO is released by
  // opening the FIFO's other end, and fails the test.
  std::int32_t check(const CodeVerifier& verifier, std::string_view requirement) const {
    auto compiled = CodeRequirement::compile(requirement);
    // The lambda refers to locals of this function, which is sound because get() waits for it
    // before they go away.
    auto running = std::async(std::launch::async, [&] { return verifier.check(code(), compiled); });
    if (running.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the check waited on a file of the folder";
      // Opening and closing the writing end gives a blocked reader its end of file. Without this,
      // get() would wait for ever and the test run would hang instead of failing.
      for (const auto& entry : fs::recursive_directory_iterator(folder.path))
        if (entry.is_fifo()) ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK));
    }
    return running.get();
  }

  // Removes the file or whole folder first, so "make" finds the name free and can put another kind
  // of entry there.
  void replace(const fs::path& relative, const std::function<void(const fs::path&)>& make) const {
    fs::remove_all(folder.path / relative);
    make(folder.path / relative);
  }

  TempFolder folder;
  // Must stay above the requirement, whose text is built from this key's fingerprint.
  SigningKey key = SigningKey::generate();
  std::string requirement =
      "anchor apple generic and identifier \"com.example.tool\" and certificate leaf[subject.OU] "
      "= \"" +
      key.publicKey().fingerprint() + "\"";
};

void fifo(const fs::path& at) {
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
}

}  // namespace

TEST(CodeVerifier, HashesOnlyRegularFilesInsideTheSignedFolder) {
  const auto outside = [](const SignedBuild& build) { return build.folder.path / "elsewhere"; };
  struct Case {
    const char* what;
    const char* path;
    std::function<void(const SignedBuild&, const fs::path&)> make;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"a sealed file that is a FIFO", "lib/data",
       [](const SignedBuild&, const fs::path& at) { fifo(at); }, CodeStatus::resourceModified},
      {"a sealed file that is a link to the same bytes", "lib/data",
       [&](const SignedBuild& b, const fs::path& at) { fs::create_symlink(outside(b), at); },
       CodeStatus::resourceModified},
      {"a sealed folder that is a link to the same files", "lib",
       [](const SignedBuild& b, const fs::path& at) {
         // The second folder lies inside the signed one and holds equal bytes, so the link in the
         // middle of the path is the one thing wrong.
         fs::create_directories(b.folder.path / "other");
         write(b.folder.path / "other/data", "data");
         fs::create_directory_symlink(b.folder.path / "other", at);
       },
       CodeStatus::resourceModified},
      {"a manifest that is a FIFO", "tool.codesign",
       [](const SignedBuild&, const fs::path& at) { fifo(at); }, CodeStatus::badObjectFormat},
      {"a manifest that is a link to the signed one", "tool.codesign",
       [](const SignedBuild& b, const fs::path& at) {
         // The loop below saved this copy before the manifest was removed; it becomes the target
         // of the link.
         fs::rename(at.string() + ".kept", b.folder.path / "kept.codesign");
         fs::create_symlink(b.folder.path / "kept.codesign", at);
       },
       CodeStatus::badObjectFormat},
  };
  for (const Case& c : cases) {
    SignedBuild build;
    const CodeVerifier verifier({build.key.publicKey()});
    // The unaltered build has to pass first, or the refusal after the change would prove nothing.
    ASSERT_EQ(build.check(verifier, build.requirement), CodeStatus::ok) << c.what;
    const fs::path at = build.folder.path / c.path;
    // The copy is made now because replace() deletes the manifest before the case's function runs.
    if (std::string_view(c.path) == "tool.codesign") fs::copy_file(at, at.string() + ".kept");
    build.replace(c.path, [&](const fs::path& p) { c.make(build, p); });
    EXPECT_EQ(build.check(verifier, build.requirement), c.status) << c.what;
  }
}

TEST(CodeVerifier, AnUntrustedSignerIsRefusedBeforeAnyFileIsRead) {
  SignedBuild build;
  // Sealed files that a check would wait on or find changed.
  build.replace("lib/data", fifo);
  for (const CodeVerifier& verifier :
       {CodeVerifier({}), CodeVerifier({SigningKey::generate().publicKey()})}) {
    // The requirement itself fits the build, so the verifier's keys decide. Reading lib/data would
    // block on the FIFO or report resourceModified; this status in time shows that it was left
    // alone.
    EXPECT_EQ(build.check(verifier, build.requirement), CodeStatus::requirementFailed);
  }
  // A trusted signer, but another identifier or team than the one required.
  const CodeVerifier trusting({build.key.publicKey()});
  // This text names no team, so the identifier alone can refuse. The next one has the right
  // identifier and a team that is not the key's fingerprint.
  EXPECT_EQ(build.check(trusting, "anchor apple generic and identifier \"com.example.other\""),
            CodeStatus::requirementFailed);
  EXPECT_EQ(build.check(trusting,
                        "identifier \"com.example.tool\" and certificate "
                        "leaf[subject.OU] = \"" +
                            std::string(64, '0') + "\""),
            CodeStatus::requirementFailed);
}
