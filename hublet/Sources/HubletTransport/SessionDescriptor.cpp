/*
 * Turns a session descriptor into JSON text on disk and back. write fills a temporary file and
 * renames it over the pid's descriptor, so a reader opening that path finds the old text or the
 * new one, not a half-written mix. read goes the other way through fromJSON, which insists on
 * every member that json writes, so the two must change together. Failures differ by direction:
 * write throws, while read answers with nothing for a missing, malformed or incomplete file.
 */
#include "HubletTransport/SessionDescriptor.hpp"

#include "HubletTransport/TransportError.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

namespace hublet {

std::optional<std::int32_t> validPid(const JSON* value) {
  if (!value) return std::nullopt;
  auto number = value->numberValue();
  // The range is tested before the cast, which is undefined for values an int32 cannot hold. 12.5
  // fails because its floor is 12, and a NaN would fail there too, being unequal to itself.
  if (!number || *number < 1 || *number > 2147483647.0 || std::floor(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*number);
}

std::string SessionDescriptor::timestamp(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  auto millis = duration_cast<milliseconds>(date.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  long rest = static_cast<long>(millis % 1000);
  // Division truncates toward zero, so dates before 1970 need a borrow: -1 ms gives 0 seconds and
  // rest -1, which become -1 second and 999, printed as 23:59:59.999 of the day before.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  std::tm parts;
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, rest);
  return text;
}

JSON SessionDescriptor::json() const {
  JSONObject object;
  object.set("socket", socket);
  object.set("pid", pid);
  object.set("started", started);
  object.set("client", client);
  if (project) {
    JSONObject inner;
    inner.set("root", project->root);
    inner.set("id", project->id);
    inner.set("title", project->title ? JSON(*project->title) : JSON());
    object.set("project", JSON(std::move(inner)));
  } else {
    // Written as null rather than left out, because fromJSON refuses a value with no project
    // member.
    object.set("project", JSON());
  }
  object.set("version", version);
  return JSON(std::move(object));
}

std::optional<SessionDescriptor> SessionDescriptor::fromJSON(const JSON& value) {
  auto text = [&](const JSON& from, const char* key) -> const std::string* {
    // A null result covers both a missing member and one that is not a string.
    const JSON* member = from[key];
    return member ? member->stringValue() : nullptr;
  };
  SessionDescriptor descriptor;
  const std::string* socket = text(value, "socket");
  if (!socket) return std::nullopt;
  auto pid = validPid(value["pid"]);
  if (!pid) return std::nullopt;
  const std::string* started = text(value, "started");
  if (!started) return std::nullopt;
  const std::string* client = text(value, "client");
  if (!client) return std::nullopt;
  const std::string* version = text(value, "version");
  if (!version) return std::nullopt;
  const JSON* project = value["project"];
  if (!project) return std::nullopt;
  if (!project->isNull()) {
    if (!project->objectValue()) return std::nullopt;
    const std::string* root = text(*project, "root");
    if (!root) return std::nullopt;
    const std::string* id = text(*project, "id");
    if (!id) return std::nullopt;
    const JSON* title = (*project)["title"];
    // title may be null but must be present, as json writes it either way.
    if (!title || !(title->isNull() || title->stringValue())) return std::nullopt;
    descriptor.project =
        Project{*root, *id, title->isNull() ? std::nullopt : std::optional(*title->stringValue())};
  }
  descriptor.socket = *socket;
  descriptor.pid = *pid;
  descriptor.started = *started;
  descriptor.client = *client;
  descriptor.version = *version;
  return descriptor;
}

namespace {

std::string randomTag() {
  std::random_device device;
  std::uniform_int_distribution<std::uint32_t> digits;
  // Room for eight hex digits and the terminating zero; 255 gives "000000FF".
  char text[9];
  std::snprintf(text, sizeof text, "%08X", digits(device));
  return text;
}

}  // namespace

void SessionDescriptor::write(const SupportPaths& paths) const {
  paths.ensure(std::nullopt);
  std::string target = paths.descriptorPath(pid);
  // rename cannot cross filesystems, so this file must share one with target. The random tag keeps
  // two writes for the same pid apart.
  std::string temporary =
      paths.sessions() + "/." + std::to_string(pid) + ".json." + randomTag() + ".tmp";
  std::string text = json().stringified(2) + "\n";
  auto failure = [](const std::string& prefix, const std::string& path, int error) {
    return TransportError(TransportError::Kind::system,
                          prefix + path + ": " + std::strerror(error));
  };
  // O_EXCL fails on a name that already exists instead of writing into that file, and mode 0600
  // gives access to the owner alone.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw failure("could not write ", temporary, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Saved before close and unlink can change errno; a zero-byte write sets none, so it is
      // reported as EIO.
      int error = written == 0 ? EIO : errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw failure("could not write ", temporary, error);
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw failure("could not replace ", target, error);
  }
}

void SessionDescriptor::remove(std::int32_t pid, const SupportPaths& paths) {
  ::unlink(paths.descriptorPath(pid).c_str());
}

std::optional<SessionDescriptor> SessionDescriptor::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  try {
    return fromJSON(JSON::parse(std::span<const std::uint8_t>(bytes)));
  } catch (const JSONParseError&) {
    return std::nullopt;
  }
}

}  // namespace hublet
