// Versions, the feed record, the User-Agent and the texts of stages and
// failures.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "Renovo/AppVersion.hpp"
#include "Renovo/InstallStage.hpp"
#include "Renovo/UpdateManifest.hpp"
#include "Renovo/UpdateUserAgent.hpp"
#include "Renovo/UpdaterConfiguration.hpp"

namespace renovo {
namespace {

using namespace std::chrono;

// Checks small value types by feeding them literal input and comparing the text or value that
// comes out: versions, feed records, User-Agent strings, configuration, install stages and
// failures. Many tests walk a table of cases, and the helpers here shorten them; this one turns a
// refused version into "none", so that refusals and results fit in one column. The tests share no
// state. Most use fixed values, while a few ask the running machine for its mounts, its kernel
// release or a temporary folder.
std::string parsed(std::string_view text) {
  auto v = AppVersion::parse(text);
  return v ? v->description() : "none";
}

TEST(AppVersionTest, ParsesDottedDecimalsAndRefusesEverythingElse) {
  // White space around the text is dropped, including U+00A0 and U+2028, but inside it is refused.
  // Each component is read as a signed 64-bit number that must not be negative, so "1.-0" passes
  // as 1.0 and "007.01" loses its zeros. 9223372036854775807 is the largest value that fits; one
  // more gives "none".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "none"},
      {"   ", "none"},
      {"\n", "none"},
      {" 1.2 \n", "1.2"},
      {"\u00a01.2\u2028", "1.2"},
      {"1..2", "none"},
      {"1.", "none"},
      {".1", "none"},
      {"1.a", "none"},
      {"v1.2", "none"},
      {"1.2-beta", "none"},
      {"1. 2", "none"},
      {"1.-1", "none"},
      {"1.+-2", "none"},
      {"1.+2", "1.2"},
      {"1.-0", "1.0"},
      {"007.01", "7.1"},
      {"+3.0", "3.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "none"},
      {"1.-9223372036854775808", "none"},
  };
  for (auto [text, expected] : cases)
    EXPECT_EQ(parsed(text), expected) << "'" << text << "'";
}

TEST(AppVersionTest, OrdersByComponentsWithMissingOnesAsZero) {
  // Dereferences without a check, so it may only be given texts that parse.
  auto v = [](std::string_view t) { return *AppVersion::parse(t); };
  // Components compare as numbers: 2 is less than 10, although "2" sorts after "10" as text.
  EXPECT_LT(v("1.2"), v("1.10"));
  EXPECT_GT(v("2"), v("1.99.99"));
  EXPECT_GT(v("1.2.0.1"), v("1.2"));
  EXPECT_EQ(v("1.2"), v("1.2.0.0"));
  // Equality and order must agree: versions that are equal after filling up with zeros may not be
  // less than each other in either direction.
  EXPECT_FALSE(v("1.2") < v("1.2.0.0"));
  EXPECT_FALSE(v("1.2.0.0") < v("1.2"));
  EXPECT_LE(v("1.2"), v("1.2.0"));
  EXPECT_GE(v("1.2"), v("1.2.0"));
}

TEST(RunLocationTest, TranslocationAndReadOnlyVolumesAreUnsuitable) {
  // The AppTranslocation folder in the path is enough; nothing is created there for this check.
  EXPECT_TRUE(RunLocation::isUnsuitable("/tmp/x/AppTranslocation/y/Parlorix.app"));
  EXPECT_FALSE(RunLocation::isUnsuitable(std::filesystem::temp_directory_path() / "Parlorix.app"));
  // A path that does not exist cannot be asked about, so it counts as
  // suitable.
  EXPECT_FALSE(RunLocation::isUnsuitable("/nonexistent/place/Parlorix.app"));
  // Any read-only mount of this machine stands for a mounted disk image.
  std::ifstream mounts("/proc/self/mounts");
  for (std::string device, point, type, options; mounts >> device >> point >> type >> options;) {
    // Drops the two numbers that end each line; otherwise they would be read as the next device
    // and mount point.
    mounts.ignore(1 << 16, '\n');
    // The options are a comma-separated list. Testing for "ro," with its comma keeps out other
    // options that merely begin with those letters.
    if (options == "ro" || options.starts_with("ro,")) {
      EXPECT_TRUE(RunLocation::isUnsuitable(point)) << point;
      // One such mount is enough. On a machine that has none, the loop ends without checking
      // anything.
      break;
    }
  }
}

TEST(UpdateManifestTest, DecodesRequiredAndOptionalFields) {
  auto m = UpdateManifest::decode(R"({"version":"1.2","url":"https://example.test/P.img"})");
  EXPECT_EQ(m.version, "1.2");
  EXPECT_FALSE(m.notes || m.archive || m.sha256 || m.archiveSize || m.minimumSystemVersion);
  EXPECT_FALSE(m.installableArchive());
  // Absent fields are left out when encoding, not written as null.
  EXPECT_EQ(m.encoded(), R"({"version":"1.2","url":"https://example.test/P.img"})");

  // An explicit null counts as absent, and the unknown key "extra" is ignored.
  auto full = UpdateManifest::decode(
      R"({"version":"2.0","url":"https://e.test/a","notes":null,"archive":"https://e.test/a.zip",)"
      R"("sha256":")" +
      std::string(64, 'A') + R"(","archiveSize":5242880,"extra":[1]})");
  EXPECT_FALSE(full.notes);
  EXPECT_EQ(full.archiveSize, 5242880);
  ASSERT_TRUE(full.installableArchive());
  // Compares records and not texts, since the encoded form need not repeat the null or the unknown
  // key.
  EXPECT_EQ(UpdateManifest::decode(full.encoded()), full);
}

TEST(UpdateManifestTest, RefusesFeedsThatAreNotManifests) {
  // A wrong type in an optional field, such as a fractional archiveSize or numeric notes, refuses
  // the whole feed, whereas null there is accepted. An https address without a host is refused
  // too.
  const char* cases[] = {
      R"({"url":"https://e.test/"})",
      R"({"version":2,"url":"https://e.test/"})",
      R"({"version":"1","url":null})",
      R"({"version":"1","url":"not an address"})",
      R"({"version":"1","url":"https://e.test/","archiveSize":1.5})",
      R"({"version":"1","url":"https://e.test/","notes":7})",
      // Code is fetched over https only.
      R"({"version":"1","url":"https://e.test/","archive":"http://e.test/a.zip"})",
      R"({"version":"1","url":"https://e.test/","archive":"file:///tmp/a.zip"})",
      R"({"version":"1","url":"https://e.test/","archive":"ftp://e.test/a.zip"})",
      R"({"version":"1","url":"https://e.test/","archive":"https://"})",
      R"([1,2])",
      "<html>",
  };
  for (const char* text : cases)
    EXPECT_THROW(UpdateManifest::decode(std::string_view(text)), ManifestDecodingError) << text;
}

TEST(UpdateManifestTest, InstallableArchiveNeedsArchiveAndSixtyFourCharacters) {
  auto with = [](std::optional<std::string> archive, std::optional<std::string> digest) {
    // The fields are filled by position, with archive fifth and digest sixth, so a change to the
    // order of the record's fields has to be followed here.
    UpdateManifest m{"1", "https://e.test/", {}, {}, std::move(archive), std::move(digest), {}};
    return m.installableArchive().has_value();
  };
  std::string hex(64, 'a');
  EXPECT_TRUE(with("https://e.test/a.zip", hex));
  // Only the length counts at this point: 'z' is no hexadecimal digit and still passes.
  EXPECT_TRUE(with("https://e.test/a.zip", std::string(64, 'z')));
  EXPECT_FALSE(with("https://e.test/a.zip", std::string(63, 'a')));
  EXPECT_FALSE(with("https://e.test/a.zip", std::string(65, 'a')));
  // The line break makes 65 characters; the digest is not trimmed first.
  EXPECT_FALSE(with("https://e.test/a.zip", hex + "\n"));
  EXPECT_FALSE(with(std::nullopt, hex));
}

TEST(UpdateManifestTest, OnlyHttpsAddressesAreOpened) {
  EXPECT_TRUE(isWebAddress("https://parlorix.test/download"));
  // The scheme is compared without regard to case.
  EXPECT_TRUE(isWebAddress("HTTPS://parlorix.test/"));
  EXPECT_FALSE(isWebAddress("http://parlorix.test/"));
  EXPECT_FALSE(isWebAddress("file:///etc/passwd"));
  EXPECT_FALSE(isWebAddress("javascript:alert(1)"));
  EXPECT_FALSE(isWebAddress("https://"));
}

TimePoint utc(int y, unsigned m, unsigned d, int h, int min) {
  // sys_days counts whole days in UTC, so the result does not depend on the machine's time zone.
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min);
}

TEST(UpdateUserAgentTest, StandardTextCleansItsParts) {
  using UA = UpdateUserAgent;
  using P = UA::Period;
  struct Case {
    std::optional<std::string> build;
    UA::Purpose purpose;
    // A set, so the periods come out as day, week, month however a case lists them: {month, day}
    // gives "day month".
    std::set<P> first;
    std::string text;
  } cases[] = {
      {"7",
       UA::Purpose::check,
       {P::day, P::week, P::month},
       "App/1.2 (build 7; Linux 15.1.0) Renovo (check; first day week month)"},
      {"7",
       UA::Purpose::check,
       {P::month, P::day},
       "App/1.2 (build 7; Linux 15.1.0) Renovo (check; first day month)"},
      {"7", UA::Purpose::check, {}, "App/1.2 (build 7; Linux 15.1.0) Renovo (check)"},
      {"7", UA::Purpose::download, {}, "App/1.2 (build 7; Linux 15.1.0) Renovo (download)"},
      {std::nullopt, UA::Purpose::check, {}, "App/1.2 (Linux 15.1.0) Renovo (check)"},
      {"", UA::Purpose::check, {}, "App/1.2 (Linux 15.1.0) Renovo (check)"},
      {"7 (beta)", UA::Purpose::check, {}, "App/1.2 (build 7 -beta-; Linux 15.1.0) Renovo (check)"},
  };
  // An empty build is treated like a missing one. Parentheses inside a part would break the
  // surrounding comment syntax, so "7 (beta)" becomes "7 -beta-".
  for (const auto& c : cases)
    EXPECT_EQ(UA::standard({"App", "1.2", c.build, "15.1.0", c.purpose, c.first}), c.text);
  // In the product name spaces are replaced as well: the two dashes at the end stand for a space
  // and for the é, which gives one dash although it takes two bytes in UTF-8.
  EXPECT_TRUE(UA::standard({"My App \u00e9", "1.2", {}, "1.0.0", UA::Purpose::check, {}})
                  .starts_with("My-App--/1.2 "));
  // An empty name still yields a product token, "-", while an empty system version just leaves a
  // blank after "Linux".
  EXPECT_TRUE(
      UA::standard({"", "1.2", {}, "", UA::Purpose::check, {}}).starts_with("-/1.2 (Linux ) "));
}

TEST(UpdateUserAgentTest, FirstCheckPeriodsAreUTCDaysISOWeeksAndMonths) {
  using P = UpdateUserAgent::Period;
  auto periods = [](TimePoint a, TimePoint b) { return UpdateUserAgent::firstCheckPeriods(a, b); };
  // Without an earlier check, this one is the first in every period.
  EXPECT_EQ(UpdateUserAgent::firstCheckPeriods(std::nullopt, utc(2026, 1, 1, 0, 0)),
            (std::set<P>{P::day, P::week, P::month}));
  // 28 December 2025 is a Sunday and the 29th a Monday, so forty minutes cross into a new day and
  // a new ISO week within the same month.
  EXPECT_EQ(periods(utc(2025, 12, 28, 23, 30), utc(2025, 12, 29, 0, 10)),
            (std::set<P>{P::day, P::week}));
  // Monday 29 December and Thursday 1 January share an ISO week although the year changes, so only
  // day and month are marked.
  EXPECT_EQ(periods(utc(2025, 12, 29, 12, 0), utc(2026, 1, 1, 12, 0)),
            (std::set<P>{P::day, P::month}));
  EXPECT_EQ(periods(utc(2026, 3, 4, 1, 0), utc(2026, 3, 4, 23, 0)), std::set<P>{});
  // Later than now, on another day: marked like an earlier one.
  EXPECT_EQ(periods(utc(2026, 3, 5, 1, 0), utc(2026, 3, 4, 23, 0)), std::set<P>{P::day});
}

TEST(UpdaterConfigurationTest, UserAgentReadsTheLastCheckOnlyForMarkedChecks) {
  // The test keeps its own pointer to the store, so what it writes later is seen by the
  // configuration.
  auto defaults = std::make_shared<MemoryDefaults>();
  UpdaterConfiguration c{"App",
                         "com.parlorix.app",
                         "team",
                         "https://e.test/latest/appcast.json",
                         86400,
                         SwapStrategy::builtIn(),
                         {},
                         defaults,
                         "Renovo.automaticChecks",
                         "Renovo.lastCheck",
                         UpdateUserAgent::app(true)};
  SystemVersion system{12, 0, 0};
  TimePoint now = utc(2026, 3, 4, 12, 0);
  using UA = UpdateUserAgent;
  // Zero and negative times count as no check at all, hence all three periods.
  for (double stored : {0.0, -5.0}) {
    defaults->setNumber("Renovo.lastCheck", stored);
    EXPECT_EQ(c.userAgentValue(UA::Purpose::check, "1.2", "7", system, now),
              "App/1.2 (build 7; Linux 12.0.0) Renovo (check; first day week month)");
  }
  // The last check is stored as seconds since 1970. 01:00 and 12:00 fall on the same UTC day, so
  // no period is marked.
  defaults->setNumber("Renovo.lastCheck",
                      duration<double>(utc(2026, 3, 4, 1, 0).time_since_epoch()).count());
  EXPECT_EQ(c.userAgentValue(UA::Purpose::check, "1.2", "7", system, now),
            "App/1.2 (build 7; Linux 12.0.0) Renovo (check)");
  defaults->remove("Renovo.lastCheck");
  // A download carries no periods, even though the store now holds no last check.
  EXPECT_EQ(c.userAgentValue(UA::Purpose::download, "1.2", std::nullopt, system, now),
            "App/1.2 (Linux 12.0.0) Renovo (download)");
  // With the system choice there is no value of our own to send, whatever the purpose.
  c.userAgent = UA::system();
  EXPECT_EQ(c.userAgentValue(UA::Purpose::check, "1.2", "7", system, now), std::nullopt);
  EXPECT_EQ(c.userAgentValue(UA::Purpose::download, "1.2", "7", system, now), std::nullopt);
}

TEST(UpdaterConfigurationTest, SwapChoicesAndSystemVersion) {
  auto helper = SwapStrategy::helper("Contents/Helpers/swap", {"a", "b"});
  // The helper's path is relative to the bundle passed in.
  EXPECT_EQ(helper.helperURL("/opt/A.app"),
            std::filesystem::path("/opt/A.app/Contents/Helpers/swap"));
  EXPECT_EQ(SwapStrategy::builtIn().helperURL("/opt/A.app"), std::nullopt);
  // The order of the helper's arguments is part of its identity.
  EXPECT_NE(helper, SwapStrategy::helper("Contents/Helpers/swap", {"b", "a"}));
  EXPECT_EQ(helper, SwapStrategy::helper("Contents/Helpers/swap", {"a", "b"}));
  EXPECT_EQ(SwapStrategy::builtIn(), SwapStrategy::builtIn());

  // The kernel's release, as Debian's, Ubuntu's and a plain build write it.
  EXPECT_EQ(SystemVersion::fromKernelRelease("6.1.0-18-amd64").text(), "6.1.0");
  EXPECT_EQ(SystemVersion::fromKernelRelease("5.15.0-91-generic").text(), "5.15.0");
  // A missing third number becomes 0.
  EXPECT_EQ(SystemVersion::fromKernelRelease("6.8").text(), "6.8.0");
  // Reading stops at the first character that cannot belong to the three numbers, here the plus
  // sign.
  EXPECT_EQ(SystemVersion::fromKernelRelease("6.6.7+rpt-rpi-v8").text(), "6.6.7");
  EXPECT_EQ(SystemVersion::fromKernelRelease("").text(), "0.0.0");
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(SystemVersion::current(), SystemVersion::fromKernelRelease(names.release));
}

TEST(UpdaterConfigurationTest, BundleVersionsReadOnlyText) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto folder =
      std::filesystem::temp_directory_path() / ("renovo-info-" + std::to_string(::getpid()));
  auto info = folder / "A.app/Contents/Info";
  std::filesystem::create_directories(info.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next read.
  auto write = [&](const std::string& text) { std::ofstream(info, std::ios::trunc) << text; };
  write(R"({"CFBundleShortVersionString":"1.2","CFBundleVersion":"7"})");
  EXPECT_EQ(shortVersionString(folder / "A.app"), "1.2");
  EXPECT_EQ(bundleVersion(folder / "A.app"), "7");
  // Numbers are not converted to text: the short version falls back to "0" and the build to
  // nothing. Broken JSON, an oversized file and a missing bundle give the same "0" below.
  write(R"({"CFBundleShortVersionString":1.2,"CFBundleVersion":7})");
  EXPECT_EQ(shortVersionString(folder / "A.app"), "0");
  EXPECT_EQ(bundleVersion(folder / "A.app"), std::nullopt);
  write("{not json");
  EXPECT_EQ(shortVersionString(folder / "A.app"), "0");
  // A file too large to be an Info file is not read at all.
  write(R"({"CFBundleShortVersionString":"1.2","pad":")" + std::string(70000, 'x') + R"("})");
  EXPECT_EQ(shortVersionString(folder / "A.app"), "0");
  EXPECT_EQ(shortVersionString(folder / "Missing.app"), "0");
  // Reached even when a comparison above fails, because EXPECT, unlike ASSERT, does not leave the
  // test.
  std::filesystem::remove_all(folder);
  // Worked out from the folder's name alone; the bundle need not exist.
  EXPECT_EQ(bundleExecutable("/opt/Parlorix.app"),
            std::filesystem::path("/opt/Parlorix.app/Contents/MacOS/Parlorix"));
  EXPECT_FALSE(mainBundleName().empty());
}

TEST(InstallStageTest, TextsAndFractions) {
  EXPECT_EQ(InstallStage::downloading(0, std::nullopt).text(), "Downloading \u2014 Zero bytes");
  EXPECT_EQ(InstallStage::downloading(0, std::nullopt).fraction(), std::nullopt);
  // A total of 0 is treated like an unknown one: no "of" in the text and no fraction, which also
  // avoids dividing by zero.
  EXPECT_EQ(InstallStage::downloading(500, 0).text(), "Downloading \u2014 500 bytes");
  EXPECT_EQ(InstallStage::downloading(500, 0).fraction(), std::nullopt);
  // Units are powers of 1000, so 5,242,880 bytes read as 5.2 MB and not as 5.
  EXPECT_EQ(InstallStage::downloading(1'200'000, 5'242'880).text(),
            "Downloading \u2014 1.2 MB of 5.2 MB");
  // More bytes than announced would give 2.25; the fraction stops at 1.
  EXPECT_EQ(InstallStage::downloading(9, 4).fraction(), 1.0);
  EXPECT_DOUBLE_EQ(*InstallStage::downloading(1, 4).fraction(), 0.25);
  EXPECT_EQ(InstallStage::verifying().text(), "Verifying the download\u2026");
  EXPECT_EQ(InstallStage::relaunching().text(), "Relaunching\u2026");
  EXPECT_EQ(byteCount(1), "1 byte");
  // Precision grows with the unit: whole KB, at most one decimal for the MB values here, two for
  // GB. Trailing zeros are dropped, as in "1 MB".
  EXPECT_EQ(byteCount(12'345), "12 KB");
  EXPECT_EQ(byteCount(1'000'000), "1 MB");
  EXPECT_EQ(byteCount(1'250'000'000), "1.25 GB");
  EXPECT_EQ(exactByteCount(5'242'880), "5,242,880 bytes");
  EXPECT_EQ(exactByteCount(0), "Zero bytes");
}

TEST(InstallStageTest, FailureTexts) {
  // This detail is the complete sentence shown to the user, whereas the ones below are set into a
  // fixed text.
  EXPECT_EQ(Failure::notEligible("Move it.").errorDescription(), "Move it.");
  EXPECT_EQ(Failure::download("the server returned 206").errorDescription(),
            "Couldn't download the update: the server returned 206");
  EXPECT_EQ(Failure::signature("it isn't signed").errorDescription(),
            "The download isn't correctly signed: it isn't signed");
  EXPECT_EQ(Failure::notNewer("1.2").errorDescription(),
            "The download is version 1.2, which isn't newer.");
  EXPECT_EQ(Failure::install("disk full").errorDescription(),
            "Couldn't replace the installed app: disk full");
  // Cancelling has no description, so a caller must expect an empty optional.
  EXPECT_EQ(Failure::cancelled().errorDescription(), std::nullopt);
  EXPECT_EQ(Failure(Failure::Kind::hashMismatch).errorDescription(),
            "The download didn't match its published checksum, so it wasn't installed.");
  EXPECT_EQ(Failure(Failure::Kind::unreadableArchive).errorDescription(),
            "The downloaded archive couldn't be expanded.");
  EXPECT_EQ(Failure(Failure::Kind::noAppInArchive).errorDescription(),
            "The download didn't contain an app.");
  // The kind takes part in the comparison, not just the detail text.
  EXPECT_NE(Failure::install("a"), Failure::download("a"));
}

}  // namespace
}  // namespace renovo
