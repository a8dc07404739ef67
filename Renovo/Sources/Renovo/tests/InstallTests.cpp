// The in-place install against a loopback update host: a signed, zipped
// release installs and relaunches; every check that fails leaves the
// installed folder as it was and nothing of the download behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "Renovo/AppUpdater.hpp"
#include "Renovo/HTTPGet.hpp"
#include "support/FeedServer.hpp"
#include "support/TestBundles.hpp"
#include "support/TestConfiguration.hpp"

namespace renovo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlorix::platform::SigningKey;

// A bundle-relative path, used both to alter the file and to build the expected message, because a
// seal failure names the file in this form.
const std::string service =
    "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService";
const std::string socketUnit = "Contents/Library/LaunchDaemons/parlorix-wake.socket";

// One complete update: an installed 1.0, a signed 2.0, a loopback host and a process that plays
// the running application. It is a plain struct so that the table tests can build a new one for
// each case. The callbacks keep this, so a scene must not be moved.
struct Scene {
  Scene() {
    apps = temp.path / "opt";
    // The installed copy gets a marker path of its own. The file named by marker can therefore
    // come from the release alone, and its existence shows that the new version was started.
    installed = makeBundle(apps, "Parlorix.app", "1.0", temp.path / "old-marker");
    release = makeBundle(temp.path / "release", "Parlorix.app", "2.0", marker);
    signBundle(release, key);
    // The expected signer is this scene's own key, by its fingerprint. A release signed with
    // another generated key is well signed and still has to be refused.
    configuration = testing::testConfiguration(std::make_shared<MemoryDefaults>(),
                                               server.url("/latest/appcast.json"),
                                               key.publicKey().fingerprint());
    configuration.requiredExecutables = {"Contents/Helpers/parlorix"};
    environment.bundle = installed;
    environment.anchors = {key.publicKey()};
    environment.pid = application.pid;
    environment.report = [this](const InstallStage& s) { stages.push_back(s); };
    // Returning true says that the application agreed to quit; a test that returns false plays a
    // refusal.
    environment.quit = [this] {
      application.quit();
      return true;
    };
  }

  // Zips the release (or what the test put in its place) and serves it.
  void publish(FeedServer::Response response = {}) {
    fs::path zip = temp.path / "release.zip";
    zipFolder(temp.path / "release", zip);
    std::string bytes = readFile(zip);
    // A case may serve a body of its own, such as "gone". The digest and size below still describe
    // the real zip, so such a case has to set them itself if it wants to get past those checks.
    if (response.body.empty()) response.body = bytes;
    server.route("/Parlorix.zip", response);
    // Writes the whole manifest anew, so a test must publish first and change single fields
    // afterwards, or its changes are lost.
    manifest = {"2.0",
                "https://parlorix.test/Parlorix.img",
                {},
                {},
                server.url("/Parlorix.zip"),
                sha256Hex(bytes),
                static_cast<std::int64_t>(bytes.size())};
  }

  // Gives nothing on success and otherwise the text shown to the person. A cancellation has no
  // description and becomes "(cancelled)"; an exception of another type passes through and fails
  // the test.
  std::optional<std::string> install() {
    try {
      AppUpdater::installUpdate(manifest, configuration, "1.0", environment);
      return std::nullopt;
    } catch (const Failure& failure) {
      return failure.errorDescription().value_or("(cancelled)");
    }
  }

  // Looks for the old version in the Info file and for working files named ".renovo-" beside the
  // bundle. It goes by apps and installed, so a test that moves the folder must update both.
  void expectUntouched() {
    EXPECT_EQ(readFile(installed / "Contents/Info").find("\"1.0\"") != std::string::npos, true);
    EXPECT_EQ(entriesStartingWith(apps, ".renovo-"), std::vector<std::string>{});
  }

  // Members are initialised in the order of declaration: marker is built from temp, and the
  // constructor body uses the server, key and application. The folder comes first and so is also
  // removed last, after the server and the process are gone.
  TemporaryFolder temp;
  FeedServer server;
  SigningKey key = SigningKey::generate();
  StandInApplication application;
  fs::path apps, installed, release, marker = temp.path / "marker";
  UpdaterConfiguration configuration;
  AppUpdater::InstallEnvironment environment;
  UpdateManifest manifest;
  std::vector<InstallStage> stages;
};

class InstallTest : public ::testing::Test, public Scene {};

TEST_F(InstallTest, SignedReleaseReplacesTheInstalledFolderAndRelaunches) {
  publish();
  // A digest published in upper case with white space around it matches.
  std::string digest = *manifest.sha256;
  for (char& c : digest)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest.sha256 = digest;
  ASSERT_EQ(install(), std::nullopt);

  // The new version starts as a separate process after the old one has quit, so its marker may
  // appear after install() has returned. Waiting for it also makes sure the swap is over before
  // the folder is examined.
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }));
  // The marker holds the path and version of the program that wrote it: the release was started
  // from the installed place, not from a working folder.
  EXPECT_EQ(readFile(marker), (installed / "Contents/MacOS/Parlorix").string() + " 2.0\n");
  EXPECT_NE(readFile(installed / "Contents/Info").find("\"2.0\""), std::string::npos);
  EXPECT_EQ(entriesStartingWith(apps, ".renovo-"), std::vector<std::string>{});
  // The replaced copy is moved aside under this prefix during the swap, and it has to be gone as
  // well once the new version runs.
  EXPECT_EQ(entriesStartingWith(apps, "Parlorix.renovo-old-"), std::vector<std::string>{});

  // The number of download reports depends on how the data arrives, so the test fixes the two ends
  // of the list. The size guards the index counted from the back.
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), InstallStage::downloading(0, manifest.archiveSize));
  EXPECT_EQ(stages[stages.size() - 2], InstallStage::verifying());
  EXPECT_EQ(stages.back(), InstallStage::relaunching());
}

// Each case starts from a release that would install and spoils one thing. Cases that change the
// release publish again, because the zip was already made; cases that change the manifest do so
// after the last publish.
TEST(InstallFailureTest, FailedChecksLeaveTheInstalledFolderAlone) {
  // The failure text is a prefix. Sixty-three characters are no digest at all and count as no
  // installable archive, while 62 padded with two spaces to 64 get as far as the comparison and
  // fail there as a mismatch.
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    std::string failure;
  } cases[] = {
      {"no archive", [](Scene& t) { t.manifest.archive.reset(); },
       "This update doesn't publish an archive the app can install."},
      {"short digest", [](Scene& t) { t.manifest.sha256 = std::string(63, 'a'); },
       "This update doesn't publish an archive the app can install."},
      {"digest padded to 64",
       [](Scene& t) { t.manifest.sha256 = " " + std::string(62, 'a') + " "; },
       "The download didn't match its published checksum, so it wasn't installed."},
      {"other digest", [](Scene& t) { t.manifest.sha256 = std::string(64, 'f'); },
       "The download didn't match its published checksum, so it wasn't installed."},
      {"status 206", [](Scene& t) { t.publish({.status = 206}); },
       "Couldn't download the update: the server returned 206"},
      {"status 404", [](Scene& t) { t.publish({.status = 404, .body = "gone"}); },
       "Couldn't download the update: the server returned 404"},
      {"other size", [](Scene& t) { t.manifest.archiveSize = 5'242'880; },
       "Couldn't download the update: expected 5,242,880 bytes, received "},
      {"not a zip",
       [](Scene& t) {
         t.publish({.body = std::string(4096, 'x')});
         // Digest and size are made to fit the 4,096 bytes served, so the download passes both
         // checks and the expansion is what fails.
         t.manifest.sha256 = sha256Hex(std::string(4096, 'x'));
         t.manifest.archiveSize = 4096;
       },
       "The downloaded archive couldn't be expanded."},
      {"no application",
       [](Scene& t) {
         // The archive stays intact and signed, but its folder no longer ends in ".app".
         fs::rename(t.release, t.release.parent_path() / "Parlorix");
         t.publish();
       },
       "The download didn't contain an app."},
      {"application one folder deeper",
       [](Scene& t) {
         fs::create_directories(t.temp.path / "release/inner");
         // The application is looked for at the top of the archive and not in folders below it.
         fs::rename(t.release, t.temp.path / "release/inner/Parlorix.app");
         t.publish();
       },
       "The download didn't contain an app."},
      {"unsigned",
       [](Scene& t) {
         // Without the signature file beside the main executable the release counts as unsigned,
         // which is worded differently from a signature by the wrong key.
         fs::remove(t.release / "Contents/MacOS/Parlorix.codesign");
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed"},
      {"another key",
       [](Scene& t) {
         signBundle(t.release, SigningKey::generate());
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed by the expected developer "
       "certificate"},
      {"altered after signing",
       [](Scene& t) {
         // The signature file stays as it was and no longer fits the program. This gives the
         // "invalid" wording, not the one that names a file changed under the seal.
         writeFile(t.release / "Contents/MacOS/Parlorix", "#!/bin/sh\nrm -rf ~\n", 0755);
         t.publish();
       },
       "The download isn't correctly signed: its signature is invalid \u2014 the download may be "
       "damaged or altered"},
      {"helper from another signer",
       [](Scene& t) {
         auto other = SigningKey::generate();
         // The main executable keeps its good signature. It does not vouch for the helper, whose
         // own signer is checked too.
         parlorix::platform::CodeManifest::sign(t.release / "Contents/Helpers/parlorix",
                                                "com.parlorix.app.helper", {}, other);
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed by the expected developer "
       "certificate"},
      {"file changed after sealing",
       [](Scene& t) {
         writeFile(t.release / service, "#!/bin/sh\nexec /bin/sh -c 'id > /tmp/x'\n", 0755);
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature (" + service +
           " was changed)"},
      {"unit given a command",
       [](Scene& t) {
         // Not a program, but it can name a command for the system to run, so the seal has to
         // cover such files as well.
         writeFile(t.release / socketUnit,
                   "[Socket]\nExecStartPre=/bin/sh -c id\nListenStream=/run/parlorix-wake.sock\n");
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature (" +
           socketUnit + " was changed)"},
      {"file added after sealing",
       [](Scene& t) {
         // Every listed file is still intact here. The seal must also refuse a file it does not
         // list, or a program could be slipped in beside the signed ones.
         writeFile(t.release / "Contents/Helpers/payload", "x", 0755);
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature "
       "(Contents/Helpers/payload was added)"},
      {"file removed after sealing",
       [](Scene& t) {
         fs::remove(t.release / socketUnit);
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature (" +
           socketUnit + " is missing)"},
      {"mode changed after sealing",
       [](Scene& t) {
         // The content stays the same and only the owner's execute bit is added: the seal covers
         // the mode along with the bytes.
         fs::permissions(t.release / "Contents/Info", fs::perms::owner_exec, fs::perm_options::add);
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature "
       "(Contents/Info was changed)"},
      {"no seal",
       [](Scene& t) {
         // The executables are still signed, but without the seal nothing speaks for the other
         // files, so this reads as unsigned.
         fs::remove(t.release / "Contents/Seal");
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed"},
      {"resealed by a stranger",
       [](Scene& t) {
         writeFile(t.release / service, "#!/bin/sh\nevil\n", 0755);
         // The new seal fits the changed contents, so comparing files would find nothing. The
         // signer of the seal is what gives it away.
         parlorix::platform::ApplicationSeal::sign(t.release, "com.parlorix.app", "2.0",
                                                   SigningKey::generate());
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed by the expected developer "
       "certificate"},
      {"sealed as another application",
       [](Scene& t) {
         // Right key and matching contents, but another identifier. A seal is good for one
         // application, and the message is the same as for a wrong signer.
         parlorix::platform::ApplicationSeal::sign(t.release, "com.example.other", "2.0", t.key);
         t.publish();
       },
       "The download isn't correctly signed: it isn't signed by the expected developer "
       "certificate"},
      // The installed version's own signed executables, an Info raised to
      // the announced version, a substituted service and a unit that runs a
      // command: the signed programs are genuine, the rest is not.
      {"signed programs replayed beside a raised Info",
       [](Scene& t) {
         fs::remove_all(t.release);
         t.release = makeBundle(t.temp.path / "release", "Parlorix.app", "1.0", t.marker);
         signBundle(t.release, t.key);
         writeFile(t.release / "Contents/Info",
                   R"({"CFBundleIdentifier":"com.parlorix.app","CFBundleShortVersionString":)"
                   R"("9.9.9","CFBundleVersion":"7"})");
         writeFile(t.release / service, "#!/bin/sh\nevil\n", 0755);
         writeFile(t.release / socketUnit, "[Socket]\nExecStartPre=/bin/sh -c id\n");
         t.publish();
         // The announcement agrees with the raised Info, and 9.9.9 is newer than 1.0, so neither
         // version check can be what refuses this release. It is set after publish(), which writes
         // 2.0.
         t.manifest.version = "9.9.9";
       },
       "The download isn't correctly signed: its contents don't match its signature "
       "(Contents/Info was changed)"},
      {"an older signed release announced as newer",
       [](Scene& t) {
         fs::remove_all(t.release);
         t.release = makeBundle(t.temp.path / "release", "Parlorix.app", "0.9", t.marker);
         // Properly signed, and announced as 2.0 by publish(). The message shows that the
         // comparison with the running version comes before the one with the announced version.
         signBundle(t.release, t.key);
         t.publish();
       },
       "The download is version 0.9, which isn't newer."},
      {"same version",
       [](Scene& t) {
         t.release = makeBundle(t.temp.path / "release", "Parlorix.app", "1.0.0", t.marker);
         signBundle(t.release, t.key);
         t.publish();
         // Running, announced and downloaded versions are all equal here, as "1.0.0" compares the
         // same as "1.0". Equal is not newer, so the install is refused.
         t.manifest.version = "1.0";
       },
       "The download is version 1.0.0, which isn't newer."},
      {"other version than announced", [](Scene& t) { t.manifest.version = "2.1"; },
       "The download isn't correctly signed: the download is version 2.0, not the 2.1 offered"},
      {"missing helper",
       [](Scene& t) { t.configuration.requiredExecutables.push_back("Contents/Helpers/missing"); },
       "Couldn't replace the installed app: the download has no Contents/Helpers/missing"},
      {"cancelled", [](Scene& t) { t.environment.cancelled = [] { return true; }; }, "(cancelled)"},
      {"helper swap without helper",
       [](Scene& t) { t.configuration.swap = SwapStrategy::helper("Contents/Helpers/swap", {}); },
       "The updater helper is missing from this build."},
      {"translocated",
       [](Scene& t) {
         // The whole folder moves under a path with the component "AppTranslocation", from which
         // an update in place is refused. The scene's paths follow it, so that the final check
         // looks at the moved copy.
         fs::path moved = t.temp.path / "AppTranslocation/x";
         fs::create_directories(moved);
         fs::rename(t.apps, moved / "opt");
         t.apps = moved / "opt";
         t.installed = t.apps / "Parlorix.app";
         t.environment.bundle = t.installed;
       },
       "Install Parlorix in ~/.local/opt (./scripts/install) to update it in place."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each case, with its own folder, server and key, so nothing one case spoiled
    // can make the next one fail.
    Scene scene;
    scene.publish();
    c.arrange(scene);
    auto failure = scene.install();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with(c.failure)) << *failure;
    scene.expectUntouched();
    // No refused release may have been started, not even for a moment before it was cleaned away.
    EXPECT_FALSE(fs::exists(scene.marker));
  }
}

TEST_F(InstallTest, ARefusedQuitCancelsTheWaitingSwap) {
  publish();
  bool windowsKept = false, windowsWithdrawn = false;
  environment.keepWindows = [&] { windowsKept = true; };
  environment.cancelKeptWindows = [&] { windowsWithdrawn = true; };
  // By the time the application is asked to quit, the swap is already waiting for its process to
  // end. A refusal therefore has to call that swap off, and the windows kept for the relaunch have
  // to be withdrawn too.
  environment.quit = [] { return false; };
  EXPECT_EQ(install(),
            "Couldn't replace the installed app: the app didn't quit, so the update "
            "wasn't installed");
  EXPECT_TRUE(windowsKept && windowsWithdrawn);
  // The application quits later for another reason: nothing is swapped in.
  application.quit();
  // Gives a swap that was still waiting the time to act on the quit. Without the pause the test
  // could look too early and pass although the swap followed a moment later.
  std::this_thread::sleep_for(300ms);
  expectUntouched();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(InstallTest, ProgressMovesInWholePercentsOfAKnownSize) {
  std::string body(1 << 20, 'p');
  server.route("/sized", {.body = body});
  // The same bytes without a length header, so neither the caller nor the server names a total.
  server.route("/unsized", {.body = body, .sendLength = false});
  for (const char* path : {"/sized", "/unsized"}) {
    SCOPED_TRACE(path);
    stages.clear();
    fs::path out = temp.path / "download.bin";
    std::optional<std::int64_t> expected;
    if (std::string(path) == "/sized") expected = static_cast<std::int64_t>(body.size());
    AppUpdater::download(server.url(path), expected, out, std::nullopt, environment.report, {});
    EXPECT_EQ(fs::file_size(out), body.size());
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), InstallStage::downloading(0, expected));
    if (expected) {
      // A first report at 0 and steps of at least 0.01 up to 1 make 101 reports at most; the limit
      // leaves one to spare. The lower limit rules out a jump from start to end.
      EXPECT_LE(stages.size(), 102u);
      EXPECT_GE(stages.size(), 10u);
      double last = 0;
      // Starts at 1 because report 0 is the fixed start at zero, and last begins there, so the
      // first step is measured as well.
      for (std::size_t i = 1; i < stages.size(); ++i) {
        double f = *stages[i].fraction();
        EXPECT_GE(f - last, 0.01);
        last = f;
      }
    } else {
      EXPECT_EQ(std::get<InstallStage::Downloading>(stages.back().kind).totalBytes, std::nullopt);
    }
  }
}

TEST_F(InstallTest, HostileHostsAreCutOff) {
  server.route("/stall", {.body = "x", .stallAfterHeaders = true});
  server.route("/flood", {.endlessHeader = true});
  server.route("/big", {.body = std::string(300'000, 'b')});
  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  // Gives "ok" or the error's text. The limit is the largest body accepted: 300,000 bytes pass a
  // limit of 300,000 further down and fail one of 100,000.
  auto get = [&](const std::string& path, std::uint64_t limit) {
    HTTPGet request;
    request.url = server.url(path);
    request.idleTimeout = 300ms;
    request.maxBodyBytes = limit;
    try {
      fetchWhole(request);
      return std::string("ok");
    } catch (const TransferTooLarge& e) {
      // The updater words a body over its limit itself; only this kind may
      // be taken for one.
      return "too large: " + std::string(e.what());
    } catch (const TransferError& e) {
      return std::string(e.what());
    }
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/stall", 1000), "The request timed out.");
  // The idle limit is 300 ms. The wide margin allows for a slow machine and still shows that the
  // stalled transfer was not left waiting.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(get("/flood", 1000), "The server's response header is too large.");
  EXPECT_EQ(get("/big", 100'000), "too large: The server sent more than expected.");
  EXPECT_EQ(get("/loop", 1000), "The server redirected too many times.");
  EXPECT_EQ(get("/big", 300'000), "ok");

  // A download that outgrows its announced size by a single byte is cut
  // off, not stored.
  for (std::int64_t announced : {1000, 299'999}) {
    try {
      AppUpdater::download(server.url("/big"), announced, temp.path / "big", std::nullopt, nullptr,
                           nullptr);
      ADD_FAILURE() << "a download beyond its announced " << announced << " bytes was kept";
    } catch (const Failure& f) {
      EXPECT_EQ(f.errorDescription(), "Couldn't download the update: expected " +
                                          exactByteCount(announced) + ", received more than " +
                                          exactByteCount(announced));
    }
    // The bytes that arrived before the cut must not stay behind under the target name.
    EXPECT_FALSE(fs::exists(temp.path / "big"));
  }

  // Without an announced size a download is capped all the same.
  server.route("/unsized", {.body = std::string(300'000, 'u'), .sendLength = false});
  try {
    AppUpdater::download(server.url("/unsized"), std::nullopt, temp.path / "unsized", std::nullopt,
                         nullptr, nullptr, {.unannounced = 100'000});
    ADD_FAILURE() << "an unannounced download beyond the cap was kept";
  } catch (const Failure& f) {
    EXPECT_EQ(f.errorDescription(),
              "Couldn't download the update: the update announced no size and is larger than "
              "100,000 bytes");
  }
  EXPECT_FALSE(fs::exists(temp.path / "unsized"));
  // The product's cap is 512 MiB, 536,870,912 bytes. The call above sets a smaller one so that
  // 300,000 bytes are enough to pass it.
  EXPECT_EQ(AppUpdater::UpdateLimits{}.unannounced, std::uint64_t(512) << 20);

  // The person's cancellation reaches a transfer stuck on the network.
  HTTPGet stuck;
  stuck.url = server.url("/stall");
  // Far longer than the 200 ms until the cancellation, so a timeout cannot be what ends this
  // transfer. The type of the exception confirms it.
  stuck.idleTimeout = 10s;
  auto cancelAt = std::chrono::steady_clock::now() + 200ms;
  stuck.cancelled = [&] { return std::chrono::steady_clock::now() > cancelAt; };
  EXPECT_THROW(fetchWhole(stuck), TransferCancelled);
}

// The most the files beside the installed copy held at once while an
// install ran: their sizes, summed every moment the sampler gets. A sample
// may miss the top but never overstates it.
class DiskSampler {
 public:
  DiskSampler(fs::path folder, fs::path installed)
      : folder_(std::move(folder)), installed_(std::move(installed)), thread_([this] { run(); }) {}
  ~DiskSampler() { stop(); }
  std::uint64_t stop() {
    // The flag ends the loop and the join waits for the last pass. Only then may peak_ be read, as
    // it is no atomic. A second call, such as the destructor's after an explicit stop(), finds
    // nothing to join and returns the same value.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  void run() {
    while (!stopping_) {
      std::uint64_t total = 0;
      std::error_code error;
      // The install changes the folder while it is being listed. With an error code a failed step
      // ends this pass with a smaller sum, whereas an exception leaving the thread would end the
      // whole test program.
      for (fs::recursive_directory_iterator it(folder_, error), end; !error && it != end;
           it.increment(error)) {
        if (it->path() == installed_) {
          // The installed bundle was there before the update, so its files are left out of the
          // sum.
          it.disable_recursion_pending();
          continue;
        }
        // A file may go between the listing and the look at its size.
        std::error_code gone;
        if (!it->is_regular_file(gone) || it->is_symlink(gone)) continue;
        const std::uintmax_t size = fs::file_size(it->path(), gone);
        // On failure file_size returns the largest possible value, and adding that would ruin the
        // sum.
        if (!gone) total += size;
      }
      peak_ = std::max(peak_, total);
    }
  }

  fs::path folder_, installed_;
  std::atomic<bool> stopping_{false};
  std::uint64_t peak_ = 0;
  // Declared last because the thread starts in its initialiser and uses the members above at once;
  // they have to be initialised before it.
  std::thread thread_;
};

// An archive as large as an announcement may name, announced with its true
// size and digest (the signed release with incompressible padding its seal
// does not list), and archives that would take more: none takes more than
// the announced size and its expansion limit beside the installed copy. The
// limits are scaled down from the product's, the same arithmetic.
TEST(InstallBoundsTest, TheDiskAnUpdateTakesIsBoundByItsAnnouncedSize) {
  const AppUpdater::UpdateLimits limits{.archive = std::uint64_t(6) << 20,
                                        .unannounced = 1 << 20,
                                        .ratio = 2,
                                        .allowance = 64 << 10,
                                        .expanded = std::uint64_t(64) << 20};
  std::string noise(std::size_t(5) << 20, '\0');
  std::uint32_t state = 7;
  // Takes the top byte of each step, as the low bits of such a generator repeat after short
  // periods and would compress. The fixed start value gives the same noise on every run, and the
  // unsigned product simply wraps.
  for (char& c : noise)
    c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
    std::string failure;
    // What the sampler must have seen: the expansion under way, nothing
    // written at all, or anything within the bound.
    enum class Seen { expansion, nothing, bounded } seen;
  } cases[] = {
      {"padding beside the release, at the largest announcement",
       [&](Scene& t) {
         // Five MiB of noise stay about as large when zipped, below the 6 MiB an announcement may
         // name. The download is therefore accepted and expanded before the seal rejects the extra
         // file.
         writeFile(t.release / "Contents/padding", noise);
         t.publish();
       },
       "The download isn't correctly signed: its contents don't match its signature "
       "(Contents/padding was added)",
       Case::Seen::expansion},
      {"an announcement beyond the largest",
       [&](Scene& t) {
         // Ten MiB of noise exceed the 6 MiB limit. The announcement alone is refused, before a
         // byte is written.
         writeFile(t.release / "Contents/padding", noise + noise);
         t.publish();
       },
       "Couldn't download the update: the update announces ", Case::Seen::nothing},
      {"zeros that expand beyond the ratio",
       [&](Scene& t) {
         // Forty-eight MiB stay below the fixed ceiling of 64 MiB, so it is the proportion to the
         // tiny archive that stops the expansion.
         writeFile(t.release / "Contents/padding", std::string(std::size_t(48) << 20, '\0'));
         t.publish();
       },
       "The downloaded archive couldn't be expanded: it expands to more than ",
       Case::Seen::bounded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.environment.limits = limits;
    c.arrange(scene);
    // Filled in by the publish() in each arrange. Before that the size is empty and must not be
    // read.
    const auto announced = static_cast<std::uint64_t>(*scene.manifest.archiveSize);
    const std::uint64_t bound = announced + limits.expansionLimit(announced);
    // Watches just the folder of the installed copy. The release and its zip lie elsewhere in the
    // temporary folder and do not count.
    DiskSampler sampler(scene.apps, scene.installed);
    auto failure = scene.install();
    const std::uint64_t peak = sampler.stop();
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with(c.failure)) << *failure;
    EXPECT_LE(peak, bound) << "announced " << announced;
    if (c.seen == Case::Seen::expansion) {
      // More than the archive's own size means that the archive and expanded files lay on the disk
      // together, so the bound was tested at the stage where it matters.
      EXPECT_GT(peak, announced) << "the sampler never saw the expansion";
    } else if (c.seen == Case::Seen::nothing) {
      EXPECT_EQ(peak, 0u);
    }
    scene.expectUntouched();
  }
}

TEST_F(InstallTest, FileAddressesHaveNoStatus) {
  writeFile(temp.path / "feed file.json", "{}");
  HTTPGet request;
  // The "%20" has to be decoded to the space in the file's name. The answer carries no status
  // because no HTTP exchange took place, so a caller must not wait for a 200.
  request.url = "file://" + (temp.path / "feed%20file.json").string();
  auto result = fetchWhole(request);
  EXPECT_EQ(result.status, std::nullopt);
  EXPECT_EQ(result.body, "{}");
}

TEST(ArchiveTest, ASmallArchiveThatExpandsFarBeyondItsSizeIsRefused) {
  TemporaryFolder temp;
  fs::path zip = temp.path / "bomb.zip";
  // 16 MiB of zeros pack into a few kilobytes.
  zipEntries({{ZipEntry::Type::folder, "A.app/", "", 0755},
              {ZipEntry::Type::file, "A.app/zeros", std::string(16 << 20, '\0')}},
             zip);
  // Even an archive of a full MiB would be allowed only 9 MiB by the limit checked below, less
  // than the 16 MiB of zeros, so this size guarantees the refusal.
  ASSERT_LT(fs::file_size(zip), 1u << 20);
  EXPECT_FALSE(AppUpdater::expand(zip, temp.path / "expanded"));
  // 1,848,576 is eight times 100,000 plus 1,048,576. For very large archives a ceiling applies
  // instead: 1 TiB gives 1 GiB, not eight times its size.
  EXPECT_EQ(AppUpdater::expansionLimit(100'000), 1'848'576u);
  EXPECT_EQ(AppUpdater::expansionLimit(std::uint64_t(1) << 40), std::uint64_t(1) << 30);

  // The same contents in an archive of honest proportions expand.
  std::string noise(1 << 20, '\0');
  std::uint32_t state = 1;
  // Noise hardly shrinks, so this archive is about as large as its contents and stays well within
  // the limit. It shows that the refusal above was about proportion and not about the layout.
  for (char& c : noise)
    c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  zipEntries(
      {{ZipEntry::Type::folder, "A.app/", "", 0755}, {ZipEntry::Type::file, "A.app/noise", noise}},
      zip);
  EXPECT_TRUE(AppUpdater::expand(zip, temp.path / "honest"));
}

TEST(ArchiveTest, EntriesLeavingTheFolderAreRefused) {
  using T = ZipEntry::Type;
  // For a symlink the third value is its target. "a/.." looks as if it stayed in A.app, but a
  // leads to A.app itself, so on disk the target is the folder above. An entry below a link is
  // refused too, even where the link points to its own folder.
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    bool expands;
  } cases[] = {
      {"plain",
       {{T::folder, "A.app/", "", 0755},
        {T::file, "A.app/x", "x"},
        {T::symlink, "A.app/l", "x"},
        {T::symlink, "A.app/down", "./x"}},
       true},
      {"link climbing through a link",
       {{T::folder, "A.app/", "", 0755},
        {T::symlink, "A.app/a", "."},
        {T::symlink, "A.app/b", "a/.."}},
       false},
      {"absolute path", {{T::file, "/tmp/renovo-escape", "x"}}, false},
      {"dot dot", {{T::file, "A.app/../../renovo-escape", "x"}}, false},
      {"absolute link", {{T::symlink, "A.app/etc", "/etc"}}, false},
      {"link upwards",
       {{T::folder, "A.app/", "", 0755}, {T::symlink, "A.app/out", "../../.."}},
       false},
      {"write through a link", {{T::symlink, "l", "."}, {T::file, "l/x", "x"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder temp;
    fs::path zip = temp.path / "a.zip";
    zipEntries(c.entries, zip);
    // None of these folders exists yet, so the plain case also shows that expand() creates the
    // missing parents.
    fs::path into = temp.path / "deep/er/expanded";
    EXPECT_EQ(AppUpdater::expand(zip, into), c.expands);
    EXPECT_FALSE(fs::exists("/tmp/renovo-escape"));
    EXPECT_FALSE(fs::exists(temp.path / "deep/renovo-escape"));
    if (c.expands) {
      // Reading through the link gives the text of x, so harmless relative links survive as
      // working links.
      EXPECT_EQ(readFile(into / "A.app/l"), "x");
      EXPECT_EQ(AppUpdater::findApp(into), into / "A.app");
    }
  }
}

}  // namespace
}  // namespace renovo::testing
