// Signal decryption of incoming message nodes, the decrypted-event buffer,
// and how each node is answered.
#include <group_cipher.h>
#include <group_session_builder.h>
#include <openssl/evp.h>
#include <protocol.h>
#include <session_cipher.h>
#include <signal_protocol.h>

#include <boost/asio/co_spawn.hpp>

#include <memory>

#include "velmora/client/Client.hpp"
#include "velmora/client/MessagePadding.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/ReceiveInternal.hpp"
#include "velmora/store/SignalStore.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/keys/SignalContext.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using binary::Bytes;
using util::errorf;

namespace {

// The returned struct borrows the name's characters instead of copying them, so the SignalAddress
// passed in must outlive every use of it. The callers keep theirs in a local of the enclosing
// method, which lives longer than the cipher or builder working with it.
signal_protocol_address addressFor(const types::SignalAddress& address) {
  return {address.Name.c_str(), address.Name.size(), static_cast<int32_t>(address.DeviceID)};
}

// The layer's failures that decide how a node is answered carry their
// sentinel; the rest are reported by the store adapter.
void checkLayer(store::SignalStore& store, int rc, std::string_view what, bool group = false) {
  if (rc >= 0) return;
  const Error* sentinel = nullptr;
  if (rc == SG_ERR_UNTRUSTED_IDENTITY) sentinel = &ErrUntrustedIdentity;
  if (rc == SG_ERR_DUPLICATE_MESSAGE) sentinel = &ErrOldCounter;
  // Only a group decryption turns a lacking session into ErrNoSenderKey; a one-to-one message with
  // the same code falls through to the store's own check. decryptMessages later looks for this
  // sentinel when it decides whether the retry receipt carries keys.
  if (rc == SG_ERR_NO_SESSION && group) sentinel = &ErrNoSenderKey;
  // The sentinel is nested as the cause, so callers can still match it after decryptDM or
  // decryptGroupMsg has wrapped the error in more text. The visible text is the step and the
  // sentinel's own text, as in "decrypt: " followed by that text.
  if (sentinel)
    throw Error(std::string(what) + ": " + sentinel->text(), std::make_exception_ptr(*sentinel));
  store.check(rc, what);
}

// Returns a reference into the node and no copy, so the node must stay alive and unchanged while
// the bytes are in use. An element without byte content is refused here, before any buffer row or
// session is touched.
const Bytes& contentBytes(const Node& child) {
  const Bytes* bytes = child.contentBytes();
  if (!bytes) throw Error("message content is not a byte slice");
  return *bytes;
}

// Copies the library's buffer and frees it, so the caller must not touch the pointer afterwards.
// It must not be null: both callers get here only once checkLayer has let the result code through.
Bytes take(signal_buffer* buffer) {
  Bytes out(signal_buffer_data(buffer), signal_buffer_data(buffer) + signal_buffer_len(buffer));
  signal_buffer_free(buffer);
  return out;
}

// Stateless prekey messages set up a session that must not be kept: every
// session write is dropped, everything else reaches the device.
struct Sessionless {
  // Follows the library's convention for this callback: 1 with a record filled in, 0 when there is
  // no session, negative on failure. The record becomes the library's to free. The stored session
  // is still read, so a message that continues an existing session can be decrypted; only what
  // would be written back is dropped.
  static int load(signal_buffer** record, signal_buffer** user, const signal_protocol_address* a,
                  void* data) {
    auto& s = *static_cast<store::SignalStore*>(data);
    try {
      *user = nullptr;
      const auto bytes = s.device().LoadSession(
          s.context(),
          {std::string(a->name, a->name_len), static_cast<std::uint32_t>(a->device_id)});
      if (bytes.empty()) return 0;
      *record = signal_buffer_create(bytes.data(), bytes.size());
      return 1;
    } catch (...) {
      // A C++ exception must not unwind through the C library's frames. It is left with the store
      // adapter and an error code goes back through the library in its place.
      s.fail(std::current_exception());
      return SG_ERR_UNKNOWN;
    }
  }
  static int subDevices(signal_int_list** sessions, const char*, std::size_t, void*) {
    *sessions = signal_int_list_alloc();
    return 0;
  }
  // Reports success without writing. The library saves the session as part of decrypting, so a
  // failure code here would fail the whole decryption, not just the save.
  static int store(const signal_protocol_address*, std::uint8_t*, std::size_t, std::uint8_t*,
                   std::size_t, void*) {
    return 0;
  }
  static int contains(const signal_protocol_address* a, void* data) {
    auto& s = *static_cast<store::SignalStore*>(data);
    try {
      return s.device().ContainsSession(s.context(), {std::string(a->name, a->name_len),
                                                      static_cast<std::uint32_t>(a->device_id)})
                 ? 1
                 : 0;
    } catch (...) {
      s.fail(std::current_exception());
      return SG_ERR_UNKNOWN;
    }
  }
  static int remove(const signal_protocol_address*, void*) { return 0; }
  static int removeAll(const char*, std::size_t, void*) { return 0; }

  // Replaces the session callbacks alone, so identities and prekeys still go through the adapter's
  // usual ones. The library copies the struct, which may therefore be a local, but it keeps the
  // raw pointer in user_data: the SignalStore must outlive the cipher that uses it.
  static void install(store::SignalStore& s) {
    signal_protocol_session_store sessions{};
    sessions.load_session_func = load;
    sessions.get_sub_device_sessions_func = subDevices;
    sessions.store_session_func = store;
    sessions.contains_session_func = contains;
    sessions.delete_session_func = remove;
    sessions.delete_all_sessions_func = removeAll;
    sessions.user_data = &s;
    signal_protocol_store_context_set_session_store(s.get(), &sessions);
  }
};

}  // namespace

namespace {

// Fetched once: the implicit fetch behind EVP_sha256() searches the
// providers under a global lock, and every message received is hashed.
const EVP_MD* sha256() {
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(
      EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
  return md.get();
}

}  // namespace

// Builds the key of a buffer row from the ciphertext, then a zero byte and the text for each extra
// input, then two zero bytes. With the inputs "normal" and a sender S the hashed bytes are:
// ciphertext, 00, "normal", 00, S, 00 00. The same ciphertext from another sender or of another
// kind therefore gets a row of its own. Changing this layout would make stored rows unfindable,
// and repeats would look new.
store::Hash32 ciphertextHash(const Bytes& ciphertext, const std::vector<std::string>& extra) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(md, sha256(), nullptr);
  EVP_DigestUpdate(md, ciphertext.data(), ciphertext.size());
  const std::uint8_t zero[2] = {0, 0};
  for (const auto& input : extra) {
    EVP_DigestUpdate(md, zero, 1);
    EVP_DigestUpdate(md, input.data(), input.size());
  }
  EVP_DigestUpdate(md, zero, 2);
  store::Hash32 hash{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, hash.data(), &length);
  EVP_MD_CTX_free(md);
  return hash;
}

// Each failure is logged and swallowed on its own, so one hash that cannot be cleared neither
// stops the others nor throws into the unit of work around it, which may hold the decryption of an
// unrelated message.
void MessageReceiver::clearPlaintexts(const Context& ctx,
                                      const std::vector<store::Hash32>& hashes) {
  for (const auto& hash : hashes) {
    try {
      client_.Store->EventBuffer->ClearBufferedEventPlaintext(ctx, hash);
      client_.Log->Debugf("Deleted event plaintext from buffer");
    } catch (...) {
      client_.Log->Errorf("Failed to clear buffered event plaintext: %v", std::current_exception());
    }
  }
}

// Writes the queued clears in a transaction of their own. noteHandled comes here when the queue is
// full; otherwise the clears ride along with the next new ciphertext in bufferedDecrypt or with
// the next burst.
void MessageReceiver::writePlaintextClears(const Context& ctx) {
  if (plaintextClears_.empty() || !client_.Store->EventBuffer) return;
  const std::vector<store::Hash32> clears = plaintextClears_.take();
  try {
    client_.Store->EventBuffer->DoDecryptionTxn(
        ctx, [&](const Context& txCtx) { clearPlaintexts(txCtx, clears); });
  } catch (...) {
    // clearPlaintexts already handles the failure of a single clear, so what arrives here is a
    // failure of the transaction itself, such as its commit.
    client_.Log->Errorf("Failed to clear buffered event plaintext: %v", std::current_exception());
  }
  // Written or not, they are not tried again, as a failed clear never was.
  plaintextClears_.done(clears);
}

// Decrypts a ciphertext at most once per kept buffer row. A new one is decrypted and offered to
// handOver; one whose row still holds plaintext gets that plaintext back without touching the
// session; one already handled throws ErrEventAlreadyProcessed. The plaintext returned is still
// padded, and the callers strip it. The decrypt function must do its store access through the
// context it is given, or its writes would not share the unit's fate.
MessageReceiver::Decrypted MessageReceiver::bufferedDecrypt(
    const Context& ctx, const Bytes& ciphertext, Time serverTS,
    const std::function<Bytes(const Context&)>& decrypt, const std::vector<std::string>& extra,
    std::int64_t version, const HandOver& handOver) {
  // Without a buffer the decryption runs directly on the caller's context and handOver is not
  // called, so the caller has to dispatch the message itself. noteHandled tests the same two
  // conditions, so the hash given here is not queued for a clear.
  if (!client_.EnableDecryptedEventBuffer || !client_.Store->EventBuffer)
    return {decrypt(ctx), store::Hash32{}};
  const store::Hash32 hash = ciphertextHash(ciphertext, extra);
  std::optional<store::BufferedEvent> buffered;
  Bytes plaintext;
  // Left is the starting value, so an empty handOver or a plaintext that does not unpad ends up
  // with the caller, and its plaintext is kept in the row.
  HandOverOutcome outcome = HandOverOutcome::Left;
  std::uint8_t padding = 0;
  const std::vector<store::Hash32> clears = plaintextClears_.take();
  // The buffer's row, the Signal state change and the event handlers'
  // writes are one unit of work: the decrypt function's store writes join
  // it, and so do the clears of the events handled before.
  client_.Store->EventBuffer->DoDecryptionTxn(ctx, [&](const Context& txCtx) {
    // Nearly every ciphertext is new: its row is put at once, in the place
    // of a lookup, and written again only when its plaintext stays.
    bool fresh = false;
    try {
      fresh = client_.Store->EventBuffer->PutNewBufferedEvent(txCtx, hash, serverTS);
    } catch (...) {
      throw errorf("failed to save decrypted event to buffer: %w", std::current_exception());
    }
    // The same ciphertext was seen before. Decrypting it again would fail, because the session has
    // already moved past its message key, so the row decides what happens. This path also leaves
    // the queued clears unwritten, which is why done is not called for them below.
    if (!fresh) {
      try {
        buffered = client_.Store->EventBuffer->GetBufferedEvent(txCtx, hash);
      } catch (...) {
        throw errorf("failed to get buffered event: %w", std::current_exception());
      }
      if (!buffered) throw Error("failed to get buffered event: its row is gone");
      // A row without its plaintext is an event already handed over, and
      // the repeat is receipted as one. The unit that handed it over may
      // not be on the disk (killed before its sync, or the sync failed),
      // so the log is synced before that receipt.
      if (!buffered->Plaintext) client_.Store->EventBuffer->MakeDurable(txCtx);
      return;
    }
    clearPlaintexts(txCtx, clears);
    // An exception from here leaves the unit of work, which undoes the row put above together with
    // any session change. A later delivery of the same ciphertext is then new again and is really
    // decrypted, not mistaken for a handled one.
    plaintext = decrypt(txCtx);
    // The event handlers' own writes (the bridge keeping the event) join
    // this unit, so a message costs one commit; a plaintext that does not
    // unpad is left to the usual handling, which reports it.
    if (handOver) {
      std::optional<Bytes> unpadded;
      try {
        unpadded = unpadMessage(plaintext, version);
      } catch (...) {
      }
      // The plaintext itself stays padded, since that is the form the row stores and the callers
      // expect; only the length of the padding is noted. With 100 padded bytes and 93 unpadded
      // ones the padding is 7, and restorePlaintexts rebuilds the buffered form by appending seven
      // bytes of value 7.
      if (unpadded) {
        outcome = handOver(txCtx, *unpadded);
        padding = static_cast<std::uint8_t>(plaintext.size() - unpadded->size());
      }
    }
    // Taken by its handlers in this very unit, the plaintext is not needed
    // again: the row only marks the ciphertext as handled, as a cleared
    // one does, and needs no clear. A failed handler's message keeps it
    // for its next delivery.
    if (outcome == HandOverOutcome::Taken) return;
    try {
      client_.Store->EventBuffer->SetBufferedEventPlaintext(txCtx, hash, plaintext);
    } catch (...) {
      throw errorf("failed to save decrypted event to buffer: %w", std::current_exception());
    }
  });
  // No looked-up row means the ciphertext was new and the unit has committed, clears included, so
  // only now may they be marked done. An exception from the unit skips this.
  if (!buffered) {
    plaintextClears_.done(clears);
    client_.Log->Debugf("Successfully decrypted and saved event");
    Decrypted result{std::move(plaintext), hash};
    // Left gives handedOver false and plaintextBuffered true, so the caller still dispatches.
    // Taken gives handedOver true and plaintextBuffered false, so no clear is queued later.
    // HandlerFailed sets all three flags: the handlers ran, one failed, and the row keeps the
    // plaintext.
    result.handedOver = outcome != HandOverOutcome::Left;
    result.handlerFailed = outcome == HandOverOutcome::HandlerFailed;
    result.plaintextBuffered = outcome != HandOverOutcome::Taken;
    result.padding = padding;
    return result;
  }
  // The row still shows a plaintext, but its event was handled and the clear is only queued.
  // Without this test a repeat arriving before the clear is written would be dispatched a second
  // time.
  if (buffered->Plaintext && plaintextClears_.waiting(hash)) {
    client_.Log->Debugf("Returning event already processed error");
    throw errorf("%w at %d", ErrEventAlreadyProcessed, UnixMilli(buffered->InsertTime));
  }
  // An earlier delivery was decrypted but its handling did not finish, for example because a
  // handler failed. handedOver stays false, so decryptMessages parses and dispatches this
  // plaintext outside the unit of work, and noteHandled then queues its clear.
  if (buffered->Plaintext) {
    client_.Log->Debugf("Returning previously decrypted plaintext");
    Decrypted result{std::move(*buffered->Plaintext), hash};
    result.plaintextBuffered = true;
    return result;
  }
  client_.Log->Debugf("Returning event already processed error");
  throw errorf("%w at %d", ErrEventAlreadyProcessed, UnixMilli(buffered->InsertTime));
}

MessageReceiver::Decrypted MessageReceiver::decryptDM(const Context& ctx, const Node& child,
                                                      const JID& from, bool isPreKey, Time serverTS,
                                                      const HandOver& handOver,
                                                      bool retryUntrusted) {
  const Bytes& content = contentBytes(child);
  const auto address = from.SignalAddress();
  auto attrs = child.AttrGetter();
  // Only a prekey message marked with the exact text "false" is stateless. An absent attribute
  // reads as something else, and the session is then stored as usual.
  const bool stateless = isPreKey && attrs.OptionalString("state") == "false";
  if (stateless)
    client_.Log->Debugf("Not storing session from stateless prekey message from %s", from);
  const std::int64_t version = attrs.OptionalInt("v");
  signal_context* layer = util::keys::SignalContext();

  // Builds a new store adapter on each call, bound to the context of the current unit, so session
  // writes join it and a second attempt carries over no failure recorded in the first. The address
  // struct points into the outer local, which outlives both attempts.
  auto decryptOnce = [&](const Context& txCtx) -> Bytes {
    store::SignalStore store(*client_.Store, txCtx);
    if (stateless) Sessionless::install(store);
    const auto remote = addressFor(address);
    session_cipher* cipher = nullptr;
    checkLayer(store, session_cipher_create(&cipher, store.get(), &remote, layer), "cipher");
    signal_buffer* plaintext = nullptr;
    // The two kinds differ only in their message type and its two calls.
    auto decryptAs = [&](auto* message, auto deserialize, auto decryptMessage, const char* kind) {
      // The message argument arrives as a null pointer whose type alone matters: it selects the
      // message kind for the generic lambda. When parsing fails there is no message to release,
      // but the cipher must be freed before the throw.
      int rc = deserialize(&message, content.data(), content.size(), layer);
      if (rc < 0) {
        session_cipher_free(cipher);
        throw errorf(std::string("failed to parse ") + kind + " message: %w",
                     Error(util::keys::SignalErrorText(rc)));
      }
      rc = decryptMessage(cipher, message, nullptr, &plaintext);
      SIGNAL_UNREF(message);
      return rc;
    };
    const int rc =
        isPreKey ? decryptAs(static_cast<pre_key_signal_message*>(nullptr),
                             pre_key_signal_message_deserialize,
                             session_cipher_decrypt_pre_key_signal_message, "prekey")
                 : decryptAs(static_cast<signal_message*>(nullptr), signal_message_deserialize,
                             session_cipher_decrypt_signal_message, "normal");
    // The result code is held back until the message and the cipher are released, because
    // checkLayer throws and nothing else would free them.
    session_cipher_free(cipher);
    checkLayer(store, rc, "decrypt");
    return take(plaintext);
  };

  auto decrypt = [&](const Context& txCtx) -> Bytes {
    if (!isPreKey) return decryptOnce(txCtx);
    try {
      return decryptOnce(txCtx);
    } catch (const Error& e) {
      // The retry needs all three: automatic trust switched on, a caller that permits it, and an
      // untrusted identity as the cause. A burst passes false for the second, so there the error
      // undoes the step and the node is handled alone.
      if (!client_.AutoTrustIdentity || !retryUntrusted || !e.is(ErrUntrustedIdentity)) throw;
      client_.Log->Warnf(
          "Got %v error while trying to decrypt prekey message from %s, clearing stored identity "
          "and retrying",
          e.text(), from);
    }
    // Runs on the same context as the attempts, so within a unit of work the deletions are undone
    // if the second attempt fails too. That attempt has no handler around it, which limits a
    // message to two tries.
    clearUntrustedIdentity(txCtx, from);
    return decryptOnce(txCtx);
  };

  Decrypted result;
  try {
    result = bufferedDecrypt(ctx, content, serverTS, decrypt,
                             {isPreKey ? "prekey" : "normal", from.String()}, version, handOver);
  } catch (const Error& e) {
    // A message that does not parse is reported as such, not as a failed
    // decryption.
    if (e.text().rfind("failed to parse", 0) == 0) throw;
    // Wrapping keeps the cause matchable, which decryptMessages depends on:
    // ErrEventAlreadyProcessed and ErrOldCounter also pass through here and must still be told
    // apart from real failures.
    throw errorf(
        isPreKey ? "failed to decrypt prekey message: %w" : "failed to decrypt normal message: %w",
        std::current_exception());
  }
  try {
    // Needed even when the handlers already took the message, because bufferedDecrypt returns the
    // padded form. The plaintext in a burst entry is therefore unpadded, and its padding length is
    // kept beside it.
    result.plaintext = unpadMessage(std::move(result.plaintext), version);
  } catch (...) {
    throw errorf("failed to unpad message: %w", std::current_exception());
  }
  return result;
}

MessageReceiver::Decrypted MessageReceiver::decryptGroupMsg(const Context& ctx, const Node& child,
                                                            const JID& from, const JID& chat,
                                                            Time serverTS,
                                                            const HandOver& handOver) {
  const Bytes& content = contentBytes(child);
  const std::string group = chat.String();
  const auto sender = from.SignalAddress();
  const std::int64_t version = child.AttrGetter().OptionalInt("v");
  signal_context* layer = util::keys::SignalContext();
  auto decrypt = [&](const Context& txCtx) -> Bytes {
    store::SignalStore store(*client_.Store, txCtx);
    // A sender key belongs to one sender device within one group, so both parts form the name. The
    // struct borrows the group string and the sender address, which live in the enclosing method.
    const signal_protocol_sender_key_name name{group.c_str(), group.size(), addressFor(sender)};
    sender_key_message* message = nullptr;
    int rc = sender_key_message_deserialize(&message, content.data(), content.size(), layer);
    if (rc < 0)
      throw errorf("failed to parse group message: %w", Error(util::keys::SignalErrorText(rc)));
    group_cipher* cipher = nullptr;
    rc = group_cipher_create(&cipher, store.get(), &name, layer);
    if (rc < 0) {
      SIGNAL_UNREF(message);
      checkLayer(store, rc, "group cipher");
    }
    signal_buffer* plaintext = nullptr;
    rc = group_cipher_decrypt(cipher, message, nullptr, &plaintext);
    group_cipher_free(cipher);
    SIGNAL_UNREF(message);
    // The last argument marks this as a group decryption, so a sender key that was never received
    // comes out as ErrNoSenderKey.
    checkLayer(store, rc, "group decrypt", true);
    return take(plaintext);
  };
  Decrypted result;
  try {
    result = bufferedDecrypt(ctx, content, serverTS, decrypt, {"senderkey", group, from.String()},
                             version, handOver);
  } catch (const Error& e) {
    // The test goes by the start of the text thrown in the decrypt function above, so the two
    // strings have to change together.
    if (e.text().rfind("failed to parse group message", 0) == 0) throw;
    throw errorf("failed to decrypt group message: %w", std::current_exception());
  }
  result.plaintext = unpadMessage(std::move(result.plaintext), version);
  return result;
}

// Stores a sender's key for a group so that decryptGroupMsg can find it. Failures are logged and
// not thrown: the message that carried the key is still delivered, and later group messages from
// that sender fail with ErrNoSenderKey and ask for the key again.
void MessageReceiver::handleSenderKeyDistributionMessage(const Context& ctx, const JID& chat,
                                                         const JID& from,
                                                         const Bytes& axolotlSKDM) {
  const std::string group = chat.String();
  const auto sender = from.SignalAddress();
  signal_context* layer = util::keys::SignalContext();
  sender_key_distribution_message* message = nullptr;
  int rc = sender_key_distribution_message_deserialize(&message, axolotlSKDM.data(),
                                                       axolotlSKDM.size(), layer);
  if (rc < 0) {
    client_.Log->Errorf("Failed to parse sender key distribution message from %s for %s: %v", from,
                        chat, util::keys::SignalErrorText(rc));
    return;
  }
  try {
    store::SignalStore store(*client_.Store, ctx);
    const signal_protocol_sender_key_name name{group.c_str(), group.size(), addressFor(sender)};
    group_session_builder* builder = nullptr;
    store.check(group_session_builder_create(&builder, store.get(), layer), "group builder");
    rc = group_session_builder_process_session(builder, &name, message);
    group_session_builder_free(builder);
    store.check(rc, "process sender key distribution");
    client_.Log->Debugf("Processed sender key distribution message from %s in %s", sender.String(),
                        group);
  } catch (...) {
    client_.Log->Errorf("Failed to process sender key distribution message from %s for %s: %v",
                        from, chat, std::current_exception());
  }
  // Placed after the try block so that the parsed message is released whether processing succeeded
  // or threw.
  SIGNAL_UNREF(message);
}

// Removes both records for the address because the retry needs both gone: the stored identity is
// what the new key was refused against, and the old session was set up with the old key. Either
// deletion failing throws, so the retry does not run half prepared.
void MessageReceiver::clearUntrustedIdentity(const Context& ctx, const JID& target) {
  const std::string address = target.SignalAddress().String();
  try {
    client_.Store->Identities->DeleteIdentity(ctx, address);
  } catch (...) {
    throw errorf("failed to delete identity: %w", std::current_exception());
  }
  try {
    client_.Store->Sessions->DeleteSession(ctx, address);
  } catch (...) {
    throw errorf("failed to delete session: %w", std::current_exception());
  }
  // The new key is accepted, but never without a trace.
  client_.Log->Warnf("Identity key of %s changed; accepted the new key", target);
  client_.dispatchInTask(events::IdentityChange{target, client_.timing_->wallNow(), true});
}

void MessageReceiver::migrateSessionStore(const Context& ctx, const JID& pn, const JID& lid) {
  // A failed move is only logged. The caller goes on with the LID anyway, and if no session is
  // found there, the decryption fails and is answered like any other failure.
  try {
    client_.Store->Sessions->MigratePNToLID(ctx, pn, lid);
  } catch (...) {
    client_.Log->Errorf("Failed to migrate signal store from %s to %s: %v", pn, lid,
                        std::current_exception());
  }
}

namespace {

bool isCancellation(const std::exception_ptr& error) {
  return isError(error, ErrCanceled) || isError(error, ErrDeadlineExceeded);
}

}  // namespace

// Returns the address whose sessions decrypt this message and may fill in info.SenderAlt on the
// way. It must run before the message is dispatched or its sender keys are processed, since both
// read that field. Bots and senders on other servers are returned unchanged.
JID MessageReceiver::decryptionAddress(const Context& ctx, types::MessageInfo& info) {
  // Sessions live under the LID: a phone-number sender is decrypted as its
  // LID once one is known, its old sessions moved over first.
  JID decryptAs = info.Sender;
  if (info.Sender.Server == types::DefaultUserServer && !info.Sender.IsBot()) {
    if (info.SenderAlt.Server == types::LIDServer) {
      decryptAs = info.SenderAlt;
      migrateSessionStore(ctx, info.Sender, info.SenderAlt);
    } else {
      JID lid;
      try {
        lid = client_.Store->LIDs->GetLIDForPN(ctx, info.Sender);
      } catch (...) {
        client_.Log->Errorf("Failed to get LID for %s: %v", info.Sender, std::current_exception());
      }
      if (!lid.IsEmpty()) {
        // Sessions are kept per device, so a LID found without a device takes the sender's. For a
        // sender on device 3 and a stored LID with device 0, the address used is the LID with
        // device 3.
        if (lid.Device == 0) lid.Device = info.Sender.Device;
        migrateSessionStore(ctx, info.Sender, lid);
        decryptAs = lid;
        info.SenderAlt = lid;
      } else {
        client_.Log->Warnf("No LID found for %s", info.Sender);
      }
    }
  }
  return decryptAs;
}

MessageReceiver::HandOver MessageReceiver::messageHandOver(const types::MessageInfo& info,
                                                           std::int64_t retryCount) {
  // The function keeps a reference to info, which must outlive it. It runs synchronously inside
  // the decryption's transaction and cannot await anything.
  return [this, &info, retryCount](const Context& txCtx, const Bytes& plaintext) {
    auto message = std::make_shared<WAWebProtobufsE2E::Message>();
    if (!message->ParseFromArray(plaintext.data(), static_cast<int>(plaintext.size())))
      return HandOverOutcome::Left;
    const WAWebProtobufsE2E::Message& content =
        message->has_devicesentmessage() && message->devicesentmessage().has_message()
            ? message->devicesentmessage().message()
            : *message;
    // This test comes before any side effect. Left makes the caller process the message from the
    // beginning, so keys stored or events dispatched ahead of it would be done twice.
    if (content.has_protocolmessage()) return HandOverOutcome::Left;
    cancelDelayedRequestFromPhone(info.ID);
    processSecretAndKeys(txCtx, info, *message);
    // dispatchMessage returns true when a handler failed, hence the order of the two outcomes.
    return dispatchMessage(info, std::move(message), retryCount) ? HandOverOutcome::HandlerFailed
                                                                 : HandOverOutcome::Taken;
  };
}

// Call this only after the event was handled: once its hash is queued, bufferedDecrypt treats a
// repeat as already processed and no longer hands out the plaintext. A result without buffered
// plaintext needs no clear but can still start the periodic clean-up.
void MessageReceiver::noteHandled(const Context& ctx, const Decrypted& result, bool writeWhenFull) {
  if (!result.hash || !client_.EnableDecryptedEventBuffer || !client_.Store->EventBuffer) return;
  if (result.plaintextBuffered) {
    plaintextClears_.add(*result.hash);
    if (writeWhenFull && plaintextClears_.full()) writePlaintextClears(ctx);
  }
  const Time now = client_.timing()->wallNow();
  if (now - lastDecryptedBufferClear_ > std::chrono::hours(12) && !ctx.cancelled()) {
    // Set before the task starts, so messages arriving meanwhile do not start another. After a
    // clean-up begun at 08:00, a message at 19:59 starts none and one at 20:01 does. A failed
    // clean-up also waits out the twelve hours.
    lastDecryptedBufferClear_ = now;
    auto device = client_.Store;
    auto log = client_.Log;
    client_.spawn(
        [device, log]() -> asio::awaitable<void> {
          try {
            // Uses a fresh context, so cancelling the message that happened to trigger the
            // clean-up does not stop it.
            device->EventBuffer->DeleteOldBufferedHashes(Context());
          } catch (...) {
            log->Errorf("Failed to delete old buffered hashes: %v", std::current_exception());
          }
          co_return;
        },
        "buffer clean-up");
  }
}

// Decrypts the encrypted children in order and gives the node one answer at the end. The first
// child that fails to decrypt ends the loop and leads to a retry receipt or an error
// acknowledgement; a failed handler leaves the node unanswered. The arguments are taken by value
// because the coroutine outlives the caller's statement.
asio::awaitable<void> MessageReceiver::decryptMessages(Context ctx, types::MessageInfo info,
                                                       Node node) {
  auto self = client_.shared_from_this();
  // C++ does not allow co_await inside a catch block, so the exception is kept here and the
  // acknowledgement sent after the block.
  std::exception_ptr fault;
  try {
    auto [unavailable, hasUnavailable] = node.GetOptionalChildByTag("unavailable");
    auto [firstEnc, hasEnc] = node.GetOptionalChildByTag("enc");
    if (hasUnavailable && !hasEnc) {
      const std::string type = unavailable.AttrGetter().OptionalString("type");
      client_.Log->Warnf("Unavailable message %s from %s (type: %q)", info.ID, info.SourceString(),
                         type);
      // Captures everything by value, self included, because the answer may run in the background
      // after this coroutine has returned.
      std::function<asio::awaitable<void>()> answer = [self, ctx, info,
                                                       node]() -> asio::awaitable<void> {
        co_await self->receiver_->immediateRequestMessageFromPhone(ctx, info);
        co_await self->sendAck(ctx, node, 0);
      };
      co_await client_.backgroundIfAsyncAck(std::move(answer));
      events::UndecryptableMessage event;
      event.Info = info;
      event.IsUnavailable = true;
      event.UnavailableType = type;
      client_.dispatchEvent(event);
      co_return;
    }
    if (client_.Log->enabled(util::log::Logger::Level::Debug))
      client_.Log->Debugf("Decrypting message from %s", info.SourceString());
    const JID decryptAs = decryptionAddress(ctx, info);

    // Stays false when the node had no encrypted child at all, which selects the 488 answer below.
    // A skipped, repeated or unparseable child counts as handled.
    bool handled = false;
    bool containsDirectMsg = false;
    bool lastUnusable = false;
    std::exception_ptr decryptError;
    std::string failedType;
    std::string decryptFailMode;
    for (const Node& child : node.GetChildren()) {
      if (child.Tag != "enc") continue;
      auto attrs = child.AttrGetter();
      const std::string encType = attrs.OptionalString("type");
      if (encType.empty()) {
        handled = true;
        continue;
      }
      Decrypted result;
      bool skip = false;
      const std::int64_t retryCount = attrs.OptionalInt("count");
      const std::int64_t version = attrs.OptionalInt("v");
      // A message without a protocol part needs nothing that waits: its
      // event is handed to the handlers inside the decryption's unit of
      // work, so that what they keep commits with it.
      bool handlerFailed = false;
      HandOver handOver;
      // Other versions leave the function empty, so bufferedDecrypt only buffers their plaintext
      // and the dispatch happens further down, where awaiting is possible.
      if (version == 2) handOver = messageHandOver(info, retryCount);
      try {
        if (encType == "pkmsg" || encType == "msg") {
          containsDirectMsg = true;
          result = decryptDM(ctx, child, decryptAs, encType == "pkmsg", info.Timestamp, handOver);
        } else if (encType == "skmsg" && info.IsGroup) {
          result = decryptGroupMsg(ctx, child, decryptAs, info.Chat, info.Timestamp, handOver);
        } else if (encType == "msmsg" && info.Sender.IsBot()) {
          result.plaintext = decryptBotChild(client_, ctx, info, child);
        } else {
          client_.Log->Warnf("Unhandled encrypted message (type %s) from %s", encType,
                             info.SourceString());
          skip = true;
        }
      } catch (const Error& e) {
        if (e.is(ErrEventAlreadyProcessed)) {
          client_.Log->Debugf("Ignoring message %s from %s: %v", info.ID, info.SourceString(),
                              e.text());
          skip = true;
        } else if (e.is(ErrOldCounter)) {
          client_.Log->Warnf("Ignoring message %s from %s: %v", info.ID, info.SourceString(),
                             e.text());
          // The session has already moved past this message, so asking for a retry would gain
          // nothing. Skipping counts as handled and the node is receipted.
          skip = true;
        } else {
          decryptError = std::current_exception();
        }
      } catch (...) {
        decryptError = std::current_exception();
      }
      if (decryptError) {
        failedType = encType;
        decryptFailMode = attrs.OptionalString("decrypt-fail");
        break;
      }
      if (skip) {
        handled = true;
        continue;
      }
      cancelDelayedRequestFromPhone(info.ID);
      if (result.handedOver) {
        handlerFailed = result.handlerFailed;
        lastUnusable = false;
      } else if (version == 2) {
        auto message = std::make_shared<WAWebProtobufsE2E::Message>();
        if (!message->ParseFromArray(result.plaintext.data(),
                                     static_cast<int>(result.plaintext.size()))) {
          client_.Log->Warnf("Error unmarshaling decrypted message from %s: %v",
                             info.SourceString(), "cannot parse protobuf");
          // Each later child that is dispatched overwrites this, so the last one decides. An
          // unparseable child followed by a good one ends in a receipt; the other order ends in
          // the 491 answer.
          lastUnusable = true;
          handled = true;
          continue;
        }
        handlerFailed = co_await handleDecryptedMessage(ctx, info, message, retryCount);
        lastUnusable = false;
      } else if (version == 3) {
        const auto [failed, undecodable] =
            co_await handleDecryptedArmadillo(ctx, info, result.plaintext, retryCount);
        handlerFailed = failed;
        lastUnusable = undecodable;
      } else {
        client_.Log->Warnf("Unknown version %d in decrypted message from %s", version,
                           info.SourceString());
      }
      if (handlerFailed) {
        // Left unanswered, the server delivers it again; the buffer still
        // holds its plaintext for then.
        client_.Log->Warnf("Handler for %s failed", info.ID);
        co_return;
      }
      noteHandled(ctx, result, true);
      handled = true;
    }

    if (!decryptError) {
      std::function<asio::awaitable<void>()> answer = [self, ctx, info, node, handled,
                                                       lastUnusable]() -> asio::awaitable<void> {
        if (!handled)
          co_await self->sendAck(ctx, node, 488);
        else if (lastUnusable)
          co_await self->sendAck(ctx, node, 491);
        else
          co_await self->sendMessageReceipt(ctx, info, node);
      };
      co_await client_.backgroundIfAsyncAck(std::move(answer));
      co_return;
    }

    client_.Log->Warnf("Error decrypting message %s from %s: %v", info.ID, info.SourceString(),
                       decryptError);
    // A cancelled decryption says nothing about the message, so neither a retry receipt nor an
    // undecryptable event goes out and the node stays unanswered.
    if (ctx.cancelled() || isCancellation(decryptError)) co_return;
    // True only when a group message lacked its sender key and no direct child came before it in
    // the node. With a pkmsg followed by a failing skmsg, containsDirectMsg is already set and the
    // result is false.
    const bool withKeys =
        failedType == "skmsg" && !containsDirectMsg && isError(decryptError, ErrNoSenderKey);
    if (failedType != "msmsg") {
      // With synchronous answers the retry receipt is awaited before the acknowledgement.
      // Otherwise both run as separate tasks with no order between them, and the receipt gets a
      // fresh context, so cancelling this one does not stop it.
      if (client_.SynchronousAck) {
        co_await sendRetryReceipt(ctx, node, info, withKeys);
        co_await client_.sendAck(ctx, node, 0);
      } else {
        client_.spawn(
            [self, node, info, withKeys]() -> asio::awaitable<void> {
              co_await self->receiver_->sendRetryReceipt(Context(), node, info, withKeys);
            },
            "retry receipt");
        client_.spawn(
            [self, ctx, node]() -> asio::awaitable<void> { co_await self->sendAck(ctx, node, 0); },
            "acknowledgement");
      }
    } else {
      std::function<asio::awaitable<void>()> answer = [self, ctx, node]() -> asio::awaitable<void> {
        co_await self->sendAck(ctx, node, 495);
      };
      co_await client_.backgroundIfAsyncAck(std::move(answer));
    }
    events::UndecryptableMessage event;
    event.Info = info;
    event.IsUnavailable = withKeys;
    event.DecryptFailMode = decryptFailMode;
    client_.dispatchEvent(event);
  } catch (...) {
    fault = std::current_exception();
  }
  if (fault) {
    client_.Log->Errorf("Message decryption for %s panicked: %v\n%s", info.ID, fault, "");
    co_await client_.sendAck(ctx, node, 0);
  }
}

asio::awaitable<bool> MessageReceiver::handleDecryptedMessage(
    Context ctx, types::MessageInfo info, std::shared_ptr<WAWebProtobufsE2E::Message> msg,
    std::int64_t retryCount) {
  // False from the protocol step means the message must not be dispatched, not that a handler
  // failed. The method then returns false as well, and the node is receipted.
  if (!co_await processProtocolParts(ctx, info, msg)) co_return false;
  const bool failed = dispatchMessage(info, msg, retryCount);
  co_return failed;
}

// Returns true when a handler failed. It is a plain function, not a coroutine, so messageHandOver
// can call it in the middle of a transaction.
bool MessageReceiver::dispatchMessage(const types::MessageInfo& info,
                                      std::shared_ptr<WAWebProtobufsE2E::Message> msg,
                                      std::int64_t retryCount) {
  events::Message event;
  event.Info = info;
  event.RawMessage = std::move(msg);
  event.RetryCount = retryCount;
  return client_.dispatchEvent(std::move(event.UnwrapRaw()));
}

asio::awaitable<bool> MessageReceiver::processProtocolParts(
    Context ctx, types::MessageInfo info, std::shared_ptr<const WAWebProtobufsE2E::Message> msg) {
  processSecretAndKeys(ctx, info, *msg);
  const WAWebProtobufsE2E::Message& content =
      msg->has_devicesentmessage() && msg->devicesentmessage().has_message()
          ? msg->devicesentmessage().message()
          : *msg;
  // The inner content of a device-sent message decides whether there is a protocol part, but the
  // handler receives the whole message with its wrapper.
  if (content.has_protocolmessage()) co_return co_await handleProtocolMessage(ctx, info, msg);
  co_return true;
}

// Does the part of the processing that never waits, so both the hand-over inside a transaction and
// the awaiting path can use it. Its writes go through the given context and commit with whatever
// unit that belongs to.
void MessageReceiver::processSecretAndKeys(const Context& ctx, const types::MessageInfo& info,
                                           const WAWebProtobufsE2E::Message& msg) {
  storeMessageSecret(ctx, info, msg);
  const WAWebProtobufsE2E::Message& content =
      msg.has_devicesentmessage() && msg.devicesentmessage().has_message()
          ? msg.devicesentmessage().message()
          : msg;
  if (content.has_senderkeydistributionmessage() &&
      content.senderkeydistributionmessage().has_axolotlsenderkeydistributionmessage()) {
    if (info.IsGroup) {
      JID sender = info.Sender;
      // Makes the same choice of LID over phone number as decryptionAddress, whose result
      // decryptGroupMsg uses in the key's name. Storing the key under the phone number would leave
      // the sender's later group messages without a key.
      if (sender.Server == types::DefaultUserServer && info.SenderAlt.Server == types::LIDServer)
        sender = info.SenderAlt;
      const std::string& skdm =
          content.senderkeydistributionmessage().axolotlsenderkeydistributionmessage();
      handleSenderKeyDistributionMessage(ctx, info.Chat, sender, Bytes(skdm.begin(), skdm.end()));
    } else {
      client_.Log->Warnf("Got sender key distribution message in non-group chat from %s",
                         info.Sender);
    }
  }
}

}  // namespace velmora
