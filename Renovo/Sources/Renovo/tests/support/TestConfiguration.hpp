// The updater settings the tests start from: the product's own, with the
// feed and the defaults of the test.
#pragma once

#include <memory>
#include <string>

#include "Renovo/UpdaterConfiguration.hpp"

namespace renovo::testing {

inline UpdaterConfiguration testConfiguration(std::shared_ptr<UserDefaults> defaults,
                                              std::string manifestURL = "https://p.test/",
                                              std::string team = "team") {
  return {"Parlorix",
          "com.parlorix.app",
          std::move(team),
          std::move(manifestURL),
          86400,
          SwapStrategy::builtIn(),
          {},
          std::move(defaults),
          "Renovo.automaticChecks",
          "Renovo.lastCheck",
          UpdateUserAgent::system()};
}

}  // namespace renovo::testing
