// The signing tool and a signed copy of the built application folder, run as
// the person runs them: the tool signs, the application checks its own
// signature and then admits only its own signed bridge helper.
#include <gtest/gtest.h>

#include <functional>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCodeSign/KeyFile.hpp"
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"
#include "ParlorixWakeHelper/WakePeer.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"
#include "Processes.hpp"

namespace parlorix::codesign::testing {
namespace {

namespace fs = std::filesystem;
namespace CodeStatus = platform::CodeStatus;
using hublet::JSON;
using platform::CodeManifest;
using platform::SigningKey;

std::vector<fs::path> seals(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename().string().find(".codesign") != std::string::npos)
      out.push_back(entry.path());
  return out;
}

// A fresh copy of the built application folder.
fs::path copyOfApplication(const fs::path& into) {
  const fs::path copy = into / "Parlorix.app";
  fs::copy(PARLORIX_APPLICATION_FOLDER, copy, fs::copy_options::recursive);
  // A build folder that was signed by hand before must not sign the copy.
  for (const auto& seal : seals(copy))
    fs::remove(seal);
  return copy;
}

// The lines a program wrote, each read as JSON.
std::vector<JSON> jsonLines(const std::string& text) {
  std::vector<JSON> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(JSON::parse(std::string_view(text).substr(start, end - start)));
  return out;
}

const JSON* answerTo(const std::vector<JSON>& lines, int id) {
  for (const auto& line : lines)
    if (line["id"] && *line["id"] == JSON(id)) return &line;
  return nullptr;
}

// Waits up to ten seconds for the application to listen on its socket.
bool listens(const fs::path& socket) {
  for (int i = 0; i < 500; ++i) {
    if (LineSocketClient::isLive(socket.string())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"signing-test","version":"1"}}})"
    "\n";

TEST(SigningTool, MakesTheKeyAndSignsOnlyWithATrustedOne) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  TemporaryFolder folder;
  const fs::path app = copyOfApplication(folder.path);
  const auto environment =
      environmentWith({"XDG_CONFIG_HOME=" + (folder.path / "config").string()});
  const fs::path personalKey = folder.path / "config/Parlorix/code-signing-key.pem";

  // No key: nothing is signed and no key is made on the way.
  auto missing =
      run({tool, "sign", "--key", (folder.path / "none.pem").string(), app.string()}, environment);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.pem does not exist"), std::string::npos) << missing.err;
  EXPECT_TRUE(seals(app).empty());
  EXPECT_FALSE(fs::exists(folder.path / "none.pem"));
  auto noDefault = run({tool, "sign", app.string()}, environment);
  EXPECT_EQ(noDefault.status, 1);
  EXPECT_FALSE(fs::exists(personalKey));

  // "key" makes the person's key once and prints only its public half.
  auto made = run({tool, "key"}, environment);
  ASSERT_EQ(made.status, 0) << made.err;
  const auto publicKey = KeyFile::load(personalKey).publicKey();
  EXPECT_EQ(made.out, "key " + publicKey.hex() + "\nteam " + publicKey.fingerprint() + "\n");
  EXPECT_EQ(made.err, "Made a new code-signing key at " + personalKey.string() + "\n");
  auto again = run({tool, "key"}, environment);
  EXPECT_EQ(again.out, made.out);
  EXPECT_EQ(again.err, "");

  // This build trusts its test key only, so the person's key is refused
  // before anything is written.
  auto untrusted = run({tool, "sign", app.string()}, environment);
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.err.find("does not trust the key"), std::string::npos) << untrusted.err;
  EXPECT_TRUE(seals(app).empty());

  auto signedApp = run({tool, "sign", "--key", testKey, app.string()}, environment);
  ASSERT_EQ(signedApp.status, 0) << signedApp.err;
  EXPECT_NE(signedApp.out.find("Signed Contents/Helpers/parlorix as com.parlorix.app.helper\n"),
            std::string::npos)
      << signedApp.out;
  EXPECT_EQ(CodeManifest::read(app / "Contents/MacOS/Parlorix").team(), PeerPolicy::team);

  for (const auto& usage : std::vector<std::vector<std::string>>{{tool},
                                                                 {tool, "seal"},
                                                                 {tool, "sign"},
                                                                 {tool, "key", "extra"},
                                                                 {tool, "sign", "--key"}}) {
    auto outcome = run(usage, environment);
    EXPECT_EQ(outcome.status, 2) << usage.size();
    EXPECT_NE(outcome.err.find("usage:"), std::string::npos);
  }
}

TEST(SigningTool, AnswersHelpAndVersionAndRefusesUnknownOptions) {
  const auto environment = environmentWith({});
  for (const auto& asked : std::vector<std::vector<std::string>>{
           {tool, "--help"}, {tool, "-h"}, {tool, "sign", "--help"}}) {
    auto outcome = run(asked, environment);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.starts_with("usage: parlorix-codesign key")) << outcome.out;
    EXPECT_NE(outcome.out.find("parlorix-codesign release"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
  }
  auto version = run({tool, "--version"}, environment);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("parlorix-codesign ")) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
  for (const auto& wrong : std::vector<std::vector<std::string>>{
           {tool, "--bogus"}, {tool, "sign", "--bogus", "x"}, {tool, "release", "x"}}) {
    auto outcome = run(wrong, environment);
    EXPECT_EQ(outcome.status, 2) << wrong.back();
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("usage: parlorix-codesign"), std::string::npos) << outcome.err;
  }
}

// A copy of the built application folder signed with the test key, with a
// home of its own.
class SignedProduct : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testKey) GTEST_SKIP() << "this build has no test signing key";
    auto signing = run({tool, "sign", "--key", testKey, app.string()}, environment);
    ASSERT_EQ(signing.status, 0) << signing.err;
  }

  TemporaryFolder folder;
  const fs::path app = copyOfApplication(folder.path);
  const fs::path home = folder.path / "home";
  const std::vector<std::string> environment = environmentWith({"PARLORIX_HOME=" + home.string()});
};

TEST_F(SignedProduct, AdmitsItsOwnHelperAndRefusesAnyOther) {
  Background product({(app / "Contents/MacOS/Parlorix").string()}, environment,
                     folder.path / "app.err");
  ASSERT_TRUE(listens(home / "engine.sock")) << contents(folder.path / "app.err");

  // The helper the folder carries is served as an AI app would use it.
  const fs::path helper = app / "Contents/Helpers/parlorix";
  auto served = run({helper.string()}, environment,
                    initialize +
                        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                        "\n" +
                        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                        "\n",
                    2);
  EXPECT_EQ(served.status, 0) << served.err;
  const auto answers = jsonLines(served.out);
  const JSON* initialized = answerTo(answers, 1);
  ASSERT_TRUE(initialized && (*initialized)["result"])
      << served.out << served.err << contents(folder.path / "app.err");
  EXPECT_EQ(*(*(*(*initialized)["result"])["serverInfo"])["name"], JSON("parlorix"));
  const JSON* listed = answerTo(answers, 2);
  ASSERT_TRUE(listed && (*listed)["result"]) << served.out;
  const auto* tools = (*(*listed)["result"])["tools"]->arrayValue();
  ASSERT_TRUE(tools && !tools->empty());
  EXPECT_EQ(*tools->front()["name"], JSON("parlorix_guide"));

  // Every other helper gets one refusal, naming what its signature lacks.
  const SigningKey stranger = SigningKey::generate();
  const SigningKey ours = KeyFile::load(testKey);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::int32_t status;
  };
  const std::vector<Case> cases{
      {"unsigned", [&](const fs::path& copy) { fs::copy_file(helper, copy); },
       CodeStatus::unsigned_},
      {"altered after signing",
       [&](const fs::path& copy) {
         fs::copy_file(helper, copy);
         fs::copy_file(CodeManifest::location(helper), CodeManifest::location(copy));
         std::ofstream(copy, std::ios::app | std::ios::binary) << '\0';
       },
       CodeStatus::signatureFailed},
      {"signed by another key",
       [&](const fs::path& copy) {
         fs::copy_file(helper, copy);
         CodeManifest::sign(copy, PeerPolicy::helperIdentifier, {}, stranger);
       },
       CodeStatus::requirementFailed},
      {"signed as the application",
       [&](const fs::path& copy) {
         fs::copy_file(helper, copy);
         CodeManifest::sign(copy, "com.parlorix.app", {}, ours);
       },
       CodeStatus::requirementFailed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = folder.path / ("other-" + std::to_string(++n));
    fs::create_directories(place);
    const fs::path copy = place / "parlorix";
    c.make(copy);
    auto refused = run({copy.string()}, environment, initialize);
    EXPECT_EQ(refused.status, 1);
    const std::string check = ": " + PeerPolicy::refusal(c.status) + ".";
    EXPECT_NE(refused.err.find(check), std::string::npos) << refused.err;
    const auto lines = jsonLines(refused.out);
    const JSON* answer = answerTo(lines, 1);
    ASSERT_TRUE(answer && (*answer)["error"]) << refused.out;
    EXPECT_NE((*(*answer)["error"])["message"]->stringValue()->find(check), std::string::npos);
  }

  // The wake helper, signed in the same run, takes the running application
  // for its peer.
  const auto wakeTeam = CodeManifest::read(app / WakeHelper::helperPath).team();
  const auto appRequirement = WakePeer::requirementFor(wakeTeam);
  ASSERT_TRUE(appRequirement);
  const PeerCredentials running{static_cast<std::uint32_t>(::getuid()), product.pid()};
  EXPECT_TRUE(WakePeer::satisfies(running, *appRequirement));
  const PeerCredentials thisTest{static_cast<std::uint32_t>(::getuid()), ::getpid()};
  EXPECT_FALSE(WakePeer::satisfies(thisTest, *appRequirement));

  EXPECT_EQ(product.terminate(), 0) << contents(folder.path / "app.err");
}

// A copy whose own signature fails its check (here the application was
// changed after signing) must not take itself for an unsigned development
// build, which would admit any helper of the same user.
TEST_F(SignedProduct, ACopyWhoseOwnSignatureFailsAdmitsNoUnsignedHelper) {
  std::ofstream(app / "Contents/MacOS/Parlorix", std::ios::app | std::ios::binary) << '\0';

  Background product({(app / "Contents/MacOS/Parlorix").string()}, environment,
                     folder.path / "app.err");
  ASSERT_TRUE(listens(home / "engine.sock")) << contents(folder.path / "app.err");

  const fs::path place = folder.path / "other";
  fs::create_directories(place);
  fs::copy_file(app / "Contents/Helpers/parlorix", place / "parlorix");
  auto refused = run({(place / "parlorix").string()}, environment, initialize);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  const auto lines = jsonLines(refused.out);
  const JSON* answer = answerTo(lines, 1);
  ASSERT_TRUE(answer) << refused.out;
  EXPECT_TRUE((*answer)["error"]) << refused.out;
  EXPECT_FALSE((*answer)["result"]) << refused.out;

  EXPECT_EQ(product.terminate(), 0) << contents(folder.path / "app.err");
}

}  // namespace
}  // namespace parlorix::codesign::testing
