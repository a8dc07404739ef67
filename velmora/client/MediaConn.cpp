// The media connection (hosts and upload token) and the answers to media
// retry requests.
#include "velmora/client/Client.hpp"
#include "velmora/client/MediaTransfers.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;

MediaTransfers::MediaTransfers(Client& client)
    : client_(client), connCache_(client.executor(), client.timing()) {}

// The cache runs the query only when it has no usable connection or force is set. If a query
// throws, the next caller waiting on the cache's lock runs its own, with its own context.
asio::awaitable<std::shared_ptr<const MediaConn>> MediaTransfers::refreshConn(Context ctx,
                                                                              bool force) {
  // Named first and moved in: GCC 12 destroys a lambda temporary made in a
  // full-expression that holds co_await twice, and this one holds the
  // caller's context, whose frame then lost a reference it still had.
  MediaConnCache::Query query = [this, ctx]() -> asio::awaitable<std::shared_ptr<const MediaConn>> {
    co_return co_await queryConn(ctx);
  };
  co_return co_await connCache_.refresh(force, std::move(query));
}

asio::awaitable<std::shared_ptr<const MediaConn>> MediaTransfers::currentConn(Context ctx) {
  try {
    co_return co_await refreshConn(ctx, false);
  } catch (...) {
    throw util::errorf("failed to refresh media connections: %w", std::current_exception());
  }
}

// Throws unless the answer's first child is "media_conn" with all four attributes readable. An
// answer without hosts is accepted and gives an empty list.
asio::awaitable<std::shared_ptr<const MediaConn>> MediaTransfers::queryConn(Context ctx) {
  auto query = serverIQ("w:m", "set", binary::NodeList{Node("media_conn")});
  Node answer;
  try {
    answer = co_await client_.infoQueries().sendIQ(ctx, std::move(query));
  } catch (...) {
    throw util::errorf("failed to query media connections: %w", std::current_exception());
  }
  const auto children = answer.GetChildren();
  if (children.empty() || children[0].Tag != "media_conn")
    throw Error("failed to query media connections: unexpected child tag");
  const Node& element = children[0];
  auto conn = std::make_shared<MediaConn>();
  // Wall time, because the cache compares it with the wall clock: with a ttl of 300, a connection
  // fetched at 12:00:00 is replaced by the first request after 12:05:00.
  conn->FetchedAt = client_.timing_->wallNow();
  auto ag = element.AttrGetter();
  conn->Auth = ag.String("auth");
  conn->TTL = ag.Int("ttl");
  conn->AuthTTL = ag.Int("auth_ttl");
  conn->MaxBuckets = ag.Int("max_buckets");
  // The getter gathers errors across the reads above, so one check covers them all.
  if (!ag.OK()) throw util::errorf("failed to parse media connections: %+v", ag.Error());
  for (const Node& child : element.GetChildren()) {
    // Unknown children are skipped, but a host without a readable hostname fails the whole answer.
    if (child.Tag != "host") {
      client_.Log->Warnf("Unexpected child in media_conn element: %s", child);
      continue;
    }
    auto hostAttrs = child.AttrGetter();
    MediaConnHost host{hostAttrs.String("hostname")};
    if (!hostAttrs.OK())
      throw util::errorf("failed to parse media connection host: %+v", hostAttrs.Error());
    conn->Hosts.push_back(std::move(host));
  }
  co_return conn;
}

// The result holds either an error or the encrypted answer with its IV, never both. The "rmr"
// child is required in both cases.
types::events::MediaRetry parseMediaRetryNotification(const Node& node) {
  types::events::MediaRetry event;
  auto ag = node.AttrGetter();
  event.Timestamp = ag.UnixTime("t");
  event.MessageID = ag.String("id");
  if (!ag.OK()) std::rethrow_exception(ag.Error());
  auto [rmr, found] = node.GetOptionalChildByTag("rmr");
  if (!found) throw ElementMissingError("rmr", "retry notification");
  auto rmrAttrs = rmr.AttrGetter();
  event.ChatID = rmrAttrs.JID("jid");
  event.FromMe = rmrAttrs.Bool("from_me");
  // A missing participant leaves the sender empty and is no error.
  event.SenderID = rmrAttrs.OptionalJIDOrEmpty("participant");
  if (!rmrAttrs.OK()) throw util::errorf("missing attributes in <rmr> tag: %w", rmrAttrs.Error());

  // Tested before the encrypted parts, which are then not required.
  if (auto [error, hasError] = node.GetOptionalChildByTag("error"); hasError) {
    // An unreadable code counts as 0: the answer is an error all the same.
    auto errorAttrs = error.AttrGetter();
    event.Error = types::events::MediaRetryError{errorAttrs.OptionalInt("code")};
    return event;
  }
  // The two tags are a path: "enc_p" is looked up inside "encrypt". A child without byte content
  // is treated like a missing one.
  auto [encP, hasP] = node.GetOptionalChildByTag("encrypt", "enc_p");
  if (!hasP || !encP.contentBytes())
    throw ElementMissingError("enc_p", util::format("retry notification %s", event.MessageID));
  event.Ciphertext = *encP.contentBytes();
  auto [encIV, hasIV] = node.GetOptionalChildByTag("encrypt", "enc_iv");
  if (!hasIV || !encIV.contentBytes())
    throw ElementMissingError("enc_iv", util::format("retry notification %s", event.MessageID));
  event.IV = *encIV.contentBytes();
  return event;
}

// A notification that doesn't parse is logged and dropped, so the exception stays in this handler.
// The dispatch is outside the try block, so a failure there is not reported as a parse error.
asio::awaitable<void> MediaTransfers::handleRetryNotification(Context, Node node) {
  types::events::MediaRetry event;
  try {
    event = parseMediaRetryNotification(node);
  } catch (...) {
    client_.Log->Warnf("Failed to parse media retry notification: %v", std::current_exception());
    co_return;
  }
  client_.dispatchEvent(event);
}

}  // namespace velmora
