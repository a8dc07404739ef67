// Which environment variables the application honours at all: in a release
// build none, in a development build those whose names begin with
// "PARLORIX_".
#pragma once

#include <map>
#include <string>

namespace parlorix {

using Environment = std::map<std::string, std::string>;

namespace DevelopmentEnvironment {

// The build setting: true in development builds (PARLORIX_DEVELOPMENT).
extern const bool honoured;

// The empty dictionary unless honoured; otherwise exactly the entries whose
// name begins with "PARLORIX_" (case-sensitive). An empty value is kept: a
// variable that is present counts.
Environment filter(const Environment& environment, bool honoured);

// filter() of the process environment with the build's setting.
Environment current();

// Every variable of the process environment.
Environment process();

}  // namespace DevelopmentEnvironment
}  // namespace parlorix
