// Moved to the module of how work runs; kept so that includes of the old
// place still build.
#pragma once

#include "ParlorixPlatform/async/StrandHop.hpp"
