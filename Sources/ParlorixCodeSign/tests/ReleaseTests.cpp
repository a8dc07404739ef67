// Releases as the person makes them and installed copies take them: the
// release tool's archive and feed on a small sealed folder, then the built
// application itself released with the tool, served by a local HTTPS host
// under a test authority, installed over an older copy and relaunched,
// while every tampered variant of it is refused and nothing is swapped.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <functional>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCodeSign/ApplicationSigner.hpp"
#include "ParlorixCodeSign/Release.hpp"
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"
#include "Processes.hpp"
#include "Renovo/AppUpdater.hpp"
#include "Renovo/UpdateChecker.hpp"
#include "support/FeedServer.hpp"
#include "support/TestAuthority.hpp"
#include "support/TestBundles.hpp"

namespace parlorix::codesign::testing {
namespace {

namespace fs = std::filesystem;
using platform::ApplicationSeal;
using platform::SigningKey;
using renovo::testing::FeedServer;
using renovo::testing::readFile;
using renovo::testing::writeFile;

// Relative to the application folder. It serves as a name in the seal and as a path to tamper
// with; with ".codesign" added it names the service's signature file.
const std::string service =
    "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService";

TEST(ReleaseTool, ZipsTheSealedFolderAndAnnouncesItsDigestAndSize) {
  TemporaryFolder folder;
  const auto key = SigningKey::generate();
  const fs::path app =
      renovo::testing::makeBundle(folder.path / "work", "Parlorix.app", "2.5.0", folder.path / "m");
  const fs::path site = folder.path / "site";
  // The host is given with a trailing slash, yet the addresses expected below have a single one
  // before the archive's name.
  const auto release = makeRelease(app, key, "https://updates.example.org/", site, "2.5.0");

  EXPECT_EQ(release.archive, site / "Parlorix-2.5.0.zip");
  const std::string zip = readFile(release.archive);
  EXPECT_EQ(release.size, zip.size());
  // Digest and size are worked out again from the file on disk, so the returned values and the
  // feed must both describe the bytes that were really written.
  EXPECT_EQ(release.sha256, renovo::testing::sha256Hex(zip));
  const auto feed = renovo::UpdateManifest::decode(readFile(site / "latest/appcast.json"));
  EXPECT_EQ(feed.version, "2.5.0");
  EXPECT_EQ(feed.archive, "https://updates.example.org/Parlorix-2.5.0.zip");
  EXPECT_EQ(feed.url, feed.archive);
  EXPECT_EQ(feed.sha256, release.sha256);
  EXPECT_EQ(feed.archiveSize, static_cast<std::int64_t>(zip.size()));
  EXPECT_FALSE(fs::exists(site / "latest/appcast.json.part"));

  // The archive holds the folder as sealed: expanded, it verifies whole.
  const fs::path expanded = folder.path / "expanded";
  ASSERT_TRUE(renovo::AppUpdater::expand(release.archive, expanded));
  EXPECT_EQ(renovo::AppUpdater::findApp(expanded), expanded / "Parlorix.app");
  // The key generated above is the sole anchor, so the expanded folder passes by this key's
  // signature and not by one the build trusts.
  const auto seal = ApplicationSeal::verify(expanded / "Parlorix.app", {key.publicKey()});
  EXPECT_EQ(seal.version, "2.5.0");
  EXPECT_TRUE(seal.entry(service));

  struct Case {
    const char* name;
    fs::path application;
    std::string host, expected, says;
  };
  const fs::path other = folder.path / "other" / "Parlorix.app";
  fs::create_directories(other.parent_path());
  fs::copy(app, other, fs::copy_options::recursive);
  // The application stays as it was released; this second copy, now at 2.6, is the one that the
  // failing cases change.
  writeFile(other / "Contents/Info", R"({"CFBundleShortVersionString":"2.6"})");
  const std::vector<Case> cases{
      {"plain http host", other, "http://updates.example.org", "", "no https address"},
      {"another version than asked", other, "https://updates.example.org", "2.7",
       "is version 2.6, not 2.7"},
      {"a version that is no number", other, "https://updates.example.org", "", "not numbers"},
      {"not the application", app.parent_path(), "https://updates.example.org", "",
       "is not a Parlorix.app folder"},
  };
  // Order matters: the second case needs the copy at 2.6, and the third overwrites that with
  // 2.6-beta. The fourth passes the folder around the application instead of the application
  // itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "a version that is no number")
      writeFile(other / "Contents/Info", R"({"CFBundleShortVersionString":"2.6-beta"})");
    // Each case writes to a folder of its own, so a feed found there can only come from that case.
    const fs::path out = folder.path / ("out-" + std::string(c.name));
    try {
      makeRelease(c.application, key, c.host, out, c.expected);
      ADD_FAILURE() << "released";
    } catch (const SigningError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(out / "latest/appcast.json"));
  }
}

// A copy of the built application folder at a version, without what an
// earlier signing of the build folder left in it.
fs::path applicationAt(const fs::path& into, const std::string& version) {
  const fs::path copy = into / "Parlorix.app";
  fs::create_directories(into);
  fs::copy(PARLORIX_APPLICATION_FOLDER, copy, fs::copy_options::recursive);
  for (auto it = fs::recursive_directory_iterator(copy); it != fs::recursive_directory_iterator();
       ++it)
    if (it->path().filename().string().ends_with(".codesign")) fs::remove(it->path());
  // Removing a file that isn't there is no error, so a build folder that was never sealed works as
  // well.
  fs::remove(copy / ApplicationSeal::location);
  // Signing has to come after this step: the seal covers Contents/Info, and rewriting it later
  // makes verification fail, as the changed Info case below shows.
  writeFile(copy / "Contents/Info",
            R"({"CFBundleIdentifier":"com.parlorix.app","CFBundleName":"Parlorix",)"
            R"("CFBundleShortVersionString":")" +
                version + R"(","CFBundleVersion":")" + version + R"("})");
  return copy;
}

// Sets an environment variable for the scope; the relaunched copy inherits
// it through the swap.
struct ScopedVariable {
  ScopedVariable(const char* name, const std::string& value) : name(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() { ::unsetenv(name); }
  // Only the pointer is kept, so the name must outlive the scope; the callers pass string
  // literals.
  const char* name;
};

// The processes running the executable at that path.
std::vector<pid_t> processesOf(const fs::path& executable) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Below /proc the entries named by digits alone are processes; others, such as "self" or
    // "meminfo", are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // The error overload is needed because a process may end between the listing and this read, or
    // belong to another user. The result is then an empty path, which matches no executable.
    if (fs::read_symlink(entry.path() / "exe", error) == executable)
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// An HTTPS host with the test authority's certificate, offering one archive and the feed that
// announces it. Publishing again is how the test moves from one variant to the next.
struct Host {
  explicit Host(const renovo::testing::TestAuthority& authority)
      : server(FeedServer::TLS{authority.hostCertificate, authority.hostKey}) {}

  // Serves a zipped folder (the parent of its Parlorix.app) announced as
  // `version`.
  void publish(const std::string& zip, const std::string& version) {
    server.route("/Parlorix.zip", {.body = zip});
    // Digest and size are taken from the very zip being served, so a tampered variant agrees with
    // its feed. What refuses it must then be the signature or version check, not the comparison of
    // the download.
    renovo::UpdateManifest feed{version,
                                server.url("/Parlorix.zip"),
                                {},
                                {},
                                server.url("/Parlorix.zip"),
                                renovo::testing::sha256Hex(zip),
                                static_cast<std::int64_t>(zip.size())};
    server.route("/latest/appcast.json", {.body = feed.encoded()});
  }

  FeedServer server;
};

// The bytes of the regular files below a folder.
std::uintmax_t folderSize(const fs::path& folder) {
  std::uintmax_t total = 0;
  // The regular file test follows symbolic links, so links are ruled out separately; otherwise a
  // linked file would be counted again.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  return total;
}

// A product build's folder is well below this.
constexpr std::uintmax_t largestReleasedInTest = 128ull * 1024 * 1024;

// Goes from signing to relaunch in one run: a copy at 1.0.0 is installed, a release 2.0.0 is made,
// six bad downloads are refused in turn, and then the genuine one is installed. The refusals come
// first because they need the installed copy still at 1.0.0.
TEST(Release, AReleaseOfTheToolUpdatesAnInstalledCopyAndEveryTamperedOneIsRefused) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  // A build with debug information or sanitizers makes a folder of several
  // hundred megabytes, which the whole release (seal, archive, download,
  // expansion, swap) of each variant takes minutes to go through; the
  // release's steps keep their tests on a small folder there.
  if (const auto size = folderSize(PARLORIX_APPLICATION_FOLDER); size > largestReleasedInTest)
    GTEST_SKIP() << "the built application folder holds " << size / (1024 * 1024)
                 << " MiB, more than this test releases in its time";
  TemporaryFolder folder;
  auto authority = renovo::testing::TestAuthority::make(folder.path / "authority");
  if (!authority) GTEST_SKIP() << "the openssl tool is missing";
  // The client trusts the test authority alone, as it trusts the system's.
  ScopedVariable trust("SSL_CERT_FILE", authority->authorityFile.string());
  // Inherited by the relaunched copy, whose socket is later awaited at engine.sock in this folder.
  ScopedVariable home("PARLORIX_HOME", (folder.path / "home").string());
  ScopedVariable headless("PARLORIX_HEADLESS", "1");
  Host host(*authority);
  // The tool's runs get an environment without the two PARLORIX_ variables just set; the
  // relaunched copy takes its own from this process instead.
  const auto environment = environmentWith({});

  const fs::path installed = applicationAt(folder.path / "opt", "1.0.0");
  auto signing = run({tool, "sign", "--key", testKey, installed.string()}, environment);
  ASSERT_EQ(signing.status, 0) << signing.err;

  // The release as the person makes it, with the tool.
  const fs::path work = applicationAt(folder.path / "work", "2.0.0");
  const fs::path site = folder.path / "site";
  // The empty path gives the host's bare address, from which the tool builds the archive's address
  // that is checked in the feed below.
  auto made = run({tool, "release", "--key", testKey, "--host", host.server.url(""), "--out",
                   site.string(), "--expect", "2.0.0", work.string()},
                  environment);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Released 2.0.0"), std::string::npos) << made.out;
  const auto feed = renovo::UpdateManifest::decode(readFile(site / "latest/appcast.json"));
  EXPECT_EQ(feed.archive, host.server.url("/Parlorix-2.0.0.zip"));
  const std::string released = readFile(site / "Parlorix-2.0.0.zip");

  renovo::UpdaterConfiguration configuration{"Parlorix",
                                             "com.parlorix.app",
                                             PeerPolicy::team,
                                             host.server.url("/latest/appcast.json"),
                                             86400,
                                             renovo::SwapStrategy::builtIn(),
                                             {"Contents/Helpers/parlorix"},
                                             std::make_shared<renovo::MemoryDefaults>(),
                                             "Renovo.automaticChecks",
                                             "Renovo.lastCheck",
                                             renovo::UpdateUserAgent::app(false)};
  // Stands for the running older copy. It is one object for all the rounds, so its process must
  // survive the six refusals and is asked to quit only by the genuine install.
  renovo::testing::StandInApplication running;
  // One check and install of the installed copy at 1.0.0.
  auto update = [&]() -> std::optional<std::string> {
    // A new checker for each round, told that 1.0.0 is running: the announced 3.0.0 and 2.0.0 are
    // newer and get offered, while 0.9.0 inside a download is not.
    renovo::UpdateChecker checker(configuration, nullptr, "1.0.0", {12, 0, 0});
    checker.installEnvironment.bundle = installed;
    checker.installEnvironment.anchors = platform::CodeVerifier::builtInAnchors();
    checker.installEnvironment.pid = running.pid;
    checker.installEnvironment.quit = [&] {
      running.quit();
      return true;
    };
    checker.check(std::chrono::system_clock::now());
    if (!checker.availableUpdate()) return "nothing offered";
    auto failure = checker.installAvailableUpdate();
    if (!failure) return std::nullopt;
    return failure->errorDescription().value_or("(cancelled)");
  };
  // After a refusal the installed folder must still verify whole at 1.0.0, no ".renovo-" working
  // entry may remain beside it, and the running copy must not have been told to quit.
  auto expectUntouched = [&] {
    EXPECT_EQ(ApplicationSeal::verify(installed, platform::CodeVerifier::builtInAnchors()).version,
              "1.0.0");
    EXPECT_EQ(renovo::testing::entriesStartingWith(installed.parent_path(), ".renovo-"),
              std::vector<std::string>{});
    EXPECT_GT(running.pid, 0) << "the running copy was asked to quit";
  };

  // An older release, signed by the same tool with the same key.
  const fs::path older = applicationAt(folder.path / "older", "0.9.0");
  ASSERT_EQ(run({tool, "sign", "--key", testKey, older.string()}, environment).status, 0);
  zipFolder(older, "Parlorix.app", folder.path / "older.zip", true);
  // Ends inside the parenthesis; each case adds its reason and the closing ")", so the whole
  // message is compared and not just a part.
  const std::string refused =
      "The download isn't correctly signed: its contents don't match "
      "its signature (";
  struct Case {
    const char* name;
    // Changes a fresh copy of the signed release; null means that the older release is served
    // instead.
    std::function<void(const fs::path& app)> tamper;
    std::string announced, failure;
  };
  const std::vector<Case> cases{
      {"a file changed",
       [](const fs::path& app) {
         // One byte at the end is enough, as the seal vouches for the file's exact contents.
         std::ofstream(app / "Contents/Helpers/parlorix-wake-helper", std::ios::app) << '\0';
       },
       "3.0.0", refused + "Contents/Helpers/parlorix-wake-helper was changed)"},
      {"a file added",
       [](const fs::path& app) {
         writeFile(app / "Contents/Helpers/payload", "#!/bin/sh\n", 0755);
       },
       "3.0.0", refused + "Contents/Helpers/payload was added)"},
      {"a file removed", [](const fs::path& app) { fs::remove(app / (service + ".codesign")); },
       "3.0.0", refused + service + ".codesign is missing)"},
      {"a changed Info",
       [](const fs::path& app) {
         // The version here agrees with the announced 3.0.0, so it is the seal that refuses it and
         // not a mismatch of versions.
         writeFile(app / "Contents/Info",
                   R"({"CFBundleIdentifier":"com.parlorix.app","CFBundleShortVersionString":)"
                   R"("3.0.0","CFBundleVersion":"3.0.0"})");
       },
       "3.0.0", refused + "Contents/Info was changed)"},
      {"an unsealed service",
       [](const fs::path& app) {
         // Both the service and its signature file are touched, and the message expected is the
         // one about the changed service, not the one about the missing signature.
         writeFile(app / service, "#!/bin/sh\nexec /bin/sh\n", 0755);
         fs::remove(app / (service + ".codesign"));
       },
       "3.0.0", refused + service + " was changed)"},
      {"an older signed release announced as newer", nullptr, "3.0.0",
       "The download is version 0.9.0, which isn't newer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tamper) {
      const fs::path root = folder.path / "variant";
      // Starting again from the signed folder keeps the cases apart: without it a file added in
      // one round would still be there in the next. Links are copied as links, so that only the
      // tampering differs from what was sealed.
      fs::remove_all(root);
      fs::create_directories(root);
      fs::copy(work, root / "Parlorix.app",
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      c.tamper(root / "Parlorix.app");
      zipFolder(root / "Parlorix.app", "Parlorix.app", folder.path / "variant.zip", true);
      host.publish(readFile(folder.path / "variant.zip"), c.announced);
    } else {
      host.publish(readFile(folder.path / "older.zip"), c.announced);
    }
    EXPECT_EQ(update(), c.failure);
    expectUntouched();
  }

  // The genuine release installs, and the relaunched copy is the new one.
  host.server.route("/Parlorix-2.0.0.zip", {.body = released});
  // The tool's own feed is served unchanged, and it names /Parlorix-2.0.0.zip, so the archive has
  // to be served under that path and not under the one that publish uses.
  host.server.route("/latest/appcast.json", {.body = readFile(site / "latest/appcast.json")});
  ASSERT_EQ(update(), std::nullopt);
  const fs::path executable = installed / "Contents/MacOS/Parlorix";
  std::vector<pid_t> relaunched;
  // A checking build starts more slowly: up to fifteen seconds.
  bool live = false;
  // 750 rounds of 20 ms make the fifteen seconds. A process at the installed path isn't enough by
  // itself: its socket must answer too, which shows that the new copy finished starting.
  for (int i = 0; i < 750 && !live; ++i) {
    relaunched = processesOf(executable);
    live = !relaunched.empty() &&
           LineSocketClient::isLive((folder.path / "home/engine.sock").string());
    if (!live) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(live) << "the new copy did not start";
  const auto seal = ApplicationSeal::verify(installed, platform::CodeVerifier::builtInAnchors());
  EXPECT_EQ(seal.version, "2.0.0");
  EXPECT_EQ(renovo::testing::entriesStartingWith(installed.parent_path(), ".renovo-"),
            std::vector<std::string>{});
  // The copy that was swapped out must be gone as well, not left beside the new one under its
  // temporary name.
  EXPECT_EQ(renovo::testing::entriesStartingWith(installed.parent_path(), "Parlorix.renovo-old-"),
            std::vector<std::string>{});
  // The relaunched copy runs on by itself, so it is told to end and then awaited through /proc;
  // otherwise it would outlive the test.
  for (pid_t pid : relaunched)
    ::kill(pid, SIGTERM);
  EXPECT_TRUE(renovo::testing::waitFor([&] { return processesOf(executable).empty(); }));

  // Every request named the product and its version.
  const auto requests = host.server.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    // The feed is fetched by the check and anything else by the download, which the end of the
    // agent tells apart. The version stays 1.0.0 throughout, even for the genuine update, because
    // the copy doing the asking is the old one.
    const bool feedRequest = request.target == "/latest/appcast.json";
    const auto agent = request.headers.find("user-agent");
    ASSERT_NE(agent, request.headers.end()) << request.target;
    EXPECT_TRUE(agent->second.starts_with("Parlorix/1.0.0 (")) << agent->second;
    EXPECT_TRUE(agent->second.ends_with(feedRequest ? "Renovo (check)" : "Renovo (download)"))
        << agent->second;
  }
}

}  // namespace
}  // namespace parlorix::codesign::testing
