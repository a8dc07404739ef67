// Staging the verified copy beside the installed folder and starting the
// process that swaps it in after the application has quit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "HubletText/UUID.hpp"
#include "Renovo/AppUpdater.hpp"

namespace renovo::AppUpdater {

namespace fs = std::filesystem;

std::string_view swapScript() {
  // $1 pid, $2 staged, $3 installed, $4 relaunch flag, $5 wait limit in
  // tenths of a second. The relaunch starts the folder's executable in the
  // background with no terminal, as the desktop would.
  return R"(pid="$1"; staged="$2"; installed="$3"; relaunch="$4"; limit="$5"
backup="${installed%.app}.renovo-old-$$.app"
count=0
while kill -0 "$pid" 2>/dev/null && [ "$count" -lt "$limit" ]; do
  sleep 0.1
  count=$((count + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  rm -rf "$staged"
  exit 1
fi
if mv "$installed" "$backup"; then
  if mv "$staged" "$installed"; then
    rm -rf "$backup"
  else
    mv "$backup" "$installed"
    rm -rf "$staged"
  fi
else
  rm -rf "$staged"
fi
if [ "$relaunch" = "1" ]; then
  name="${installed##*/}"
  "$installed/Contents/MacOS/${name%.app}" </dev/null >/dev/null 2>&1 &
fi
exit 0
)";
}

pid_t startDetached(const std::string& program, const std::vector<std::string>& arguments,
                    bool quietOutput) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  // The grandchild reports its process id, then either nothing more (the
  // program started: the pipe closed on exec) or the errno of the failed
  // start.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (middle == 0) {
    // Only async-signal-safe calls until exec.
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) _exit(child < 0 ? 1 : 0);
    pid_t self = ::getpid();
    (void)!::write(report[1], &self, sizeof self);
    if (quietOutput) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t started = 0;
  int startError = 0;
  auto readAll = [&](void* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t got = ::read(report[0], static_cast<char*>(into) + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  bool havePid = readAll(&started, sizeof started);
  bool failed = havePid && readAll(&startError, sizeof startError);
  ::close(report[0]);
  if (!havePid) throw std::system_error(EAGAIN, std::generic_category(), "fork");
  if (failed) throw std::system_error(startError, std::generic_category());
  return started;
}

pid_t launchHelper(const fs::path& helper, const std::vector<std::string>& arguments, pid_t pid,
                   const fs::path& staged, const fs::path& installed) {
  struct stat info {};
  if (::access(helper.c_str(), X_OK) != 0 || ::stat(helper.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode))
    throw Failure::install("the updater helper is missing from this build");
  fs::path folder =
      fs::temp_directory_path() / ("renovo-" + hublet::randomUUID(hublet::LetterCase::upper));
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  fs::path copy = folder / helper.filename();
  fs::copy_file(helper, copy);
  std::vector<std::string> words = arguments;
  words.insert(words.end(), {"--pid", std::to_string(pid), "--staged", staged.string(),
                             "--installed", installed.string()});
  try {
    return startDetached(copy.string(), words, false);
  } catch (const std::system_error& e) {
    throw Failure::install("the updater helper wouldn't start: " + std::string(e.what()));
  }
}

SwapStart handOff(const fs::path& staged, const fs::path& clearing, const fs::path& replacing,
                  const SwapStrategy& swap, pid_t pid) {
  fs::path target = replacing.parent_path() /
                    (".renovo-staged-" + hublet::randomUUID(hublet::LetterCase::upper) + ".app");
  fs::rename(staged, target);
  std::error_code ignored;
  fs::remove_all(clearing, ignored);
  try {
    if (auto helper = swap.helperURL(replacing))
      return {launchHelper(*helper, std::get<SwapStrategy::Helper>(swap.kind).arguments, pid,
                           target, replacing),
              target};
    return {startDetached("/bin/sh",
                          {"-c", std::string(swapScript()), "renovo-swap", std::to_string(pid),
                           target.string(), replacing.string(), "1", "6000"},
                          true),
            target};
  } catch (...) {
    fs::remove_all(target, ignored);
    throw;
  }
}

std::optional<TimePoint> fileCreationTime(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0)
    return std::nullopt;
  if (!(info.stx_mask & STATX_BTIME)) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(info.stx_btime.tv_sec) +
      std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

void sweepStaleStaging(const fs::path& bundle, const std::vector<std::string>& prefixes,
                       double olderThan, TimePoint now, const CreationTime& creationTime) {
  std::error_code error;
  fs::directory_iterator it(bundle.parent_path(), error);
  if (error) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    bool prefixed = false;
    for (const auto& prefix : prefixes)
      if (name.starts_with(prefix)) {
        prefixed = true;
        break;
      }
    if (!prefixed) continue;
    auto made = creationTime(it->path());
    if (!made) continue;
    if (std::chrono::duration<double>(now - *made).count() > olderThan) stale.push_back(it->path());
  }
  for (const auto& path : stale)
    fs::remove_all(path, error);
}

}  // namespace renovo::AppUpdater
