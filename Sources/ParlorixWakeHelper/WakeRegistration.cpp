#include "ParlorixWakeHelper/WakeRegistration.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixWakeKit/WakeHelper.hpp"

extern char** environ;

namespace parlorix::WakeRegistration {

namespace fs = std::filesystem;

namespace {

const std::string helperName = fs::path(WakeHelper::helperPath).filename().string();
const std::string sealName = platform::CodeManifest::location(helperName).filename().string();
constexpr const char* stagingPrefix = ".staging-";

std::string reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A unit file names the helper in ExecStart=, where a space splits words,
// a backslash or quote escapes, "%" expands and a line break ends the
// setting: a target path is refused unless it is plain.
void requirePlain(const fs::path& path) {
  for (char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
    if (!plain)
      throw Refused("the target folder " + path.string() +
                    " holds a character a unit file can’t carry safely");
  }
  if (!path.is_absolute()) throw Refused("the target folder " + path.string() + " is not absolute");
}

// A folder root reads from or writes into: a real folder (not a link),
// owned by root or by whoever runs this, that no one else may write, since
// anyone who could would swap what is in it after its check.
Descriptor openSafeFolder(const fs::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw Refused(reason("the folder " + folder.string() + " can’t be opened"));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw Refused(reason("the folder " + folder.string()));
  if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0)
    throw Refused("the folder " + folder.string() + " may be changed by others");
  return fd;
}

const std::string reinstall = "; an administrator installs it again with scripts/install";

// A file of the administrator's install in the helper's folder: a regular
// file (not a link, a FIFO or a device), owned by root or whoever runs
// this, that no one else may change.
void requireInstalled(int folder, const fs::path& where, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      throw Refused((where / name).string() +
                    " is missing: the wake helper isn’t installed on this computer; an "
                    "administrator installs it with scripts/install");
    throw Refused(reason((where / name).string()));
  }
  if (!S_ISREG(info.st_mode))
    throw Refused((where / name).string() + " is a link or not a regular file" + reinstall);
  if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0)
    throw Refused((where / name).string() + " may be changed by others" + reinstall);
}

// The installed helper is the one an administrator put there: its file and
// seal as requireInstalled asks, the helper's identifier under a seal made
// by one of the trusted keys.
void checkInstalled(const Target& target, int helpers) {
  requireInstalled(helpers, target.helperFolder, helperName);
  requireInstalled(helpers, target.helperFolder, sealName);
  const fs::path installed = target.installedHelper();
  auto image = platform::sha256OfFile(installed);
  if (!image) throw Refused("the installed wake helper can’t be read" + reinstall);
  platform::GuestCode code{platform::ProcessToken{}, installed, *image};
  platform::CodeRequirement requirement{std::string(WakeHelper::machService), std::nullopt, true};
  if (platform::CodeVerifier(target.anchors).check(code, requirement) != platform::CodeStatus::ok)
    throw Refused(
        "the installed wake helper is not the wake helper under a seal of a key this "
        "build trusts" +
        reinstall);
}

// Runs systemctl with fixed words; its exit status, or -1 when it could not
// be started or did not end normally.
int systemctl(const Target& target, std::vector<std::string> words) {
  std::vector<std::string> texts{target.systemctl.string()};
  texts.insert(texts.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& text : texts)
    argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, texts[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void systemctlOrRefuse(const Target& target, std::vector<std::string> words,
                       const std::string& failure) {
  if (systemctl(target, std::move(words)) != 0) throw Refused(failure);
}

const std::vector<std::string>& unitNames() {
  static const std::vector<std::string> names{std::string(WakeHelper::socketUnit),
                                              std::string(WakeHelper::serviceUnit)};
  return names;
}

enum class Found { nothing, ours, other };

// What lies at a unit's place: nothing, a regular file that begins with the
// marker, or anything else (a file of the administrator's, a mask).
Found unitAt(int unitFolder, const std::string& name) {
  struct stat info {};
  if (::fstatat(unitFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Found::nothing : Found::other;
  if (!S_ISREG(info.st_mode)) return Found::other;
  Descriptor fd(platform::openRegularBeneath(unitFolder, name));
  if (!fd) return Found::other;
  std::string head(marker.size(), '\0');
  ssize_t n = ::read(fd.get(), head.data(), head.size());
  return n == static_cast<ssize_t>(head.size()) && head == marker ? Found::ours : Found::other;
}

void writeUnit(int unitFolder, const std::string& name, const std::string& text) {
  const std::string part = "." + name + ".installing";
  ::unlinkat(unitFolder, part.c_str(), 0);
  Descriptor out(::openat(unitFolder, part.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) throw Refused(reason("the unit " + name + " can’t be written"));
  bool written = ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = written && ::fchmod(out.get(), 0644) == 0 && ::fsync(out.get()) == 0;
  if (!written || ::renameat(unitFolder, part.c_str(), unitFolder, name.c_str()) != 0) {
    const std::string why = reason("the unit " + name + " can’t be written");
    ::unlinkat(unitFolder, part.c_str(), 0);
    throw Refused(why);
  }
}

// Staging folders of an earlier version of this tool, which copied the
// helper in itself.
void removeStaging(const fs::path& helperFolder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(helperFolder, error))
    if (entry.path().filename().string().rfind(stagingPrefix, 0) == 0)
      fs::remove_all(entry.path(), error);
}

}  // namespace

Target Target::system(const fs::path& root) {
  Target target;
  target.helperFolder = root / fs::path(WakeHelper::registrarPath).parent_path().relative_path();
  target.unitFolder = root / "etc/systemd/system";
  target.systemctl = "/usr/bin/systemctl";
  target.anchors = platform::CodeVerifier::builtInAnchors();
  return target;
}

Target Target::fromEnvironment() {
  Target target = system();
#if defined(PARLORIX_DEVELOPMENT) && PARLORIX_DEVELOPMENT
  if (const char* root = std::getenv("PARLORIX_WAKE_TARGET"); root && *root) target = system(root);
  if (const char* command = std::getenv("PARLORIX_WAKE_SYSTEMCTL"); command && *command)
    target.systemctl = command;
#endif
  return target;
}

fs::path Target::installedHelper() const {
  return helperFolder / helperName;
}

std::string socketUnit() {
  return std::string(marker) +
         "\n"
         "[Unit]\n"
         "Description=Parlorix wake helper socket\n"
         "\n"
         "[Socket]\n"
         "ListenStream=" +
         std::string(WakeHelper::defaultSocketPath) +
         "\n"
         "# Any local process may connect; the helper admits only the signed\n"
         "# application and closes every other connection before reading from it.\n"
         "SocketMode=0666\n"
         "Accept=no\n"
         "\n"
         "[Install]\n"
         "WantedBy=sockets.target\n";
}

std::string serviceUnit(const fs::path& installedHelper) {
  requirePlain(installedHelper);
  return std::string(marker) +
         "\n"
         "[Unit]\n"
         "Description=Parlorix wake helper\n"
         "Requires=parlorix-wake.socket\n"
         "After=parlorix-wake.socket\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         installedHelper.string() +
         "\n"
         "StateDirectory=parlorix-wake\n"
         "StateDirectoryMode=0700\n"
         "UMask=0077\n"
         "# The helper exits after a while without connections; the socket unit\n"
         "# starts it again on the next one.\n"
         "Restart=no\n"
         "NoNewPrivileges=yes\n"
         "PrivateTmp=yes\n"
         "PrivateNetwork=yes\n"
         "ProtectHome=read-only\n"
         "ProtectSystem=strict\n"
         "\n"
         "[Install]\n"
         "Also=parlorix-wake.socket\n";
}

void install(const Target& target) {
  requirePlain(target.helperFolder);
  requirePlain(target.unitFolder);
  const std::string service = serviceUnit(target.installedHelper());
  Descriptor units = openSafeFolder(target.unitFolder);
  Descriptor helpers = openSafeFolder(target.helperFolder);
  checkInstalled(target, helpers.get());

  // An administrator's mask of either unit, in /etc or for this boot, is
  // lifted: the person authorised this registration as an administrator.
  // Its own failure decides nothing: a mask left in /etc stops the check
  // below, one left for this boot makes the enable fail.
  std::vector<std::string> names = unitNames();
  std::vector<std::string> unmask{"unmask"};
  unmask.insert(unmask.end(), names.begin(), names.end());
  systemctl(target, unmask);
  unmask.insert(unmask.begin() + 1, "--runtime");
  systemctl(target, unmask);
  for (const auto& name : names)
    if (unitAt(units.get(), name) == Found::other)
      throw Refused("a unit " + (target.unitFolder / name).string() +
                    " is there that Parlorix didn’t install");

  // A registration that replaced an earlier one leaves no enabled unit
  // without its file behind either.
  auto undo = [&] {
    std::vector<std::string> disable{"disable"};
    disable.insert(disable.end(), names.begin(), names.end());
    systemctl(target, disable);
    for (const auto& name : names)
      if (unitAt(units.get(), name) == Found::ours) ::unlinkat(units.get(), name.c_str(), 0);
    systemctl(target, {"daemon-reload"});
  };
  try {
    writeUnit(units.get(), std::string(WakeHelper::socketUnit), socketUnit());
    writeUnit(units.get(), std::string(WakeHelper::serviceUnit), service);
    systemctlOrRefuse(target, {"daemon-reload"}, "systemctl couldn’t reload its units");
    systemctlOrRefuse(target, {"enable", "--now", std::string(WakeHelper::socketUnit)},
                      "systemctl couldn’t enable the wake helper’s socket");
  } catch (...) {
    undo();
    throw;
  }
}

void remove(const Target& target) {
  std::vector<std::string> disable{"disable", "--now"};
  disable.insert(disable.end(), unitNames().begin(), unitNames().end());
  // Units that are not there cannot be disabled; that is no failure here.
  systemctl(target, disable);
  Descriptor units(
      ::open(target.unitFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (units)
    for (const auto& name : unitNames())
      if (unitAt(units.get(), name) == Found::ours) ::unlinkat(units.get(), name.c_str(), 0);
  Descriptor helpers(
      ::open(target.helperFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (helpers) removeStaging(target.helperFolder);
  systemctlOrRefuse(target, {"daemon-reload"}, "systemctl couldn’t reload its units");
}

int run(std::span<const std::string_view> arguments, const Target& target, std::ostream& err) {
  try {
    if (arguments.size() == 1 && arguments[0] == "register") {
      install(target);
      return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "unregister") {
      remove(target);
      return 0;
    }
  } catch (const Refused& refused) {
    err << refused.what() << "\n";
    return 1;
  } catch (const std::exception& failure) {
    err << failure.what() << "\n";
    return 1;
  }
  err << "usage: parlorix-wake-register register | unregister\n";
  return 2;
}

}  // namespace parlorix::WakeRegistration
