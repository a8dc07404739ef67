#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t TokenBucketSeconds = 604'800;
constexpr std::int64_t TokenBuckets = 3;

}  // namespace

Time Client::currentTCTokenCutoffTimestamp() const {
  const std::int64_t bucket = Unix(timing_->wallNow()) / TokenBucketSeconds;
  return UnixTime((bucket - TokenBuckets) * TokenBucketSeconds);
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

Time Client::getTCTokenSenderTS(const JID& jid) const {
  auto it = tcTokenSenderTS_.find(jid.ToNonAD());
  return it == tcTokenSenderTS_.end() ? Time{} : it->second;
}

bool Client::validateAndSetTCTokenSenderTS(const JID& jid, Time t) {
  const JID key = jid.ToNonAD();
  if (tcTokenSenderTS_.count(key)) return true;
  if (IsZero(t) || t < currentTCTokenCutoffTimestamp()) return false;
  tcTokenSenderTS_[key] = t;
  unlockedCleanupTCTokenSenderTSMap();
  return true;
}

void Client::setTCTokenSenderTS(const JID& jid, Time t) {
  tcTokenSenderTS_[jid.ToNonAD()] = t;
  unlockedCleanupTCTokenSenderTSMap();
}

void Client::unlockedCleanupTCTokenSenderTSMap() {
  const Time now = timing_->wallNow();
  if (!IsZero(lastTCTokenSenderTSCleanup_) &&
      now - lastTCTokenSenderTSCleanup_ < std::chrono::seconds(TokenBucketSeconds))
    return;
  lastTCTokenSenderTSCleanup_ = now;
  const Time cutoff = currentTCTokenCutoffTimestamp();
  std::erase_if(tcTokenSenderTS_, [&](const auto& entry) { return entry.second < cutoff; });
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
  validateAndSetTCTokenSenderTS(storage, stored->SenderTimestamp);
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
  setTCTokenSenderTS(jid, t);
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
