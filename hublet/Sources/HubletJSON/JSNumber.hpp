// Number text shared by the writer and JS::string (not installed for other
// modules).
#pragma once

#include <string>

namespace hublet::detail {

// Appends JavaScript's text of a finite or non-finite double ("NaN",
// "Infinity" and "-Infinity" included).
void appendJSNumber(std::string& out, double value);

}  // namespace hublet::detail
