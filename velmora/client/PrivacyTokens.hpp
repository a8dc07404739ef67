// The client's privacy tokens: the contacts' tokens it holds and sends with
// messages and chat actions, the own token it issues to each contact once a
// seven-day bucket, and the daily pruning of expired ones from the store.
//
// Threading: the client's strand, like the Client that owns it; an issue
// and the pruning run as tasks of their own there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "velmora/binary/Node.hpp"
#include "velmora/client/PrivacyTokenTimes.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;

class PrivacyTokens {
 public:
  // Made once the client's timing is set.
  explicit PrivacyTokens(Client& client);

  // The start of the seven-day bucket three buckets back: privacy tokens
  // received before it have expired.
  Time currentTCTokenCutoffTimestamp() const;
  bool isTCTokenExpired(Time t) const;
  bool shouldSendNewTCToken(Time senderTime) const;
  // When the own token was last issued to each contact.
  PrivacyTokenTimes& senderTimes() { return senderTimes_; }
  // The JID a contact's token is stored under: its LID where known.
  types::JID resolveTCTokenStorageLID(const Context& ctx, const types::JID& jid);
  // The token to send to the contact; empty when none is stored or it
  // expired. Throws ErrNotLoggedIn and store read failures.
  boost::asio::awaitable<binary::Bytes> ensureTCToken(Context ctx, types::JID jid);
  // Meant for a task of its own; only logs its failures.
  boost::asio::awaitable<void> issuePrivacyTokenAndSave(types::JID jid, Time t);
  // Prunes expired privacy tokens from the store, at most once a day, in a
  // task of its own.
  void deleteExpiredPrivacyTokens();

 private:
  boost::asio::awaitable<binary::Node> issuePrivacyToken(Context ctx, types::JID jid, Time t);

  Client& client_;
  PrivacyTokenTimes senderTimes_;
  Time lastDBPrune_;
  bool dbPruning_ = false;
};

}  // namespace velmora
