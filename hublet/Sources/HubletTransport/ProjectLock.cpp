#include "HubletTransport/ProjectLock.hpp"

#include "HubletTransport/Diagnostics.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

namespace hublet {

namespace {

std::string resolve(const std::string& root) {
  char buffer[PATH_MAX];
  if (::realpath(root.c_str(), buffer)) return buffer;
  std::error_code error;
  auto absolute = std::filesystem::absolute(root, error);
  std::string text = (error ? std::filesystem::path(root) : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

std::optional<ProjectLock::Holder> holderFrom(const JSON& value) {
  if (!value.objectValue()) return std::nullopt;
  auto pid = validPid(value["pid"]);
  const JSON* client = value["client"];
  const JSON* started = value["started"];
  if (!pid || !client || !client->stringValue() || !started || !started->stringValue()) {
    return std::nullopt;
  }
  return ProjectLock::Holder(*pid, *client->stringValue(), *started->stringValue());
}

// A record is one short line; anything bigger, or anything but a plain file,
// is not one of ours and is not read to its end.
constexpr std::size_t longestRecord = 64 * 1024;

std::optional<ProjectLock::Holder> readHolder(const std::string& lockFile) {
  int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status;
  std::string text;
  bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  while (plain && text.size() <= longestRecord) {
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) plain = false;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!plain || text.size() > longestRecord) return std::nullopt;
  try {
    return holderFrom(JSON::parse(text));
  } catch (const JSONParseError&) {
    return std::nullopt;
  }
}

// The holder of a lock held elsewhere. A new holder truncates before it
// writes, so an empty or half-written file is worth a few short retries.
std::optional<ProjectLock::Holder> liveHolder(const std::string& lockFile) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto holder = readHolder(lockFile);
    if (holder && (::kill(holder->pid, 0) == 0 || errno != ESRCH)) return holder;
  }
  return std::nullopt;
}

void letGo(int fd) {
  if (::ftruncate(fd, 0) != 0) {
    // An unwritable file keeps its stale record; the next holder overwrites it.
  }
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace

ProjectLock::ProjectLock(Holder holder, const Product& product, Refuse refuse)
    : fileName_(product.lockFileName()), holder_(std::move(holder)), refuse_(std::move(refuse)) {}

ProjectLock::~ProjectLock() {
  releaseAll();
}

void ProjectLock::acquire(const std::string& root) {
  std::lock_guard guard(mutex_);
  std::error_code ignored;
  std::filesystem::create_directories(root, ignored);
  std::string path = resolve(root);
  if (auto found = held_.find(path); found != held_.end()) {
    ++found->second.count;
    resolved_[root] = path;
    return;
  }
  std::string lockFile = path + "/" + fileName_;
  // The lock file sits in a folder whose content may come from elsewhere (a
  // cloned repository): a link there must not lead the truncate and the
  // record onto some other file of the user's.
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::rethrow_exception(refuse_(Refusal{Refusal::CannotOpen{lockFile, std::strerror(errno)}}));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EWOULDBLOCK) {
      ::close(fd);
      std::rethrow_exception(refuse_(Refusal{Refusal::Held{root, lockFile, liveHolder(lockFile)}}));
    }
    if (error == EOPNOTSUPP || error == ENOTSUP) {
      Diagnostics::say([&] {
        return lockFile + ": this filesystem has no flock; holding the project without one";
      });
    } else {
      ::close(fd);
      std::rethrow_exception(refuse_(Refusal{Refusal::CannotLock{lockFile, std::strerror(error)}}));
    }
  }
  JSONObject record;
  record.set("pid", holder_.pid);
  record.set("client", holder_.client);
  record.set("started", holder_.started);
  std::string text = JSON(std::move(record)).stringified(0) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    if (::pwrite(fd, text.data(), text.size(), 0) < 0) {
      // The lock itself holds the project; the record only names the holder.
    }
  }
  held_[path] = Held{fd, 1};
  resolved_[root] = path;
}

void ProjectLock::release(const std::string& root) {
  std::lock_guard guard(mutex_);
  auto mapped = resolved_.find(root);
  std::string path = mapped != resolved_.end() ? mapped->second : resolve(root);
  auto found = held_.find(path);
  if (found == held_.end()) return;
  if (found->second.count > 1) {
    --found->second.count;
    return;
  }
  letGo(found->second.fd);
  held_.erase(found);
  std::erase_if(resolved_, [&](const auto& entry) { return entry.second == path; });
}

void ProjectLock::releaseAll() {
  std::lock_guard guard(mutex_);
  for (auto& [path, held] : held_)
    letGo(held.fd);
  held_.clear();
  resolved_.clear();
}

std::vector<std::string> ProjectLock::heldRoots() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> roots;
  for (const auto& entry : held_)
    roots.push_back(entry.first);
  return roots;
}

std::optional<ProjectLock::Holder> ProjectLock::holder(const std::string& root,
                                                       const std::string& fileName) {
  return readHolder(resolve(root) + "/" + fileName);
}

}  // namespace hublet
