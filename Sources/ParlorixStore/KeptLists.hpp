// Lists the store keeps between reads while their rows are unchanged: a
// count per account and table that triggers move in the same transaction as
// the rows, so a read sees the count of its own snapshot and a kept list is
// used only for exactly the rows it was read from. Private to the store's
// sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ParlorixStore/SQLite.hpp"

namespace parlorix::keptlists {

// The counts and their triggers, for the opening of a file.
void addVersions(Connection& connection);

// The account's count for the table ("rx_contact"), in the read's snapshot;
// 0 before its rows first changed.
std::int64_t version(Connection& connection, std::string_view table, const std::string& account);

}  // namespace parlorix::keptlists
