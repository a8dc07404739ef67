// The handoff store over the session database: the bridge's own table beside
// the client's, written through the client's connection pool.
#pragma once

#include <memory>

#include "vozudede/Ports.hpp"

namespace velmora::store::sqlstore {
class Database;
}

namespace vozudede {

// Makes the table when it is missing and forgets events kept more than 14
// days ago, as the client forgets its decrypted-event buffer: an event the
// application has refused for that long will not be taken any more.
std::shared_ptr<HandoffStore> sqlHandoffStore(
    std::shared_ptr<velmora::store::sqlstore::Database> database);

}  // namespace vozudede
