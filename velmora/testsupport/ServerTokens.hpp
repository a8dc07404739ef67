// The chat server's own copy of the protocol's token dictionaries, typed in
// from the protocol's published lists and kept apart from the client's, so
// that a slip in one table shows up as a failed exchange instead of being
// mirrored on both sides.
//
// Entries that stand for a host name, a link or a key the service fixes are
// unknown to this server (empty here): it never sends them, and a client
// that sends one is reported.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace velmora::testsupport::wire {

// Index 0 is the empty entry the encoding never refers to.
extern const std::array<std::string_view, 236> SingleTokens;
extern const std::array<std::array<std::string_view, 256>, 4> DoubleTokens;

std::optional<int> singleIndex(std::string_view text);
// (dictionary, index)
std::optional<std::pair<int, int>> doubleIndex(std::string_view text);

}  // namespace velmora::testsupport::wire
