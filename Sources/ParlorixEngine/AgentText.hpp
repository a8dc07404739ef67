// What agents write is measured the way people see it: in user-perceived
// characters (grapheme clusters), with white space and line breaks trimmed
// from both ends. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlorix::AgentText {

// Without the Unicode white space (line breaks included) at either end.
std::string trimmed(std::string_view text);
// How many user-perceived characters the text holds.
std::size_t length(std::string_view text);
// The first `count` user-perceived characters; the whole text when it is
// not longer.
std::string prefix(std::string_view text, std::size_t count);

}  // namespace parlorix::AgentText
