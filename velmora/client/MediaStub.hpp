#pragma once

#include <string>

namespace velmora::appstate {
using WAPatchName = std::string;
}  // namespace velmora::appstate
