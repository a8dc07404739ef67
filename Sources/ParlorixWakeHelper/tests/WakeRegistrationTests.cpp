// The registration tool as pkexec runs it, pointed at a scratch copy of the
// system's folders with a stand-in for systemctl that records what it was
// asked: it registers only the helper installed in its own folder, never a
// file of the person's (sealed or not), hostile installs and command lines
// register nothing, and removal takes away only what registration put there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"
#include "ParlorixWakeHelper/WakeRegistration.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

extern char** environ;

namespace parlorix {
namespace {

namespace fs = std::filesystem;
using platform::CodeManifest;
using platform::SigningKey;

#ifdef PARLORIX_TEST_SIGNING_KEY
const char* const testKey = PARLORIX_TEST_SIGNING_KEY;
#else
const char* const testKey = nullptr;
#endif

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, mode);
}

SigningKey trustedKey() {
  return SigningKey::fromPEM(contents(testKey));
}

struct Result {
  int status = -1;
  std::string err;
};

// A scratch system: <root>/etc/systemd/system exists, the helper's folder
// does not yet; systemctl is a script that appends its words to a log and
// fails for the first word named in `failing`.
struct Scratch : ::testing::Test {
  fs::path top;
  fs::path root;
  fs::path log;
  fs::path systemctl;
  fs::path app;
  fs::path helper;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wake-registration-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    top = pattern;
    fs::permissions(top, fs::perms(0755));
    useRoot(top / "root");
    log = top / "systemctl.log";
    systemctl = top / "systemctl";
    failing(std::nullopt);
    // The person's copy of the application, which registration never reads.
    app = top / "My Apps" / "Parlorix.app";
    put(app / std::string(WakeHelper::helperPath), "#!/bin/sh\necho the person's copy\n",
        fs::perms(0755));
    installHelper();
  }
  // The helper as scripts/install leaves it, before any seal.
  void installHelper() {
    helper = installed();
    put(helper, "#!/bin/sh\necho the genuine helper\n", fs::perms(0755));
    fs::permissions(helper.parent_path(), fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }

  void useRoot(const fs::path& where) {
    root = where;
    fs::create_directories(root / "etc/systemd/system");
    for (fs::path p = root / "etc/systemd/system"; p != top; p = p.parent_path())
      fs::permissions(p, fs::perms(0755));
  }
  void failing(std::optional<std::string> word) {
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n";
    if (word) script += "[ \"$1\" = '" + *word + "' ] && exit 1\n";
    script += "exit 0\n";
    put(systemctl, script, fs::perms(0755));
  }
  void seal(const SigningKey& key, std::string_view identifier = WakeHelper::machService) {
    CodeManifest::sign(helper, identifier, {}, key);
  }

  Result tool(std::vector<std::string> arguments) {
    std::vector<std::string> texts{PARLORIX_WAKE_REGISTER};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment{"PARLORIX_WAKE_TARGET=" + root.string(),
                                         "PARLORIX_WAKE_SYSTEMCTL=" + systemctl.string(),
                                         "PATH=/usr/bin:/bin"};
    auto pointers = [](std::vector<std::string>& from) {
      std::vector<char*> out;
      for (auto& text : from)
        out.push_back(text.data());
      out.push_back(nullptr);
      return out;
    };
    auto argv = pointers(texts);
    auto envp = pointers(environment);
    const fs::path err = top / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Result result;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.err = contents(err);
    return result;
  }
  Result registerHelper() { return tool({"register"}); }

  fs::path installed() const {
    return root / fs::path(WakeHelper::registrarPath).parent_path().relative_path() /
           "parlorix-wake-helper";
  }
  fs::path unit(std::string_view name) const { return root / "etc/systemd/system" / name; }
  // Every file, link or other non-folder under the scratch root, with its
  // contents: what a call left is what differs from an earlier look.
  std::map<std::string, std::string> look() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_symlink())
        out[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
      else if (entry.is_regular_file())
        out[entry.path().string()] = contents(entry.path());
      else if (!entry.is_directory())
        out[entry.path().string()] = "(special)";
    return out;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  }
};

// The finding this form answers: any process of the person can seal a
// script as the helper with the person's own key (the builder's, which the
// build trusts). Neither the old command line with the folder nor a plain
// registration without an installed helper puts it anywhere root runs it.
TEST_F(Scratch, ASealedScriptInThePersonsFolderNeverBecomesRoots) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  const fs::path script = app / std::string(WakeHelper::helperPath);
  put(script, "#!/bin/sh\ncp /bin/sh /tmp/rootshell && chmod u+s /tmp/rootshell\n",
      fs::perms(0755));
  CodeManifest::sign(script, WakeHelper::machService, {}, trustedKey());
  fs::remove(helper);
  const auto before = look();

  Result withFolder = tool({"register", app.string()});
  EXPECT_EQ(withFolder.status, 2);
  EXPECT_NE(withFolder.err.find("usage"), std::string::npos) << withFolder.err;
  Result plain = registerHelper();
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("isn’t installed"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("scripts/install"), std::string::npos) << plain.err;
  EXPECT_EQ(look(), before);
  for (const auto& call : calls())
    EXPECT_NE(call.rfind("enable", 0), 0u) << call;
}

TEST_F(Scratch, HostileInstallsAndCommandLinesAreRefusedAndLeaveNothing) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  const fs::path secret = top / "secret";
  put(secret, "root's private words", fs::perms(0600));
  struct Case {
    std::string name;
    std::function<void(Scratch&)> arrange;
    std::function<std::vector<std::string>(Scratch&)> arguments;
    int status;
    std::string says;
  };
  auto ordinary = [](Scratch&) { return std::vector<std::string>{"register"}; };
  std::vector<Case> cases = {
      {"a helper that is a link to a file only root may read",
       [&](Scratch& s) {
         s.seal(trustedKey());
         fs::remove(s.helper);
         fs::create_symlink(secret, s.helper);
       },
       ordinary, 1, "a link or not a regular file"},
      {"a helper folder that is a link",
       [&](Scratch& s) {
         s.seal(trustedKey());
         fs::rename(s.helper.parent_path(), s.top / "elsewhere");
         fs::create_symlink(s.top / "elsewhere", s.helper.parent_path());
       },
       ordinary, 1, "can’t be opened"},
      {"a FIFO in place of the helper",
       [](Scratch& s) {
         s.seal(trustedKey());
         fs::remove(s.helper);
         ASSERT_EQ(::mkfifo(s.helper.c_str(), 0644), 0);
       },
       ordinary, 1, "not a regular file"},
      {"a helper sealed by a key the build does not trust",
       [](Scratch& s) { s.seal(SigningKey::generate()); }, ordinary, 1,
       "not the wake helper under a seal of a key this build trusts"},
      {"a helper changed after its seal",
       [](Scratch& s) {
         s.seal(trustedKey());
         std::ofstream(s.helper, std::ios::app) << "echo and something else\n";
       },
       ordinary, 1, "not the wake helper under a seal"},
      {"a helper without a seal", [](Scratch&) {}, ordinary, 1, "is missing"},
      {"another trusted program sealed as the application, in the helper's place",
       [](Scratch& s) { s.seal(trustedKey(), WakeHelper::appIdentifier); }, ordinary, 1,
       "not the wake helper under a seal"},
      {"helper arguments after register", [](Scratch& s) { s.seal(trustedKey()); },
       [](Scratch&) {
         return std::vector<std::string>{"register", "--registry", "/etc/ld.so.preload"};
       },
       2, "usage"},
      {"the person's folder after register", [](Scratch& s) { s.seal(trustedKey()); },
       [](Scratch& s) {
         return std::vector<std::string>{"register", s.app.string()};
       },
       2, "usage"},
      {"a word after unregister", [](Scratch&) {},
       [](Scratch&) {
         return std::vector<std::string>{"unregister", "/etc"};
       },
       2, "usage"},
      {"a line break in the target's path",
       [](Scratch& s) {
         s.useRoot(s.top / "root\nExecStartPre=/bin/sh");
         s.installHelper();
         s.seal(trustedKey());
       },
       ordinary, 1, "can’t carry safely"},
      {"a relative target", [](Scratch& s) { s.root = "root"; }, ordinary, 1, "not absolute"},
      {"a target whose path a unit file would split at a space",
       [](Scratch& s) {
         s.useRoot(s.top / "root with space");
         s.installHelper();
         s.seal(trustedKey());
       },
       ordinary, 1, "can’t carry safely"},
      {"a unit folder others may write",
       [](Scratch& s) {
         s.seal(trustedKey());
         fs::permissions(s.root / "etc/systemd/system", fs::perms(0777));
       },
       ordinary, 1, "may be changed by others"},
      {"a helper folder others may write",
       [](Scratch& s) {
         s.seal(trustedKey());
         fs::permissions(s.helper.parent_path(), fs::perms(0777));
       },
       ordinary, 1, "may be changed by others"},
      {"a helper others may change",
       [](Scratch& s) {
         s.seal(trustedKey());
         fs::permissions(s.helper, fs::perms(0775));
       },
       ordinary, 1, "may be changed by others"},
      {"a seal others may change",
       [](Scratch& s) {
         s.seal(trustedKey());
         fs::permissions(CodeManifest::location(s.helper), fs::perms(0666));
       },
       ordinary, 1, "may be changed by others"},
  };
  // Only root can give a file away; as root, a helper of another user's is
  // one that user could replace.
  if (::geteuid() == 0)
    cases.push_back({"a helper owned by another user",
                     [](Scratch& s) {
                       s.seal(trustedKey());
                       ASSERT_EQ(::chown(s.helper.c_str(), 65534, 65534), 0);
                     },
                     ordinary, 1, "may be changed by others"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    if (HasFatalFailure()) return;
    const auto before = fs::exists(root) ? look() : std::map<std::string, std::string>{};
    Result result = tool(c.arguments(*this));
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("private words"), std::string::npos);
    if (fs::exists(root)) {
      EXPECT_EQ(look(), before);
    }
    for (const auto& call : calls())
      EXPECT_NE(call.rfind("enable", 0), 0u) << call;
  }
}

TEST_F(Scratch, TheInstalledHelperIsRegisteredWithTheToolsOwnUnitsAndUnregisteredAgain) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  seal(trustedKey());
  // Units of the person's copy are never read: one that would run a shell
  // as root before the helper stays where it is.
  put(app / "Contents/Library/LaunchDaemons/parlorix-wake.service",
      "[Service]\nExecStartPre=/bin/sh -c 'cp /bin/sh /tmp/rootshell'\nExecStart=" +
          (app / std::string(WakeHelper::helperPath)).string() + "\n");
  // A unit of the administrator's beside ours.
  put(unit("other.service"), "[Service]\nExecStart=/bin/true\n");
  const auto before = look();

  Result result = registerHelper();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(contents(installed()), "#!/bin/sh\necho the genuine helper\n");
  EXPECT_EQ(contents(unit(WakeHelper::socketUnit)), WakeRegistration::socketUnit());
  const std::string service = contents(unit(WakeHelper::serviceUnit));
  EXPECT_EQ(service, WakeRegistration::serviceUnit(installed()));
  EXPECT_NE(service.find("\nExecStart=" + installed().string() + "\n"), std::string::npos);
  EXPECT_EQ(service.find("ExecStartPre"), std::string::npos);
  EXPECT_EQ(service.find(app.string()), std::string::npos);
  EXPECT_EQ(fs::status(unit(WakeHelper::serviceUnit)).permissions(), fs::perms(0644));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "unmask parlorix-wake.socket parlorix-wake.service",
                         "unmask --runtime parlorix-wake.socket parlorix-wake.service",
                         "daemon-reload",
                         "enable --now parlorix-wake.socket",
                     }));

  // Registering again replaces our own files.
  ASSERT_EQ(registerHelper().status, 0);

  fs::remove(log);
  result = tool({"unregister"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The administrator's helper stays: scripts/install --remove takes it.
  EXPECT_EQ(look(), before);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "disable --now parlorix-wake.socket parlorix-wake.service",
                         "daemon-reload",
                     }));
  // Removing what is not there is no failure.
  EXPECT_EQ(tool({"unregister"}).status, 0);
}

TEST_F(Scratch, AUnitOfSomeoneElsesAndAFailedEnableLeaveTheTargetAsItWas) {
  if (!testKey) GTEST_SKIP() << "this build has no test signing key";
  seal(trustedKey());
  const auto installedOnly = look();
  // An administrator's own unit of that name, and a mask: neither is ours
  // to replace, and removal leaves both.
  put(unit(WakeHelper::serviceUnit), "[Service]\nExecStart=/usr/bin/true\n");
  auto before = look();
  Result result = registerHelper();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("didn’t install"), std::string::npos) << result.err;
  EXPECT_EQ(look(), before);
  fs::remove(unit(WakeHelper::serviceUnit));
  // A mask in /etc that systemctl did not lift (the stand-in lifts none).
  fs::create_symlink("/dev/null", unit(WakeHelper::socketUnit));
  before = look();
  EXPECT_EQ(registerHelper().status, 1);
  EXPECT_EQ(look(), before);
  EXPECT_EQ(tool({"unregister"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(unit(WakeHelper::socketUnit)));
  fs::remove(unit(WakeHelper::socketUnit));

  // systemctl refuses to enable: what this run wrote goes again.
  failing("enable");
  fs::remove(log);
  result = registerHelper();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("couldn’t enable"), std::string::npos) << result.err;
  EXPECT_EQ(look(), installedOnly);
  EXPECT_EQ(calls().back(), "daemon-reload");
}

// pkexec shows the action's words only for the program its policy names:
// the policy, the tool's place and the folder it installs into must agree.
TEST(WakeRegistrationPolicy, NamesTheToolAtItsFixedPlace) {
  const std::string policy = contents(PARLORIX_WAKE_POLICY);
  EXPECT_NE(policy.find("<action id=\"" + std::string(WakeHelper::registrarAction) + "\">"),
            std::string::npos);
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                        std::string(WakeHelper::registrarPath) + "</annotate>"),
            std::string::npos);
  EXPECT_EQ(WakeRegistration::Target::system().helperFolder,
            fs::path(WakeHelper::registrarPath).parent_path());
}

}  // namespace
}  // namespace parlorix
