#include "velmora/client/PrivacyTokens.hpp"

#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;

PrivacyTokens::PrivacyTokens(Client& client) : client_(client), senderTimes_(client.timing()) {}

Time PrivacyTokens::currentTCTokenCutoffTimestamp() const {
  return privacyTokenCutoff(client_.timing_->wallNow());
}

void PrivacyTokens::deleteExpiredPrivacyTokens() {
  if (dbPruning_) return;
  const Time now = client_.timing_->wallNow();
  if (!IsZero(lastDBPrune_) && now - lastDBPrune_ < std::chrono::hours(24)) return;
  lastDBPrune_ = now;
  dbPruning_ = true;
  auto self = client_.shared_from_this();
  client_.spawn(
      [self]() -> asio::awaitable<void> {
        try {
          const auto removed = self->Store->PrivacyTokens->DeleteExpiredPrivacyTokens(
              self->BackgroundEventCtx, self->privacyTokens_->currentTCTokenCutoffTimestamp());
          if (removed > 0) self->Log->Debugf("Removed %d expired tctokens from DB", removed);
        } catch (...) {
          self->Log->Warnf("Failed to remove expired tctokens from DB: %v",
                           std::current_exception());
        }
        self->privacyTokens_->dbPruning_ = false;
        co_return;
      },
      "privacy token prune");
}

}  // namespace velmora

namespace velmora {

namespace {

std::int64_t tokenBucket(Time t) {
  const std::int64_t s = Unix(t);
  // Floor, so that times before the epoch fall in earlier buckets.
  return s >= 0 ? s / TokenBucketSeconds : -((-s + TokenBucketSeconds - 1) / TokenBucketSeconds);
}

}  // namespace

bool PrivacyTokens::isTCTokenExpired(Time t) const {
  return IsZero(t) || t < currentTCTokenCutoffTimestamp();
}

bool PrivacyTokens::shouldSendNewTCToken(Time senderTime) const {
  return IsZero(senderTime) || tokenBucket(senderTime) < tokenBucket(client_.timing_->wallNow());
}

bool shouldSendTCTokenInChatAction(const JID& jid) {
  if (jid.Server != types::DefaultUserServer && jid.Server != types::LIDServer) return false;
  return jid.User != types::PSAJID.User && !jid.ToNonAD().IsBot();
}

JID PrivacyTokens::resolveTCTokenStorageLID(const Context& ctx, const JID& jid) {
  const JID plain = jid.ToNonAD();
  if (plain.Server != types::DefaultUserServer) return plain;
  try {
    const JID lid = client_.Store->LIDs->GetLIDForPN(ctx, plain);
    if (!lid.IsEmpty()) return lid.ToNonAD();
  } catch (...) {
    client_.Log->Debugf("Failed to resolve LID for tctoken JID %s: %v", plain,
                        std::current_exception());
  }
  return plain;
}

asio::awaitable<binary::Bytes> PrivacyTokens::ensureTCToken(Context ctx, JID jid) {
  if (client_.getOwnID().IsEmpty()) throw ErrNotLoggedIn;
  deleteExpiredPrivacyTokens();
  const JID storage = resolveTCTokenStorageLID(ctx, jid);
  std::optional<store::PrivacyToken> stored;
  try {
    stored = client_.Store->PrivacyTokens->GetPrivacyToken(ctx, storage);
  } catch (...) {
    throw Error::wrap("failed to get privacy token");
  }
  if (!stored) co_return binary::Bytes{};
  senderTimes_.validateAndSet(storage, stored->SenderTimestamp);
  if (stored->Token.empty() || isTCTokenExpired(stored->Timestamp)) co_return binary::Bytes{};
  co_return binary::Bytes(stored->Token.begin(), stored->Token.end());
}

asio::awaitable<Node> PrivacyTokens::issuePrivacyToken(Context ctx, JID jid, Time t) {
  Node token("token",
             {{"jid", jid.ToNonAD()}, {"t", std::to_string(Unix(t))}, {"type", "trusted_contact"}});
  InfoQuery iq =
      serverIQ("privacy", "set", binary::NodeList{Node("tokens", {}, binary::NodeList{token})});
  co_return co_await client_.infoQueries().sendIQ(ctx, std::move(iq));
}

asio::awaitable<void> PrivacyTokens::issuePrivacyTokenAndSave(JID jid, Time t) {
  const Context ctx = client_.BackgroundEventCtx;
  jid = jid.ToNonAD();
  try {
    co_await issuePrivacyToken(ctx, jid, t);
  } catch (...) {
    client_.Log->Errorf("Failed to issue privacy token for %s: %v", jid, std::current_exception());
    co_return;
  }
  senderTimes_.set(jid, t);
  std::optional<store::PrivacyToken> stored;
  try {
    stored = client_.Store->PrivacyTokens->GetPrivacyToken(ctx, jid);
  } catch (...) {
    client_.Log->Errorf("Failed to load tctoken while persisting sender timestamp for %s: %v", jid,
                        std::current_exception());
    co_return;
  }
  if (!stored || stored->Token.empty()) co_return;
  stored->SenderTimestamp = t;
  try {
    client_.Store->PrivacyTokens->PutPrivacyTokens(ctx, {*stored});
  } catch (...) {
    client_.Log->Errorf("Failed to persist privacy token sender timestamp for %s: %v", jid,
                        std::current_exception());
  }
}

}  // namespace velmora
