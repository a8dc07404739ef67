// The guidance agents get: the MCP instructions sent when a session starts
// and the longer guide of the guide tool and resource. Both are built on each
// read from fixed lines and the application's version.
#pragma once

#include <string>

namespace parlorix::Guide {

// 23 lines joined by line feeds, without a final line feed.
std::string instructions();
// The instructions, an empty line, then the guide's own 11 lines.
std::string text();

}  // namespace parlorix::Guide
