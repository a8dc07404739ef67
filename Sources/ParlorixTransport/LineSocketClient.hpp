// A blocking client of the bridge socket's line protocol. The application
// uses it to find out whether a socket is live; its sending and timed
// reading make it a complete client.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ParlorixTransport/LineFramer.hpp"

namespace parlorix {

class LineSocketClient final {
 public:
  // Connects (blocking). Throws SocketError: "Socket path too long: …",
  // "socket: …" or "connect <path>: …".
  explicit LineSocketClient(const std::string& path);
  // Closes the descriptor unless close() did.
  ~LineSocketClient();
  LineSocketClient(const LineSocketClient&) = delete;
  LineSocketClient& operator=(const LineSocketClient&) = delete;

  // True when a connection to the path succeeds; it is closed at once.
  static bool isLive(const std::string& path);

  // Writes the line and one LF completely; false when that failed. May run
  // beside readLine() on another thread.
  bool send(std::string_view line);

  // The next line, waiting at most the given seconds (a negative or
  // not-a-number value counts as 0), or without limit. Nothing on time-out,
  // end of input, error, or a line longer than the server's limit; after
  // such a line, nothing more ever. Calls are serialised.
  std::optional<std::string> readLine(std::optional<double> seconds);

  void close();
  std::int32_t fd() const { return fd_; }

 private:
  std::int32_t fd_ = -1;
  LineFramer inbound_;
  // A line outgrew the limit: the connection gives no more lines.
  bool overlong_ = false;
  std::mutex lock_;
};

}  // namespace parlorix
