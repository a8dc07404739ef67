// Serves one MCPServer over a pair of descriptors, in practice the standard
// input and output of a process that an MCP client started. One line in is one
// message; every answer and notification leaves as one line. While the client
// holds subscriptions, idle ticks let due notifications leave unasked.
#pragma once

#include "HubletMCP/MCPServer.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace hublet {

struct StdioTransport {
  int input;
  int output;
  std::chrono::nanoseconds idleInterval;

  StdioTransport(int input, int output, std::chrono::nanoseconds idleInterval)
      : input(input), output(output), idleInterval(idleInterval) {}

  // Returns when the input ends or a write fails; never fails. The input's
  // reader has ended by then, and what the input still holds stays unread.
  boost::asio::awaitable<void> run(MCPServer& server) const;
};

// A value's compact JSON with U+2028 and U+2029 escaped, and a line feed, so
// that it is always one line for a client that splits on them too.
std::string mcpLine(const JSON& value);

}  // namespace hublet
