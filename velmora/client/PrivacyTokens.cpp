#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;

Time Client::currentTCTokenCutoffTimestamp() const {
  return privacyTokenCutoff(timing_->wallNow());
}

void Client::deleteExpiredPrivacyTokens() {
  if (tcTokenDBPruning_) return;
  const Time now = timing_->wallNow();
  if (!IsZero(lastTCTokenDBPrune_) && now - lastTCTokenDBPrune_ < std::chrono::hours(24)) return;
  lastTCTokenDBPrune_ = now;
  tcTokenDBPruning_ = true;
  auto self = shared_from_this();
  spawn(
      [self]() -> asio::awaitable<void> {
        try {
          const auto removed = self->Store->PrivacyTokens->DeleteExpiredPrivacyTokens(
              self->BackgroundEventCtx, self->currentTCTokenCutoffTimestamp());
          if (removed > 0) self->Log->Debugf("Removed %d expired tctokens from DB", removed);
        } catch (...) {
          self->Log->Warnf("Failed to remove expired tctokens from DB: %v",
                           std::current_exception());
        }
        self->tcTokenDBPruning_ = false;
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

bool Client::isTCTokenExpired(Time t) const {
  return IsZero(t) || t < currentTCTokenCutoffTimestamp();
}

bool Client::shouldSendNewTCToken(Time senderTime) const {
  return IsZero(senderTime) || tokenBucket(senderTime) < tokenBucket(timing_->wallNow());
}

bool shouldSendTCTokenInChatAction(const JID& jid) {
  if (jid.Server != types::DefaultUserServer && jid.Server != types::LIDServer) return false;
  return jid.User != types::PSAJID.User && !jid.ToNonAD().IsBot();
}

JID Client::resolveTCTokenStorageLID(const Context& ctx, const JID& jid) {
  const JID plain = jid.ToNonAD();
  if (plain.Server != types::DefaultUserServer) return plain;
  try {
    const JID lid = Store->LIDs->GetLIDForPN(ctx, plain);
    if (!lid.IsEmpty()) return lid.ToNonAD();
  } catch (...) {
    Log->Debugf("Failed to resolve LID for tctoken JID %s: %v", plain, std::current_exception());
  }
  return plain;
}

asio::awaitable<binary::Bytes> Client::ensureTCToken(Context ctx, JID jid) {
  if (getOwnID().IsEmpty()) throw ErrNotLoggedIn;
  deleteExpiredPrivacyTokens();
  const JID storage = resolveTCTokenStorageLID(ctx, jid);
  std::optional<store::PrivacyToken> stored;
  try {
    stored = Store->PrivacyTokens->GetPrivacyToken(ctx, storage);
  } catch (...) {
    throw Error::wrap("failed to get privacy token");
  }
  if (!stored) co_return binary::Bytes{};
  tcTokenSenderTS_.validateAndSet(storage, stored->SenderTimestamp);
  if (stored->Token.empty() || isTCTokenExpired(stored->Timestamp)) co_return binary::Bytes{};
  co_return binary::Bytes(stored->Token.begin(), stored->Token.end());
}

asio::awaitable<Node> Client::issuePrivacyToken(Context ctx, JID jid, Time t) {
  Node token("token",
             {{"jid", jid.ToNonAD()}, {"t", std::to_string(Unix(t))}, {"type", "trusted_contact"}});
  InfoQuery iq =
      serverIQ("privacy", "set", binary::NodeList{Node("tokens", {}, binary::NodeList{token})});
  co_return co_await sendIQ(ctx, std::move(iq));
}

asio::awaitable<void> Client::issuePrivacyTokenAndSave(JID jid, Time t) {
  const Context ctx = BackgroundEventCtx;
  jid = jid.ToNonAD();
  try {
    co_await issuePrivacyToken(ctx, jid, t);
  } catch (...) {
    Log->Errorf("Failed to issue privacy token for %s: %v", jid, std::current_exception());
    co_return;
  }
  tcTokenSenderTS_.set(jid, t);
  std::optional<store::PrivacyToken> stored;
  try {
    stored = Store->PrivacyTokens->GetPrivacyToken(ctx, jid);
  } catch (...) {
    Log->Errorf("Failed to load tctoken while persisting sender timestamp for %s: %v", jid,
                std::current_exception());
    co_return;
  }
  if (!stored || stored->Token.empty()) co_return;
  stored->SenderTimestamp = t;
  try {
    Store->PrivacyTokens->PutPrivacyTokens(ctx, {*stored});
  } catch (...) {
    Log->Errorf("Failed to persist privacy token sender timestamp for %s: %v", jid,
                std::current_exception());
  }
}

}  // namespace velmora
