#pragma once

#include <ostream>

#include "HubletJSON/JSON.hpp"

namespace hublet {

// Failure messages show values as their text rather than their bytes.
inline void PrintTo(const JSON& value, std::ostream* out) {
  *out << value.stringified();
}

}  // namespace hublet
