// The chat list, message and push-name statements as the store first ran
// them, before its read paths were tuned: the reference that the tuned
// queries must agree with row for row, and the bare floors of the
// benchmarks. A message's own text is matched folded as read
// (`parlorix_fold(text)`), which is what its stored fold held when the store
// kept one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix::corpus::reference {

// Binds the account, then the JID twice (NULL twice for every chat).
extern const char* const chatListSQL;

std::vector<Store::ChatRow> chats(Connection& db, const Account& account,
                                  const std::optional<std::string>& jid = std::nullopt);
std::vector<Store::MessageRow> messages(Connection& db, const Account& account,
                                        const Store::MessageQuery& query);
// Every push name on the sender's newest messages that carry one: between
// messages of the same second the store may give any of them.
std::vector<std::string> lastPushNames(Connection& db, const Account& account,
                                       const std::string& sender);

}  // namespace parlorix::corpus::reference
