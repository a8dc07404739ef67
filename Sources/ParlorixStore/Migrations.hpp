// The database's schema as an ordered list of migrations. The identifiers and
// the `migrations` table that records them are part of the file format: a
// file that already lists a migration never runs it again.
#pragma once

#include <string>
#include <vector>

namespace parlorix {

class Connection;

struct Migration {
  std::string identifier;
  std::string script;
};

// The migrations in the order they must run.
const std::vector<Migration>& migrations();

// Runs every migration the database does not list yet, in order, each in its
// own transaction together with the row that records it, then makes sure of
// the read paths' indexes (unrecorded, idempotent). Throws the failing
// statement's error; the failing step leaves nothing behind.
void migrate(Connection& connection);

}  // namespace parlorix
