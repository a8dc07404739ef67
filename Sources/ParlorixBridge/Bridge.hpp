// The bridge helper's work: it stands between an AI app, which speaks MCP on
// the helper's standard input and output, and the running engine, which
// listens on the bridge socket. It introduces the app to the engine with a
// hello, then hands the app's input and output to the engine when both can
// take part (Handoff.hpp), or else passes lines both ways unchanged.
#pragma once

#include <cstddef>
#include <string>

#include "ParlorixCore/Version.hpp"
#include "ParlorixTransport/LineSocketServer.hpp"

namespace parlorix {

class Bridge final {
 public:
  struct Options {
    // The engine's socket.
    std::string socket;
    // The version the hello announces.
    std::string version = std::string(ParlorixVersion::string);
    // Seconds to wait for the engine's answer to the hello.
    double handshakeLimit = 30;
    // The most bytes of one line from the app that may wait for its LF; the
    // engine takes no longer line.
    std::size_t maxLine = LineSocketServer::maxLine;
  };

  // The descriptors stay the caller's: the app's requests come from input,
  // the engine's lines go to output, and what went wrong goes to error.
  // Once the engine took input and output, /dev/null stands in their place.
  // Writing to a closed output must give an error, not a signal: the process
  // ignores SIGPIPE.
  Bridge(int input, int output, int error, Options options);

  // Waits for the app's first line, connects and relays until either side
  // closes, or hands over and waits until the engine closes: 0, or 1 with
  // the engine's reason on error. When the engine cannot be reached or
  // refuses the helper, the first request (when it has an id) is answered
  // with a JSON-RPC error, the same text goes to error, and the result is
  // 1. Never throws.
  int run();

  // The JSON-RPC error code of the helper's own answers.
  static constexpr int errorCode = -32000;

 private:
  int input_;
  int output_;
  int error_;
  Options options_;
};

}  // namespace parlorix
