/*
 * Checks how a path becomes an OutgoingFile, how file names are derived and cleaned, how byte
 * counts are worded, and how OpenedFile copies. The fixture makes files under a root of its own
 * for each test, and its describe runs the coroutine to the end on a local io_context, so that
 * tests read as plain calls. expectRefused builds on that to compare the whole error. The tests of
 * derived names and of sizes touch no files and do without the fixture, while the copying tests
 * combine its root with the free helpers above them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {
namespace {

namespace fs = std::filesystem;

class OutgoingFileTest : public ::testing::Test {
 protected:
  OutgoingFileTest() {
    root = fs::temp_directory_path() /
           ("parlorix-outgoing-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an interrupted run could bear the same name; it
    // is cleared before the test counts on an empty root.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~OutgoingFileTest() override { fs::remove_all(root); }

  // Sets the size by resizing instead of writing, so a file just over the maximum costs one
  // written byte. A size of 0 cuts that byte off again and gives an empty file.
  fs::path make(const std::string& name, std::uintmax_t size = 10) {
    auto path = root / name;
    // Lets a name carry folders, as "sub/large.mp4" does.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "x";
    fs::resize_file(path, size);
    return path;
  }

  OutgoingFile describe(const std::string& path, bool asDocument = false) {
    boost::asio::io_context io;
    std::optional<OutgoingFile> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, OutgoingFile::describe(path, asDocument),
                          [&](std::exception_ptr e, OutgoingFile file) {
                            failure = e;
                            // On failure the handler still receives a file, but only a
                            // default-made one, so it is kept only when there is no exception.
                            if (!e) result = std::move(file);
                          });
    // Returns when no work is left, which is after the handler has run; from then on either
    // failure or result is set.
    io.run();
    if (failure) std::rethrow_exception(failure);
    return *result;
  }
  // Catches ParlorixError alone: another exception type escapes and fails the test, and so does a
  // path that is accepted.
  void expectRefused(const std::string& path, const std::string& message) {
    try {
      describe(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const ParlorixError& error) {
      EXPECT_EQ(error.code(), ErrorCode::file);
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(error.hint(), hint(ErrorCode::file));
    }
  }

  fs::path root;
};

TEST_F(OutgoingFileTest, DescribesKindAndTypeByTheLowerCasedExtension) {
  struct Case {
    std::string name;
    bool asDocument;
    std::string kind;
    std::string mimeType;
  };
  // The two "clip.mov" rows differ only in asDocument, which changes the kind but not the MIME
  // type. "README" has no extension and gets the same general type as an extension such as "exe".
  const std::vector<Case> cases = {
      {"a.PDF", false, "document", "application/pdf"},
      {"song.opus", false, "voice", "audio/ogg; codecs=opus"},
      {"clip.mov", true, "document", "video/quicktime"},
      {"clip.mov", false, "video", "video/quicktime"},
      {"pic.heic", false, "document", "image/heic"},
      {"fun.gif", false, "video", "image/gif"},
      {"setup.exe", false, "document", "application/octet-stream"},
      {"README", false, "document", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = make(c.name, 42);
    auto file = describe(path.string(), c.asDocument);
    EXPECT_EQ(file,
              (OutgoingFile{MessageKind::fromText(c.kind), path.string(), c.name, c.mimeType, 42}));
  }
}

TEST_F(OutgoingFileTest, StandardisesThePathAndExpandsTheHomeFolder) {
  auto song = make("a/song.opus");
  // Folder "b" is never created, so the ".." after it has to be resolved in the text of the path;
  // walking through "b" on disk would fail.
  auto file = describe((root / "a" / "b" / ".." / "." / "song.opus").string());
  EXPECT_EQ(file.path, song.string());
  EXPECT_EQ(file.kind, MessageKind::voice);

  const char* saved = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer that getenv returned.
  // Later, saved is only tested for null.
  std::string before = saved ? saved : "";
  ::setenv("HOME", root.c_str(), 1);
  make("Desktop/a.PDF");
  auto home = describe("~/Desktop/a.PDF");
  if (saved) ::setenv("HOME", before.c_str(), 1);
  EXPECT_EQ(home.path, (root / "Desktop" / "a.PDF").string());
  EXPECT_EQ(home.mimeType, "application/pdf");
}

TEST_F(OutgoingFileTest, RefusesWhatCannotBeSent) {
  auto folder = root / "folder";
  fs::create_directories(folder);
  auto empty = make("empty.txt", 0);
  // One byte over the maximum is refused, while the last check of this test accepts a file of
  // exactly the maximum.
  auto large = make("sub/large.mp4", OutgoingFile::maximumSize + 1);
  expectRefused("photo.jpg", "file: give an absolute path.");
  expectRefused((root / "missing.jpg").string(),
                "No file at " + (root / "missing.jpg").string() + ".");
  expectRefused(folder.string(), folder.string() + " is a folder; send a file.");
  expectRefused(empty.string(), empty.string() + " is empty.");
  expectRefused(large.string(), "large.mp4 is larger than the 100 MB Parlorix sends.");
  EXPECT_EQ(describe(make("max.mp4", OutgoingFile::maximumSize).string()).size,
            OutgoingFile::maximumSize);
}

TEST(OutgoingFileNames, ExtensionsAndDefaultNames) {
  EXPECT_EQ(OutgoingFile::fileExtension(std::string("audio/ogg; codecs=opus"), MessageKind::voice),
            "ogg");
  // The type is matched with its case as given, so "image/JPEG" falls back to "bin" although
  // "image/jpeg" gives "jpg".
  EXPECT_EQ(OutgoingFile::fileExtension(std::string("image/JPEG"), MessageKind::image), "bin");
  EXPECT_EQ(OutgoingFile::fileExtension(std::nullopt, MessageKind::sticker), "webp");
  EXPECT_EQ(OutgoingFile::fileExtension(std::string(""), MessageKind::document), "bin");
  EXPECT_EQ(OutgoingFile::fileExtension(std::string("application/pdf"), MessageKind::document),
            "pdf");
  // Only the first eight characters of the id are used: "3EB0C431AB" becomes "3EB0C431", while the
  // shorter "AB" below stays whole.
  EXPECT_EQ(OutgoingFile::defaultName(MessageKind::image, std::string("image/jpeg"), "3EB0C431AB"),
            "WhatsApp image 3EB0C431.jpg");
  EXPECT_EQ(OutgoingFile::defaultName(MessageKind::voice, std::nullopt, "AB"),
            "WhatsApp voice AB.bin");
}

// A message id is the sender's choice; the name made from it stays one plain
// component of the chat's folder.
TEST(OutgoingFileNames, DefaultNamesFromHostileIdsStayInTheFolder) {
  // In the first row the eight characters "../../.." become "..-..-..", and ".jpg" follows, hence
  // three dots in a row. Control and direction characters are dropped, not replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../../etc", "WhatsApp image ..-..-...jpg"}, {"/tmp/x", "WhatsApp image -tmp-x.jpg"},
      {"..\\..\\win", "WhatsApp image ..-..-wi.jpg"},  {"a:b", "WhatsApp image a-b.jpg"},
      {"\x01\n\u202E..", "WhatsApp image ...jpg"},     {"..", "WhatsApp image ...jpg"},
  };
  const std::filesystem::path folder = "/data/Downloads/c12";
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    const std::string name =
        OutgoingFile::defaultName(MessageKind::image, std::string("image/jpeg"), id);
    EXPECT_EQ(name, expected);
    // Normalising would fold a ".." component into the parent, so an unchanged parent and filename
    // show that the name is a single component.
    const auto target = (folder / name).lexically_normal();
    EXPECT_EQ(target.parent_path(), folder);
    EXPECT_EQ(target.filename(), name);
  }
}

TEST(OutgoingFileNames, SafeNames) {
  // The last component counts, with either slash as separator, and a trailing slash is ignored.
  // Leading dots, spaces and dashes go, so " - .report.pdf " gives "report.pdf". A name with
  // nothing left gives no value, and a long one is cut to 120 characters.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {".hidden", "hidden"},
      {"a:b.txt", "a-b.txt"},
      {"...", std::nullopt},
      {"dir/", "dir"},
      {" - .report.pdf ", "report.pdf"},
      {"in\u200Bvis\u202Eible\x01.txt", "invisible.txt"},
      {"\u00A0..", std::nullopt},
      {"x/\u00A0.\u00A0.profile", "profile"},
      {std::string(200, 'a'), std::string(120, 'a')},
  };
  for (const auto& [name, safe] : cases) {
    SCOPED_TRACE(name.value_or("(none)"));
    EXPECT_EQ(OutgoingFile::safeName(name), safe);
  }
}

TEST_F(OutgoingFileTest, UniqueNamesCountUpBeforeTheExtension) {
  EXPECT_EQ(OutgoingFile::unique(root / "photo.jpg"), root / "photo.jpg");
  make("photo.jpg");
  make("photo 2.jpg");
  // The plain name and number 2 are taken, so the count, which starts at 2, stops at 3.
  EXPECT_EQ(OutgoingFile::unique(root / "photo.jpg"), root / "photo 3.jpg");
  make("notes");
  EXPECT_EQ(OutgoingFile::unique(root / "notes"), root / "notes 2");
  // Marks a name as taken although no such file is on disk, so the search has to go on to 4.
  auto held = [&](const fs::path& path) { return path == root / "photo 3.jpg"; };
  EXPECT_EQ(OutgoingFile::unique(root / "photo.jpg", held), root / "photo 4.jpg");
}

TEST(EngineSize, WordsForByteCounts) {
  // Units step by 1000, so 104857600 bytes read as 104.9 MB. The unit is chosen before rounding:
  // 999999 stays in KB and shows as 1000.0. GB is the largest unit, however big the number.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 bytes"},         {999, "999 bytes"},           {1000, "1.0 KB"},
      {1500000, "1.5 MB"},    {999999, "1000.0 KB"},        {104857600, "104.9 MB"},
      {2500000000, "2.5 GB"}, {5000000000000, "5000.0 GB"},
  };
  for (const auto& [bytes, words] : cases)
    EXPECT_EQ(ReachRules::size(bytes), words) << bytes;
}

// ---- Files opened once ----

fs::path write(const fs::path& folder, const std::string& name, const std::string& content) {
  std::ofstream(folder / name, std::ios::binary) << content;
  return folder / name;
}
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Gives the error code of a failed copy, or the zero code when the copy succeeds, so one
// comparison covers both outcomes.
std::errc copyFailure(const OpenedFile& file, const fs::path& target, std::int64_t limit) {
  try {
    file.copyTo(target, limit);
  } catch (const std::system_error& error) {
    return static_cast<std::errc>(error.code().value());
  }
  return std::errc();
}

TEST_F(OutgoingFileTest, CopiesWhatWasOpenedPrivatelyAndAsOftenAsAsked) {
  auto source = write(root, "a.txt", "first words");
  auto opened = OpenedFile::open(source);
  EXPECT_TRUE(opened->isRegular());
  EXPECT_EQ(opened->currentPath(), fs::canonical(source));
  // A new file renamed over the name does not change what the descriptor is.
  write(root, "b.txt", "other words");
  // Takes the last name from the opened file; its content lives on only through the descriptor,
  // and the copies below must come from there.
  fs::rename(root / "b.txt", source);
  for (const char* name : {"copy1", "copy2"}) {
    EXPECT_EQ(opened->copyTo(root / name, 100), 11);
    EXPECT_EQ(contentOf(root / name), "first words");
    // The mask leaves the nine read, write and execute bits; of these only the owner's read and
    // write may be set.
    EXPECT_EQ(fs::status(root / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Removed from every name: it has no name to check any more.
  EXPECT_EQ(opened->currentPath(), std::nullopt);
}

TEST_F(OutgoingFileTest, RefusesToOverwriteOrToCopyPastTheLimit) {
  auto opened = OpenedFile::open(write(root, "a.txt", "0123456789"));
  write(root, "taken", "keep me");
  EXPECT_EQ(copyFailure(*opened, root / "taken", 100), std::errc::file_exists);
  EXPECT_EQ(contentOf(root / "taken"), "keep me");
  // Ten bytes do not fit a limit of nine, and no partial target may remain; a limit equal to the
  // size is still enough.
  EXPECT_EQ(copyFailure(*opened, root / "short", 9), std::errc::file_too_large);
  EXPECT_FALSE(fs::exists(root / "short"));
  EXPECT_EQ(opened->copyTo(root / "exact", 10), 10);
}

// Hostile stand-ins for a file: neither may hang the caller or fill the disk.
TEST_F(OutgoingFileTest, PipesAndEndlessDevicesCostBoundedTime) {
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto pipe = OpenedFile::open(root / "pipe");  // no writer: must not wait for one
  EXPECT_FALSE(pipe->isRegular());

  auto endless = OpenedFile::open("/dev/zero");
  EXPECT_FALSE(endless->isRegular());
  EXPECT_EQ(copyFailure(*endless, root / "zeros", 1 << 20), std::errc::file_too_large);
  EXPECT_FALSE(fs::exists(root / "zeros"));

  EXPECT_THROW(OpenedFile::open(root / "missing"), std::system_error);
}

}  // namespace
}  // namespace parlorix
