/*
 * Turns the process environment into a map and, depending on a flag fixed at compile time, passes
 * on its prefixed entries or nothing.
 */
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"

#include <unistd.h>

#include <cstring>

namespace parlorix::DevelopmentEnvironment {

#if defined(PARLORIX_DEVELOPMENT) && PARLORIX_DEVELOPMENT
const bool honoured = true;
#else
const bool honoured = false;
#endif

Environment filter(const Environment& environment, bool honoured) {
  Environment out;
  if (!honoured) return out;
  for (const auto& [name, value] : environment)
    if (name.starts_with("PARLORIX_")) out.emplace(name, value);
  return out;
}

Environment current() {
  return filter(process(), honoured);
}

Environment process() {
  Environment out;
  // environ can be null, for example after clearenv(); the map is then empty.
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // The split is at the first equals sign, so "A=b=c" gives "A" and "b=c".
    if (!equals) continue;
    // The first definition wins, as getenv finds it.
    out.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)),
                std::string(equals + 1));
  }
  return out;
}

}  // namespace parlorix::DevelopmentEnvironment
