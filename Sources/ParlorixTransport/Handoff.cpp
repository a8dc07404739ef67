/*
 * Builds and reads the one-line JSON messages of a stream handoff, and passes the two descriptors
 * themselves over a Unix socket. Each message has a writer and a reader that must agree on its
 * keys, and a reader gives an empty or false result for a line that is not its own. `send`
 * attaches the input and output to a line, `receive` collects what arrived, and `own` turns a
 * received descriptor into one the process can wait on. Nothing here keeps state between calls.
 */
#include "ParlorixTransport/Handoff.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "HubletJSON/JSON.hpp"

namespace parlorix::Handoff {
namespace {

using hublet::JSON;

// Gives the parsed message only when its "parlorix" member is the string `kind`; text that is not
// JSON is an ordinary no, not an error.
std::optional<JSON> handoffMessage(std::string_view line, std::string_view kind) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return std::nullopt;
  }
  const JSON* named = value["parlorix"];
  if (!named || !named->stringValue() || *named->stringValue() != kind) return std::nullopt;
  return value;
}

bool pipeOrSocket(int fd, int access) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int mode = flags & O_ACCMODE;
  // A descriptor open both ways, as a socket is, serves either direction.
  return mode == O_RDWR || mode == access;
}

}  // namespace

// A line that is not a JSON object comes back untouched, "[1]" for example; an object is written
// out anew, so its spacing may change.
std::string offering(std::string_view line) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return std::string(line);
  }
  hublet::JSONObject* object = value.objectValue();
  if (!object) return std::string(line);
  object->set(std::string(member), JSON(descriptors));
  return value.stringified(0);
}

bool offers(std::string_view line) {
  JSON value;
  try {
    value = JSON::parseOutside(line);
  } catch (const hublet::JSONParseError&) {
    return false;
  }
  const JSON* offered = value[member];
  return offered && offered->stringValue() && *offered->stringValue() == descriptors;
}

std::string request(std::size_t pending) {
  return JSON::object({{"parlorix", member}, {"pending", pending}}).stringified(0);
}

std::optional<std::size_t> requested(std::string_view line) {
  auto value = handoffMessage(line, member);
  const JSON* pending = value ? (*value)["pending"] : nullptr;
  std::optional<double> count = pending ? pending->numberValue() : std::nullopt;
  // A count that is no whole number of bytes, or more than any input the
  // helper holds, is no request.
  if (!count || *count < 0 || *count > 9e15 || std::floor(*count) != *count) return std::nullopt;
  // NaN fails the floor comparison, as it equals nothing, so the cast sees only whole numbers from
  // 0 to 9e15, which a double holds exactly. 12 passes; 1.5 and -1 do not.
  return static_cast<std::size_t>(*count);
}

std::string answer(bool taken) {
  return JSON::object({{"parlorix", member}, {"taken", taken}}).stringified(0);
}

// Nothing means the line is no answer, which callers must keep apart from false, a refusal.
std::optional<bool> answered(std::string_view line) {
  auto value = handoffMessage(line, member);
  const JSON* taken = value ? (*value)["taken"] : nullptr;
  return taken ? taken->boolValue() : std::nullopt;
}

std::string ended(std::string_view error) {
  return JSON::object({{"parlorix", "ended"}, {"error", error}}).stringified(0);
}

std::optional<std::string> endedWith(std::string_view line) {
  auto value = handoffMessage(line, "ended");
  const JSON* error = value ? (*value)["error"] : nullptr;
  if (!error || !error->stringValue()) return std::nullopt;
  return *error->stringValue();
}

std::string tooLong(std::size_t maxLine) {
  return "The MCP client sent a message longer than " + std::to_string(maxLine) +
         " bytes, more than Parlorix takes.";
}

bool transferable(int input, int output) {
  return pipeOrSocket(input, O_RDONLY) && pipeOrSocket(output, O_WRONLY);
}

// Takes over `fd` in every case: it is either returned or closed, so the caller must not use it
// afterwards.
OwnStream own(int fd, bool forWriting) {
  struct stat came {};
  if (::fstat(fd, &came) != 0) {
    ::close(fd);
    return {};
  }
  // A socket cannot be reopened through /proc, so it is kept as it came, with its flags still
  // shared.
  if (S_ISSOCK(came.st_mode)) return {fd, true};
  if (!S_ISFIFO(came.st_mode)) {
    ::close(fd);
    return {};
  }
  // Opening the /proc entry makes a new open file description, so O_NONBLOCK stays off the one
  // other processes hold. dup would share it.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // A pipe whose reader is gone refuses a new writer (ENXIO): then there is
  // nobody to answer anyway.
  int opened = ::open(path.c_str(), (forWriting ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  ::close(fd);
  if (opened < 0) return {};
  // Device and inode must match, which proves that the reopened pipe is the one that came.
  struct stat now {};
  if (::fstat(opened, &now) != 0 || now.st_dev != came.st_dev || now.st_ino != came.st_ino) {
    ::close(opened);
    return {};
  }
  return {opened, false};
}

// False may come after part of the line has gone out. The caller's descriptors stay open either
// way.
bool send(int socket, int input, int output, std::string_view line) {
  std::string bytes(line);
  // The newline also means there is at least one byte, which a stream socket needs to carry
  // descriptors.
  bytes.push_back('\n');
  const int fds[2] = {input, output};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec chunk{bytes.data(), bytes.size()};
  msghdr message{};
  message.msg_iov = &chunk;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN counts the header and the data without the tail padding that CMSG_SPACE reserved
  // above.
  header->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(header), fds, sizeof fds);

  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    // An interrupted call sent nothing, so the retry still carries the descriptors.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
    // The descriptors went with the first bytes; the rest is plain.
    message.msg_control = nullptr;
    message.msg_controllen = 0;
    // With 12 of 30 bytes sent, the next call starts at byte 12 with 18 left; `message` points at
    // `chunk` and sees the change.
    chunk = {bytes.data() + written, bytes.size() - written};
  }
  return true;
}

Received receive(int socket, char* buffer, std::size_t size) {
  // Room for more than two, so that a message with more shows as such
  // rather than only as cut off; what does not fit the kernel closes.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  iovec chunk{buffer, size};
  msghdr message{};
  message.msg_iov = &chunk;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  Received received;
  // The flags apply to this call alone: it does not block, and the new descriptors are
  // close-on-exec from the start. Zero bytes is the peer's end of stream.
  received.bytes = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (received.bytes < 0) {
    received.error = errno;
    return received;
  }
  int messages = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    ++messages;
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header, so that is taken off first: 8 bytes of data make two
    // descriptors of 4 bytes.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Each one is open in this process now and is reported even when `pair` ends up false, so
      // the caller has to close those it does not use.
      received.passed.push_back(fd);
    }
  }
  // One descriptor, three, two split over separate control messages, or a cut-off list all leave
  // this false.
  received.pair =
      messages == 1 && received.passed.size() == 2 && (message.msg_flags & MSG_CTRUNC) == 0;
  return received;
}

}  // namespace parlorix::Handoff
