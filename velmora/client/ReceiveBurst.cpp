// Message nodes that were already waiting together in the handler queue,
// decrypted and handed over in one unit of work so that they share its
// commit, and receipted once a sync of the log begun after that commit has
// returned; the strand goes on with the next nodes meanwhile.
#include <algorithm>

#include "velmora/client/Client.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/store/SessionCache.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {

// The one encrypted child a burst takes: a one-to-one or group message of
// the protobuf version. Anything else (several children, bots, an
// unavailable message, newsletters) is handled alone.
const Node* burstChild(const Node& node, const types::MessageInfo& info) {
  if (info.Sender.Server == types::NewsletterServer || info.Sender.IsBot()) return nullptr;
  const binary::NodeList* children = node.contentNodes();
  if (!children) return nullptr;
  const Node* found = nullptr;
  for (const Node& child : *children) {
    if (child.Tag == "unavailable") return nullptr;
    if (child.Tag != "enc") continue;
    if (found) return nullptr;
    found = &child;
  }
  if (!found) return nullptr;
  auto attrs = found->AttrGetter();
  const std::string type = attrs.OptionalString("type");
  if (attrs.OptionalInt("v") != 2) return nullptr;
  if (type == "msg" || type == "pkmsg" || (type == "skmsg" && info.IsGroup)) return found;
  return nullptr;
}

// Nodes of one source note the same sender and decrypt under the same
// address, so noting them all before the first is decrypted changes
// nothing: a later node could otherwise move sessions an earlier one is
// decrypted with.
bool sameSource(const types::MessageSource& a, const types::MessageSource& b) {
  return a.Chat == b.Chat && a.Sender == b.Sender && a.SenderAlt == b.SenderAlt &&
         a.RecipientAlt == b.RecipientAlt && a.IsFromMe == b.IsFromMe && a.IsGroup == b.IsGroup;
}

// Thrown inside a node's step to undo it: the node is handled alone.
struct HandledAlone {};

}  // namespace

bool MessageReceiver::handlesBursts() const {
  return client_.SynchronousAck && client_.EnableDecryptedEventBuffer && client_.Store &&
         client_.Store->EventBuffer;
}

// The usual handling of one node of a burst (from its decryption on when
// its info was already read and its sender noted). A failure that escapes
// is logged as the loop logs a failed handler, and the burst goes on.
asio::awaitable<void> MessageReceiver::handleAlone(Context ctx, Node node,
                                                   std::optional<types::MessageInfo> info) {
  std::exception_ptr failure;
  try {
    if (info)
      co_await decryptMessages(std::move(ctx), std::move(*info), std::move(node));
    else
      co_await handleEncryptedMessage(std::move(ctx), std::move(node));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) client_.Log->Errorf("Node handler for %s failed: %v", "message", failure);
}

asio::awaitable<void> MessageReceiver::finishBurst(Context ctx,
                                                   std::shared_ptr<std::vector<BurstEntry>> run,
                                                   bool synced) {
  if (!synced) {
    // Committed but perhaps not on the disk: nothing of it was told. Its
    // rows say its messages were handled, which a repeat would be receipted
    // on; with their plaintexts written back, each node is handled again
    // alone from the buffer and its event kept anew, durable before its
    // receipt. When even that write fails, they stay unanswered: a resend
    // is receipted once the log is synced, and the events the unit kept
    // are handed over at the next start.
    if (!restorePlaintexts(ctx, *run)) co_return;
    for (BurstEntry& entry : *run)
      co_await handleAlone(ctx, std::move(entry.node), std::move(entry.info));
    co_return;
  }
  for (BurstEntry& entry : *run) {
    cancelDelayedRequestFromPhone(entry.info.ID);
    if (entry.result.handlerFailed) {
      // Left unanswered, the server delivers it again; the buffer still
      // holds its plaintext for then.
      client_.Log->Warnf("Handler for %s failed", entry.info.ID);
      continue;
    }
    noteHandled(ctx, entry.result, false);
    co_await client_.sendMessageReceipt(ctx, std::move(entry.info), std::move(entry.node));
  }
}

bool MessageReceiver::restorePlaintexts(const Context& ctx, const std::vector<BurstEntry>& run) {
  try {
    client_.Store->EventBuffer->DoDecryptionTxn(ctx, [&](const Context& txCtx) {
      for (const BurstEntry& entry : run) {
        if (entry.result.plaintextBuffered || !entry.result.hash) continue;
        binary::Bytes padded = entry.result.plaintext;
        padded.insert(padded.end(), entry.result.padding, entry.result.padding);
        client_.Store->EventBuffer->SetBufferedEventPlaintext(txCtx, *entry.result.hash, padded);
      }
    });
    return true;
  } catch (...) {
    client_.Log->Errorf(
        "Failed to buffer the plaintexts of %d messages decrypted together again, leaving them "
        "unanswered: %v",
        run.size(), std::current_exception());
    return false;
  }
}

asio::awaitable<void> MessageReceiver::handleMessageBurst(Context ctx, std::vector<Node> nodes) {
  std::size_t next = 0;
  while (next < nodes.size()) {
    auto run = std::make_shared<std::vector<BurstEntry>>();
    // Made room for at once: an entry (its node and info) moved at each
    // growth was a share of a burst's own work.
    run->reserve(std::min(nodes.size() - next, MaxBurst));
    while (next < nodes.size() && run->size() < MaxBurst) {
      std::optional<types::MessageInfo> info;
      try {
        info = parseMessageInfo(nodes[next]);
      } catch (...) {
      }
      if (!info || !burstChild(nodes[next], *info) ||
          (!run->empty() && !sameSource(run->front().info, *info)))
        break;
      BurstEntry entry;
      entry.node = std::move(nodes[next]);
      entry.info = std::move(*info);
      run->push_back(std::move(entry));
      ++next;
    }
    if (run->size() < 2) {
      // Nothing to share a commit with: the usual handling, which also
      // reports a node that does not parse, after the bursts before it.
      Node alone = run->empty() ? std::move(nodes[next++]) : std::move(run->front().node);
      co_await unsyncedBursts_.drained();
      co_await handleAlone(ctx, std::move(alone), std::nullopt);
      continue;
    }
    for (BurstEntry& entry : *run) {
      entry.child = burstChild(entry.node, entry.info);
      noteSender(ctx, entry.info);
      entry.decryptAs = decryptionAddress(ctx, entry.info);
    }

    // Each node is a step of the unit: one that fails, is a repeat, or has
    // a protocol part that must wait is undone before its handlers saw
    // anything, and it and the nodes after it are handled alone once the
    // unit's own nodes are receipted.
    std::size_t handedOver = 0;
    store::UnsyncedCommit unsynced;
    try {
      unsynced =
          client_.Store->EventBuffer->DoDecryptionTxnSyncingLater(ctx, [&](const Context& txCtx) {
            handedOver = 0;
            const std::vector<store::Hash32> clears = plaintextClears_.take();
            clearPlaintexts(txCtx, clears);
            plaintextClears_.done(clears);
            // The run's one sender's session is read from the store once and
            // written back once, below, instead of at every message.
            auto signalState = std::make_shared<store::SessionCache>();
            signalState->KeepLoaded = true;
            const Context unitCtx = txCtx.withValue(signalState);
            for (BurstEntry& entry : *run) {
              store::SessionCache::State before = signalState->snapshot();
              try {
                client_.Store->EventBuffer->DoDecryptionStep(unitCtx, [&](const Context& stepCtx) {
                  auto attrs = entry.child->AttrGetter();
                  const std::string type = attrs.OptionalString("type");
                  const HandOver handOver = messageHandOver(entry.info, attrs.OptionalInt("count"));
                  // A changed identity is accepted by the handling alone,
                  // which reports it once.
                  entry.result =
                      type == "skmsg"
                          ? decryptGroupMsg(stepCtx, *entry.child, entry.decryptAs, entry.info.Chat,
                                            entry.info.Timestamp, handOver)
                          : decryptDM(stepCtx, *entry.child, entry.decryptAs, type == "pkmsg",
                                      entry.info.Timestamp, handOver, false);
                  if (!entry.result.handedOver) throw HandledAlone{};
                });
              } catch (...) {
                // Its store writes were undone; so are its cached ones.
                signalState->restore(std::move(before));
                break;
              }
              ++handedOver;
            }
            client_.Store->PutCachedSessions(unitCtx);
          });
    } catch (...) {
      // Nothing of the unit was kept and no handler's keeping became
      // durable: every node is handled again, alone.
      client_.Log->Warnf(
          "Failed to commit %d messages decrypted together, handling them one by one: %v",
          run->size(), std::current_exception());
      handedOver = 0;
    }
    std::vector<BurstEntry> rest(std::make_move_iterator(run->begin() + handedOver),
                                 std::make_move_iterator(run->end()));
    run->resize(handedOver);
    if (!run->empty()) {
      UnsyncedBursts::Finish finish = [this, ctx, run](bool synced) {
        return finishBurst(ctx, run, synced);
      };
      if (!unsynced.sync && unsyncedBursts_.idle()) {
        if (unsynced.durable) unsynced.durable();
        co_await finish(true);
      } else {
        // The receipts wait for the sync on the store's thread while the
        // strand goes on with the next nodes.
        unsyncedBursts_.add(std::move(unsynced), std::move(finish), client_.shared_from_this());
      }
    }
    if (rest.empty()) continue;
    co_await unsyncedBursts_.drained();
    for (BurstEntry& entry : rest)
      co_await handleAlone(ctx, std::move(entry.node), std::move(entry.info));
  }
}

}  // namespace velmora
