// Code-directory hashes of released bridge helper builds whose running code
// is admitted after their file on disk was replaced (by an update, say).
#pragma once

#include <set>
#include <string>

namespace parlorix::ReleasedHelpers {

// Empty in this build.
inline const std::set<std::string> cdhashes{};

}  // namespace parlorix::ReleasedHelpers
