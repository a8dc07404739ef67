// The whole application's seal on a small folder laid out as the product's:
// every change of an entry, and every forged or misplaced seal, is refused
// with the status and the path that decided.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

namespace fs = std::filesystem;
using namespace parlorix::platform;

namespace {

// A fresh temporary folder that is removed with its contents when the object goes out of scope.
struct Folder {
  Folder() {
    // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "seal-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// Writes a file and any missing parent folders. The mode is set by chmod afterwards because the
// umask would otherwise cut bits from it; the stream is a temporary and is already closed by then.
void put(const fs::path& file, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

std::string text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An application folder with an executable, a service, a unit, a library
// link, a resource whose name has a blank and an empty folder.
struct Application {
  // Signing comes last, so the seal covers the entries made above it. A test that changes the
  // folder afterwards works against a finished seal.
  Application() {
    put(app / "Contents/Info", R"({"CFBundleShortVersionString":"1.2.0"})");
    put(app / "Contents/MacOS/Parlorix", "#!/bin/sh\necho app\n", 0755);
    put(app / "Contents/XPCServices/S.xpc/Contents/MacOS/S", "#!/bin/sh\necho service\n", 0755);
    put(app / "Contents/Library/LaunchDaemons/wake.socket", "[Socket]\nListenStream=/run/w\n");
    put(app / "Contents/Frameworks/libx.so.1", "library");
    fs::create_symlink("libx.so.1", app / "Contents/Frameworks/libx.so");
    put(app / "Contents/Resources/read me.txt", "hello");
    // The empty folder gets its own entry in the seal, and its mode is fixed below so that it does
    // not depend on the umask.
    fs::create_directories(app / "Contents/PlugIns");
    ::chmod((app / "Contents/PlugIns").c_str(), 0755);
    ApplicationSeal::sign(app, "com.parlorix.app", "1.2.0", key);
  }

  // The status and text of the whole check, with the given trusted keys.
  std::pair<std::int32_t, std::string> check(const std::vector<PublicKey>& anchors) const {
    // Turns the exception of a failed check into a pair, so tests can compare the status and
    // search the text for the path.
    try {
      ApplicationSeal::verify(app, anchors);
      return {CodeStatus::ok, ""};
    } catch (const CodeIdentityError& e) {
      return {e.status(), e.what()};
    }
  }
  std::pair<std::int32_t, std::string> check() const { return check({key.publicKey()}); }

  // Declaration order matters: app is built from folder.path, and the members are ready before the
  // constructor body writes and signs.
  Folder folder;
  fs::path app = folder.path / "Parlorix.app";
  SigningKey key = SigningKey::generate();
};

TEST(ApplicationSeal, ListsEveryEntryUnderTheSignersKey) {
  Application a;
  const auto seal = ApplicationSeal::verify(a.app, {a.key.publicKey()});
  EXPECT_EQ(seal.identifier, "com.parlorix.app");
  EXPECT_EQ(seal.version, "1.2.0");
  EXPECT_EQ(seal.team(), a.key.publicKey().fingerprint());
  std::vector<std::string> paths;
  for (const auto& e : seal.entries)
    paths.push_back(e.path);
  // The comparison is exact in content and order: a folder stands before what it holds, and
  // libx.so before libx.so.1. The seal's own file is not among the entries.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "Contents",
                       "Contents/Frameworks",
                       "Contents/Frameworks/libx.so",
                       "Contents/Frameworks/libx.so.1",
                       "Contents/Info",
                       "Contents/Library",
                       "Contents/Library/LaunchDaemons",
                       "Contents/Library/LaunchDaemons/wake.socket",
                       "Contents/MacOS",
                       "Contents/MacOS/Parlorix",
                       "Contents/PlugIns",
                       "Contents/Resources",
                       "Contents/Resources/read me.txt",
                       "Contents/XPCServices",
                       "Contents/XPCServices/S.xpc",
                       "Contents/XPCServices/S.xpc/Contents",
                       "Contents/XPCServices/S.xpc/Contents/MacOS",
                       "Contents/XPCServices/S.xpc/Contents/MacOS/S",
                   }));
  const auto* link = seal.entry("Contents/Frameworks/libx.so");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, ApplicationSeal::Kind::link);
  // A link's size is the length of its target text, "libx.so.1" with 9 characters, not the 7 bytes
  // of the file it leads to.
  EXPECT_EQ(link->size, 9u);
  const auto* program = seal.entry("Contents/MacOS/Parlorix");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->mode, 0755u);
  // The first line has 10 bytes and "echo app" with its line break 9, which makes 19.
  EXPECT_EQ(program->size, 19u);
}

TEST(ApplicationSeal, AnyChangeBelowTheFolderIsRefusedByName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;
  };
  // The first case keeps the size at 19 bytes and the mode at 0755, so nothing but the contents
  // can give it away. Later cases vary one property at a time: size, mode, presence, link target
  // or kind of entry.
  const std::vector<Case> cases{
      {"same-size edit",
       [](auto& app) { put(app / "Contents/MacOS/Parlorix", "#!/bin/sh\necho bad\n", 0755); },
       "Contents/MacOS/Parlorix was changed"},
      {"appended byte",
       [](auto& app) { std::ofstream(app / "Contents/Info", std::ios::app) << ' '; },
       "Contents/Info was changed"},
      {"service replaced",
       [](auto& app) {
         put(app / "Contents/XPCServices/S.xpc/Contents/MacOS/S", "#!/bin/sh\nevil\n", 0755);
       },
       "Contents/XPCServices/S.xpc/Contents/MacOS/S was changed"},
      {"unit line added",
       [](auto& app) {
         // systemd would run the program named in such an added line, so unit files need the same
         // protection as executables.
         put(app / "Contents/Library/LaunchDaemons/wake.socket",
             "[Socket]\nExecStartPre=/x\nListenStream=/run/w\n");
       },
       "Contents/Library/LaunchDaemons/wake.socket was changed"},
      {"mode changed", [](auto& app) { ::chmod((app / "Contents/Info").c_str(), 0755); },
       "Contents/Info was changed"},
      {"file added", [](auto& app) { put(app / "Contents/MacOS/extra", "x"); },
       "Contents/MacOS/extra was added"},
      {"folder added", [](auto& app) { fs::create_directory(app / "Contents/New"); },
       "Contents/New was added"},
      {"file beside Contents", [](auto& app) { put(app / "payload", "x"); }, "payload was added"},
      {"file removed", [](auto& app) { fs::remove(app / "Contents/Resources/read me.txt"); },
       "Contents/Resources/read me.txt is missing"},
      {"empty folder removed", [](auto& app) { fs::remove(app / "Contents/PlugIns"); },
       "Contents/PlugIns is missing"},
      {"link retargeted",
       [](auto& app) {
         // The old link has to go first, since create_symlink fails on a name that exists.
         fs::remove(app / "Contents/Frameworks/libx.so");
         fs::create_symlink("/usr/lib/libz.so", app / "Contents/Frameworks/libx.so");
       },
       "Contents/Frameworks/libx.so was changed"},
      {"link made a file",
       [](auto& app) {
         // Without the removal, put() would write through the link into libx.so.1 and leave the
         // link in place.
         fs::remove(app / "Contents/Frameworks/libx.so");
         // These are the bytes the link led to, with the mode Linux reports for links. A check
         // that followed links would see no difference in contents.
         put(app / "Contents/Frameworks/libx.so", "library", 0777);
       },
       "Contents/Frameworks/libx.so was changed"},
      {"file made a link",
       [](auto& app) {
         fs::remove(app / "Contents/Info");
         // The link leads to a file that does not exist, yet the expected message is "was changed"
         // and not "is missing": the entry itself is examined, not its target.
         fs::create_symlink("../Info.elsewhere", app / "Contents/Info");
       },
       "Contents/Info was changed"},
      {"FIFO planted", [](auto& app) { ::mkfifo((app / "Contents/pipe").c_str(), 0644); },
       "Contents/pipe is neither a file, a folder nor a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application a;
    // Each case starts from an application that passes, so the refusal below must come from the
    // change.
    ASSERT_EQ(a.check().first, CodeStatus::ok);
    c.change(a.app);
    auto [status, message] = a.check();
    EXPECT_EQ(status, CodeStatus::resourceModified);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(ApplicationSeal, AForgedMissingOrUntrustedSealIsRefused) {
  const std::string seal(ApplicationSeal::location);
  struct Case {
    const char* name;
    std::function<void(Application&)> change;
    std::int32_t status;
  };
  const std::vector<Case> cases{
      {"no seal", [&](auto& a) { fs::remove(a.app / seal); }, CodeStatus::unsigned_},
      {"version raised in the seal",
       [&](auto& a) {
         // Old and new text both have 13 characters and the same shape. The seal therefore still
         // reads as well-formed and fails at its signature.
         auto t = text(a.app / seal);
         t.replace(t.find("version 1.2.0"), 13, "version 9.9.9");
         put(a.app / seal, t);
       },
       CodeStatus::signatureFailed},
      {"entry dropped from the seal",
       [&](auto& a) {
         auto t = text(a.app / seal);
         auto at = t.find("Contents/PlugIns\n");
         // Finds the start of the entry's line by going back to the previous line break. The 17
         // characters erased from "at" on are "Contents/PlugIns" and its line break, so the whole
         // line disappears and its neighbours stay intact.
         auto start = t.rfind('\n', at) + 1;
         t.erase(start, at + 17 - start);
         put(a.app / seal, t);
       },
       CodeStatus::signatureFailed},
      {"truncated", [&](auto& a) { put(a.app / seal, text(a.app / seal).substr(0, 200)); },
       CodeStatus::badObjectFormat},
      {"a link to a good seal",
       [&](auto& a) {
         // The good seal is moved beside the application, not into it, so no added entry can cause
         // the refusal. The link still leads to valid bytes; being a link is what fails.
         fs::rename(a.app / seal, a.folder.path / "kept");
         fs::create_symlink(a.folder.path / "kept", a.app / seal);
       },
       CodeStatus::badObjectFormat},
      {"resealed by a stranger",
       [&](auto& a) {
         // The stranger's seal is signed correctly and also covers the extra file. The signer's
         // key is what remains to refuse, hence requirementFailed and not resourceModified.
         put(a.app / "Contents/MacOS/extra", "x");
         ApplicationSeal::sign(a.app, "com.parlorix.app", "9.9.9", SigningKey::generate());
       },
       CodeStatus::requirementFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Application a;
    c.change(a);
    EXPECT_EQ(a.check().first, c.status) << a.check().second;
  }
  Application a;
  // The seal is intact here; an empty list of trusted keys must accept no signer instead of
  // skipping the question.
  EXPECT_EQ(a.check({}).first, CodeStatus::requirementFailed) << "a build that trusts nobody";
}

TEST(ApplicationSeal, AProgramIsCheckedAgainstItsOwnEntry) {
  Application a;
  const std::string service = "Contents/XPCServices/S.xpc/Contents/MacOS/S";
  // Gives the status of checking one program by its path inside the application, with ok when
  // nothing is thrown.
  auto status = [&](std::string_view path, const std::vector<PublicKey>& anchors) {
    try {
      ApplicationSeal::verifyProgram(a.app, path, anchors);
      return CodeStatus::ok;
    } catch (const CodeIdentityError& e) {
      return e.status();
    }
  };
  const std::vector<PublicKey> trusted{a.key.publicKey()};
  // A change elsewhere is the whole check's business, not the program's.
  put(a.app / "Contents/Resources/read me.txt", "changed");
  EXPECT_EQ(status(service, trusted), CodeStatus::ok);
  EXPECT_EQ(status(service, {SigningKey::generate().publicKey()}), CodeStatus::requirementFailed);
  // The folder does have an entry in the seal, but an entry that is not a file cannot pass as a
  // program.
  EXPECT_EQ(status("Contents/MacOS", trusted), CodeStatus::resourceModified) << "a folder";
  // This path is in neither the seal nor the folder.
  EXPECT_EQ(status("Contents/MacOS/unsealed", trusted), CodeStatus::resourceModified);
  put(a.app / service, "#!/bin/sh\nexec /bin/sh -i\n", 0755);
  EXPECT_EQ(status(service, trusted), CodeStatus::resourceModified);
  fs::remove(a.app / service);
  // From S's folder, four steps up reach the outer Contents, so the link ends at the sealed
  // MacOS/Parlorix. A program must be the file at its own path; a link to another sealed one does
  // not count.
  fs::create_symlink("../../../../MacOS/Parlorix", a.app / service);
  EXPECT_EQ(status(service, trusted), CodeStatus::resourceModified) << "a link to a sealed file";
}

TEST(ApplicationSeal, SigningRefusesWhatCannotBeSealedAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The set-id mode 04755 and the open mode 0666 reach the disk because put() uses chmod. A line
  // break in a name would clash with the seal's own layout, which ends an entry with one.
  const std::vector<Case> cases{
      {"a file others may write", [](auto& app) { put(app / "Contents/open", "x", 0666); }},
      {"a set-id program", [](auto& app) { put(app / "Contents/MacOS/su", "x", 04755); }},
      {"a name with a line break", [](auto& app) { put(app / "Contents/a\nb", "x"); }},
      {"a FIFO", [](auto& app) { ::mkfifo((app / "Contents/pipe").c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path app = folder.path / "A.app";
    put(app / "Contents/Info", "{}");
    c.make(app);
    EXPECT_THROW(ApplicationSeal::sign(app, "com.parlorix.app", "1.0", SigningKey::generate()),
                 std::runtime_error);
    // A refused signing must leave neither a seal nor the partial file behind.
    EXPECT_FALSE(fs::exists(app / ApplicationSeal::location));
    EXPECT_FALSE(fs::exists(app / "Contents/Seal.part"));
  }
  Folder folder;
  put(folder.path / "A.app/Contents/Info", "{}");
  // Empty text, a blank and a line break are refused as versions. That is a bad argument, reported
  // as std::invalid_argument, unlike the std::runtime_error for a folder that cannot be sealed.
  for (std::string_view version : {"", "1.0 beta", "1.0\n"})
    EXPECT_THROW(ApplicationSeal::sign(folder.path / "A.app", "com.parlorix.app", version,
                                       SigningKey::generate()),
                 std::invalid_argument)
        << version;
}

}  // namespace
