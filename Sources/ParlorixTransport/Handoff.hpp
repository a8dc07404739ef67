// Handing the AI app's standard input and output from the bridge helper to
// the engine, so that requests and answers no longer pass through the
// helper, which then only waits for the engine to close.
//
// Both sides opt in: the helper's hello asks with a "handoff" member, and
// only a welcome to such a hello carries the same member. A helper or engine
// that knows nothing of it sends and reads the plain lines, and the
// connection relays as always.
//
// After a welcome that offers it, the helper either relays (its next line is
// an MCP line) or sends its input and output descriptors in one message
// with the line request(n), followed on the socket by the n bytes of input
// it read and did not pass on. The engine answers answer(true) when it took
// the descriptors and answer(false) when not; then the helper relays, the n
// bytes counting as the start of the relayed input. Once they are taken the
// socket only tells each side that the other is gone; before closing, the
// engine may send ended(error) for the helper to report as its failure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlorix::Handoff {

// The member of the hello and the welcome, and its value.
inline constexpr std::string_view member = "handoff";
inline constexpr std::string_view descriptors = "descriptors";

// The hello or welcome line with the member added last; a line that is not
// a JSON object comes back unchanged.
std::string offering(std::string_view line);
// Whether a hello or welcome line carries the member.
bool offers(std::string_view line);

// The lines of the exchange, compact JSON without the LF, and their readers
// (nothing for any other line).
std::string request(std::size_t pending);
std::optional<std::size_t> requested(std::string_view line);
std::string answer(bool taken);
std::optional<bool> answered(std::string_view line);
std::string ended(std::string_view error);
std::optional<std::string> endedWith(std::string_view line);

// What the helper reports for a line of more than maxLine bytes, whichever
// side found it.
std::string tooLong(std::size_t maxLine);

// Whether the two may be handed on: the input open for reading and the
// output for writing, each a pipe or a socket. Anything else (a terminal,
// a file) is what the helper relays.
bool transferable(int input, int output);

// A handed-over stream as the engine keeps it. The descriptor that came is
// shared with the app and whoever else holds it: one open file description,
// whose flags any of them may change, so O_NONBLOCK set on it can be cleared
// under the engine. A pipe is therefore opened anew through /proc/self/fd,
// which gives a description of the engine's own, non-blocking, and the one
// that came is closed; a socket keeps its descriptor and is only ever read
// and written with MSG_DONTWAIT, which does not look at the flags, and
// waited on through a set of its own (HandedStream).
struct OwnStream {
  // -1 when the stream cannot be taken (the descriptor is then closed).
  int fd = -1;
  bool socket = false;
};
// Takes over the descriptor (closing it unless it is kept as the stream),
// for reading or for writing.
OwnStream own(int fd, bool forWriting);

// Sends the line and its LF with the two descriptors attached, blocking
// until the whole line is written; false when that failed.
bool send(int socket, int input, int output, std::string_view line);

// One non-blocking read of a socket that may carry descriptors.
struct Received {
  // As recv(2) gives it: bytes read, 0 at the end, -1 with `error` set.
  ssize_t bytes = -1;
  int error = 0;
  // Every descriptor that came with the bytes (close-on-exec); the caller
  // owns them and must close them.
  std::vector<int> passed;
  // The only form a handoff takes: exactly one control message holding
  // exactly two descriptors, nothing cut off.
  bool pair = false;
};
Received receive(int socket, char* buffer, std::size_t size);

}  // namespace parlorix::Handoff
