// The search fold's full form, for the store and for the tests that hold its
// piecewise form to it.
#pragma once

#include <string>
#include <string_view>

namespace parlorix::fold {

// Folds the whole text at once through ICU: widths, decomposition, case,
// marks, composition.
std::string whole(std::string_view text);

}  // namespace parlorix::fold
