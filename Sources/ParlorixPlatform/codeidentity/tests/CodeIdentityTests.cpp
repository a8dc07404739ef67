#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"

namespace fs = std::filesystem;
using namespace parlorix::platform;

namespace {

std::int32_t compileStatus(std::string_view text) {
  try {
    CodeRequirement::compile(text);
    return CodeStatus::ok;
  } catch (const CodeIdentityError& e) {
    return e.status();
  }
}

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "codeidentity-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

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
  EXPECT_EQ(CodeRequirement::compile(team), (CodeRequirement{std::nullopt, "T1", true}));
  EXPECT_EQ(CodeRequirement::compile("identifier \"com.x.helper\" and " + team),
            (CodeRequirement{"com.x.helper", "T1", true}));
  EXPECT_EQ(CodeRequirement::compile("identifier com.x and anchor apple generic"),
            (CodeRequirement{"com.x", std::nullopt, true}));
  EXPECT_EQ(CodeRequirement::compile("identifier \"a \\\"b\\\"\""),
            (CodeRequirement{"a \"b\"", std::nullopt, false}));
}

TEST(CodeRequirement, RefusesWhatItCannotRead) {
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
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].path, "tool");
  EXPECT_EQ(manifest.files[1].digest,
            sha256(std::span(reinterpret_cast<const std::uint8_t*>("data"), 4)));
  EXPECT_EQ(SigningKey::fromPEM(key.pem()).publicKey(), key.publicKey());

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
  forged.replace(forged.find("com.example.tool"), 16, "com.example.evil");
  write(CodeManifest::location(tool), forged);
  EXPECT_EQ(status(), CodeStatus::signatureFailed);

  write(CodeManifest::location(tool), good.substr(0, good.size() - 5));
  EXPECT_EQ(status(), CodeStatus::badObjectFormat);
}

TEST(ProcessToken, RoundTripsAndNoticesAnotherProcess) {
  auto token = ProcessToken::capture(static_cast<std::int32_t>(::getpid()), ::getuid());
  ASSERT_TRUE(token);
  EXPECT_EQ(ProcessToken::decode(token->encoded()), token);
  EXPECT_TRUE(token->isCurrent());
  EXPECT_FALSE(ProcessToken::decode(Bytes(32, 0)));

  // Same process id, other start time: a process id that was reused.
  auto reused = *token;
  reused.startTime += 1;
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
  EXPECT_EQ(CodeVerifier({}).check(self, {}), CodeStatus::unsigned_);
}
