// Opt-in diagnostic lines on standard error. The message is a producer so
// that callers may format freely: it is only called when diagnostics are on.
#pragma once

#include "HubletTransport/Product.hpp"

#include <functional>
#include <map>
#include <string>

namespace hublet {

using Environment = std::map<std::string, std::string>;

// The process environment as a map.
Environment processEnvironment();

class Diagnostics {
 public:
  Diagnostics() = delete;

  // Enabled when the product's "DEBUG" variable or "HUBLET_DEBUG" is present,
  // whatever its value; the last call wins.
  static void configure(const Product& product, const Environment& environment);
  static bool isEnabled();
  // Writes "[label] message\n" in one write when enabled.
  static void say(const std::function<std::string()>& message);
};

}  // namespace hublet
