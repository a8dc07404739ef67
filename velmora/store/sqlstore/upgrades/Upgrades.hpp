// The schema of the session database and the chain of steps that brings an
// empty or older file to the latest version.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velmora/util/Context.hpp"

namespace velmora::store::sqlstore {
class Database;
}

namespace velmora::store::sqlstore::upgrades {

inline constexpr int LatestVersion = 16;
inline constexpr std::string_view VersionTable = "velmora_version";

// An upgrade script: its first line is a comment naming it; the rest runs as
// one batch.
struct Step {
  int to = 0;
  int compat = 0;
  std::string_view script;
};

// Slot i starts from version i; a slot without a step is skipped without a
// write.
const std::vector<std::optional<Step>>& Steps();

inline const Error ErrUnsupportedVersion{"unsupported database schema version"};

// Reads the version row (making sure the table has its compat column) and
// runs every step the file still needs, one transaction each.
void Upgrade(const Context& ctx, Database& db);

// The version and compatibility version the file is at (0, 0 when empty).
std::pair<int, int> GetVersion(const Context& ctx, Database& db);

}  // namespace velmora::store::sqlstore::upgrades
