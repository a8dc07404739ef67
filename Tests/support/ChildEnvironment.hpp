// The environment a test gives a program it starts: its own, with the named
// variables replaced rather than added beside the ones it already has (a
// second HOME or XDG_CONFIG_HOME is ignored by getenv, which finds the
// first), and without the variables of the given prefixes. Runs on the
// calling thread; reads the process environment, so call it while no other
// thread changes that.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlorix::testing {

// `set`: entries "NAME=value" to have, each in place of any NAME already
// there; an entry "NAME" without '=' removes NAME. `dropped`: prefixes of
// names left out (the application's "PARLORIX_", say), applied before `set`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& set,
                                          const std::vector<std::string_view>& dropped = {});

// Pointers to the entries, ending in a null one, for posix_spawn's envp
// (or its argv).
std::vector<char*> environmentPointers(std::vector<std::string>& entries);

}  // namespace parlorix::testing
