/*
 * Keeps scheduled wakes in a JSON file and writes the earliest one to an alarm file. schedule and
 * cancel differ only in the edit they hand to change, which reads the list, drops passed wakes,
 * applies the edit, saves the file and then sets the alarm, in that order and under one lock. list
 * takes no lock, because the registry is replaced by a rename and a reader sees either the old
 * file or the new one. Failures come back as false or an empty optional, and only a missing
 * registry counts as an empty list.
 */
#include "ParlorixPlatform/power/PowerWakeRegistry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>

#include "HubletJSON/JSON.hpp"

namespace parlorix::platform {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr double referenceOffset = 978'307'200;
// A registry holds a few wakes per owner; a file far larger is not ours.
constexpr off_t largestRegistry = 1 << 20;
// The one type that schedule writes, cancel matches and earliestOf considers; entries of another
// type stay in the registry but never set the alarm.
constexpr const char* wakeType = "wake";

// Owns one file descriptor and closes it on every way out of a scope. Copying is deleted so that a
// descriptor is closed once; a failed open is held as a negative number and tests false.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A write may take only part of the text, so the loop continues from the bytes already done. An
// interrupted write is retried, and a result of zero counts as failure, since repeating it could
// loop forever.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Nothing when the file exists but does not read as a registry; an absent
// file is an empty registry.
std::optional<std::vector<ScheduledWake>> readRegistry(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::vector<ScheduledWake>{};
    return std::nullopt;
  }
  struct stat info {};
  // The size is checked before it is used to allocate the buffer, and anything but a regular file
  // is refused.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largestRegistry) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Reaching the end early means the file shrank after fstat, so the partial text is not parsed.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  try {
    const hublet::JSON json = hublet::JSON::parse(text);
    const hublet::JSON::Array* array = json.arrayValue();
    if (!array) return std::nullopt;
    std::vector<ScheduledWake> wakes;
    for (const hublet::JSON& element : *array) {
      const hublet::JSON* time = element["time"];
      const hublet::JSON* owner = element["owner"];
      const hublet::JSON* type = element["type"];
      const hublet::JSON* uid = element["uid"];
      std::optional<double> seconds = time ? time->numberValue() : std::nullopt;
      // One bad entry makes the whole registry unreadable rather than being skipped, because a
      // later change would otherwise write the list back without it.
      if (!seconds || !std::isfinite(*seconds) || !owner || !owner->stringValue() || !type ||
          !type->stringValue()) {
        return std::nullopt;
      }
      // A wake recorded before wakes were kept per user names no user, so no
      // user's request can see or cancel it; it is dropped, and the
      // application files it again under its user at its next push.
      if (!uid) continue;
      std::optional<double> user = uid->numberValue();
      // The negated range test also refuses NaN. 4294967295 passes, while 4294967296, -1 and 1.5
      // do not, so the cast below is exact.
      if (!user || !(*user >= 0 && *user <= 4'294'967'295.0) || *user != std::floor(*user)) {
        return std::nullopt;
      }
      wakes.push_back({*seconds, *owner->stringValue(), *type->stringValue(),
                       static_cast<std::uint32_t>(*user)});
    }
    return wakes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes a neighbouring file and renames it over the registry, so a failure at any step leaves the
// old registry in place. Both calls come from change with the lock held, so two writers do not
// share the temporary name.
bool writeRegistry(const std::filesystem::path& path, const std::vector<ScheduledWake>& wakes) {
  hublet::JSON::Array array;
  for (const ScheduledWake& wake : wakes) {
    array.push_back(hublet::JSON::object({{"time", hublet::JSON(wake.time)},
                                          {"owner", hublet::JSON(wake.owner)},
                                          {"type", hublet::JSON(wake.type)},
                                          {"uid", hublet::JSON(static_cast<double>(wake.uid))}}));
  }
  const std::string text = hublet::JSON(std::move(array)).stringified() + "\n";
  // A leftover temporary file is removed first, since O_EXCL would refuse to open an existing one.
  std::filesystem::path temporary = path;
  temporary += ".new";
  ::unlink(temporary.c_str());
  {
    Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The data is synced before the rename, so that the registry's name is not moved to contents
    // that have yet to reach the disk.
    if (!fd || !writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Opens without O_CREAT, so a missing alarm file is a failure and is not created as an ordinary
// file.
bool writeAlarm(const std::filesystem::path& path, const std::string& text) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return fd && writeAll(fd.get(), text + "\n");
}

// The alarm counts whole seconds since 1970; an alarm that is set must be
// cleared before the kernel takes a new one.
bool programAlarm(const std::filesystem::path& path, std::optional<double> earliest) {
  if (!writeAlarm(path, "0")) return false;
  if (!earliest) return true;
  // Rounding down keeps the alarm from falling after the wake: 788918400 + 600.25 from 2001
  // becomes 1767226200 from 1970. The bounds below keep the value positive and within long long.
  const double seconds = std::floor(*earliest + referenceOffset);
  if (!(seconds > 0 && seconds < 1e15)) return false;
  return writeAlarm(path, std::to_string(static_cast<long long>(seconds)));
}

// Scans the whole list because it is in scheduling order, not time order; empty when no entry has
// the type "wake".
std::optional<double> earliestOf(const std::vector<ScheduledWake>& wakes) {
  std::optional<double> earliest;
  for (const ScheduledWake& wake : wakes) {
    if (wake.type == wakeType && (!earliest || wake.time < *earliest)) earliest = wake.time;
  }
  return earliest;
}

}  // namespace

PowerWakeRegistry::PowerWakeRegistry(std::filesystem::path registry, std::filesystem::path alarm,
                                     Clock clock)
    : registry_(std::move(registry)), alarm_(std::move(alarm)), clock_(std::move(clock)) {}

double PowerWakeRegistry::now() const {
  using namespace std::chrono;
  return duration<double>(clock_().time_since_epoch()).count() - referenceOffset;
}

std::vector<ScheduledWake> PowerWakeRegistry::list() {
  std::vector<ScheduledWake> wakes = readRegistry(registry_).value_or(std::vector<ScheduledWake>{});
  const double at = now();
  // A wake that has come has fired; it is no longer scheduled.
  std::erase_if(wakes, [at](const ScheduledWake& wake) { return !(wake.time > at); });
  return wakes;
}

// Runs edit on the current list and returns true only when both the registry and the alarm were
// updated. When edit returns false nothing is written, not even the removal of passed wakes.
bool PowerWakeRegistry::change(const std::function<bool(std::vector<ScheduledWake>&)>& edit) {
  // The lock has a file of its own because each write replaces the registry file, and a lock on
  // the replaced file would not hold back someone opening the new one. It is released when the
  // descriptor closes on return.
  std::filesystem::path lockPath = registry_;
  lockPath += ".lock";
  Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return false;

  std::optional<std::vector<ScheduledWake>> before = readRegistry(registry_);
  // An unreadable registry is left for a person to look at, not overwritten.
  if (!before) return false;
  // before stays as it was read, so that it can be written back if the alarm fails.
  std::vector<ScheduledWake> after = *before;
  const double at = now();
  std::erase_if(after, [at](const ScheduledWake& wake) { return !(wake.time > at); });
  if (!edit(after)) return false;
  if (!writeRegistry(registry_, after)) return false;
  if (programAlarm(alarm_, earliestOf(after))) return true;

  // The alarm may already have been cleared by the failed attempt, so it is set again from the
  // restored list without its passed wakes. The result is false even if this succeeds, since the
  // requested change was not made.
  if (writeRegistry(registry_, *before)) {
    std::vector<ScheduledWake> kept = *before;
    std::erase_if(kept, [at](const ScheduledWake& wake) { return !(wake.time > at); });
    programAlarm(alarm_, earliestOf(kept));
  }
  return false;
}

bool PowerWakeRegistry::schedule(double time, const std::string& owner, std::uint32_t uid) {
  // A wake at exactly the present moment is refused, as change and list would count it as passed.
  if (!std::isfinite(time) || !(time > now())) return false;
  // Equal wakes are not merged: scheduling the same one twice leaves two entries, and each cancel
  // removes one.
  return change([&](std::vector<ScheduledWake>& wakes) {
    wakes.push_back({time, owner, wakeType, uid});
    return true;
  });
}

bool PowerWakeRegistry::cancel(double time, const std::string& owner, std::uint32_t uid) {
  return change([&](std::vector<ScheduledWake>& wakes) {
    auto found = std::find_if(wakes.begin(), wakes.end(), [&](const ScheduledWake& wake) {
      return wake.time == time && wake.owner == owner && wake.type == wakeType && wake.uid == uid;
    });
    if (found == wakes.end()) return false;
    wakes.erase(found);
    return true;
  });
}

}  // namespace parlorix::platform
