/*
 * Decodes verified business names from received nodes and keeps contacts' push and business names
 * in the contact store. The two live updates share storeName, which writes a name under the given
 * JID, then under the account's other JID, and hands back the old name, so an event goes out only
 * on a change. Names from history sync are written one by one and raise no event. With no contact
 * store set, the updates do nothing. A failed store write is logged and the caller carries on,
 * while a certificate that can't be decoded throws.
 */
#include "velmora/client/Names.hpp"
#include "velmora/client/UserDirectory.hpp"

#include "velmora/client/Client.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waVnameCert/WAWebProtobufsVnameCert.pb.h"

namespace velmora {

namespace asio = boost::asio;
using Certificate = WAWebProtobufsVnameCert::VerifiedNameCertificate;
using Details = WAWebProtobufsVnameCert::VerifiedNameCertificate_Details;

std::optional<types::VerifiedName> parseVerifiedName(const Node& node) {
  if (node.Tag != "business") return std::nullopt;
  auto [child, found] = node.GetOptionalChildByTag("verified_name");
  if (!found) return std::nullopt;
  return parseVerifiedNameContent(child);
}

std::optional<types::VerifiedName> parseVerifiedNameContent(const Node& node) {
  const auto* raw = node.contentBytes();
  if (!raw) return std::nullopt;
  auto certificate = std::make_shared<Certificate>();
  if (!certificate->ParseFromArray(raw->data(), static_cast<int>(raw->size())))
    throw Error("failed to decode verified name certificate");
  // The certificate holds its details as a serialized message in a bytes field, so a second decode
  // is needed. detailBytes refers into the certificate, which must outlive this parse.
  auto details = std::make_shared<Details>();
  const std::string& detailBytes = certificate->details();
  if (!details->ParseFromString(detailBytes))
    throw Error("failed to decode verified name certificate details");
  auto attrs = node.AttrGetter();
  types::VerifiedName name;
  name.Certificate = std::move(certificate);
  name.Details = std::move(details);
  // The level and the fields below it come from the node's attributes, not from the certificate.
  name.VerifiedLevel = attrs.OptionalString("verified_level");
  name.Version = attrs.OptionalInt("v");
  name.HostStorage = attrs.OptionalInt("host_storage");
  name.ActualActors = attrs.OptionalInt("actual_actors");
  name.PrivacyModeTS = attrs.OptionalUnixTime("privacy_mode_ts");
  return name;
}

std::string verifiedBusinessName(const types::VerifiedName& name) {
  return name.Details ? name.Details->verifiedname() : std::string();
}

namespace {

// The account a device belongs to; the integrator is part of the account.
JID account(const JID& jid) {
  return jid.ToNonAD();
}

using PutName = std::pair<bool, std::string> (store::ContactStore::*)(const Context&, const JID&,
                                                                      const std::string&);

// Stores the name under the user and, when it changed, under the other JID
// of the same account. The old name when it changed, else none.
std::optional<std::string> storeName(store::Device& device, util::log::Logger& log,
                                     const Context& ctx, PutName put, std::string_view failure,
                                     const JID& user, JID& alt, const std::string& name) {
  // first says whether the stored name changed, second holds the name it replaced.
  std::pair<bool, std::string> changed;
  try {
    changed = ((*device.Contacts).*put)(ctx, user, name);
  } catch (...) {
    log.Errorf(failure, user, std::current_exception());
    return std::nullopt;
  }
  // An unchanged name ends the work here: the other JID is neither looked up nor written, and the
  // caller's alt stays as it was passed.
  if (!changed.first) return std::nullopt;
  // alt is the caller's variable, so the JID settled here, reduced to the account, is also what
  // updatePushName puts in its event. It stays empty when none was given and the lookup fails.
  alt = account(alt);
  if (alt.IsEmpty()) {
    try {
      alt = device.GetAltJID(ctx, account(user));
    } catch (...) {
      alt = JID();
    }
  }
  if (!alt.IsEmpty()) {
    try {
      ((*device.Contacts).*put)(ctx, alt, name);
    } catch (...) {
      log.Errorf(failure, alt, std::current_exception());
    }
  }
  // A failed write under the other JID doesn't hide the change: the first write went through, so
  // the old name is still returned and the event still goes out.
  return changed.second;
}

}  // namespace

asio::awaitable<void> UserDirectory::updatePushName(Context ctx, JID user, JID alt,
                                                    std::optional<types::MessageInfo> message,
                                                    std::string name) {
  if (!client_.Store->Contacts) co_return;
  // Push names are kept per account, so a message from one device of a user updates the same entry
  // as a message from another.
  user = account(user);
  auto old = storeName(*client_.Store, *client_.Log, ctx, &store::ContactStore::PutPushName,
                       "Failed to save push name of %s in device store: %v", user, alt, name);
  if (!old) co_return;
  client_.Log->Debugf("Push name of %s changed from %s to %s, dispatching event", user, *old, name);
  client_.dispatchEvent(types::events::PushName{user, alt, std::move(message), *old, name});
}

// Business names stay under the JID as it was given.
asio::awaitable<void> UserDirectory::updateBusinessName(Context ctx, JID user, JID alt,
                                                        std::optional<types::MessageInfo> message,
                                                        std::string name) {
  if (!client_.Store->Contacts) co_return;
  // The JID goes in with its device part, if it has one; only the other JID is reduced to the
  // account, inside storeName.
  auto old = storeName(*client_.Store, *client_.Log, ctx, &store::ContactStore::PutBusinessName,
                       "Failed to save business name of %s in device store: %v", user, alt, name);
  if (!old) co_return;
  client_.Log->Debugf("Business name of %s changed from %s to %s, dispatching event", user, *old,
                      name);
  client_.dispatchEvent(types::events::BusinessName{user, std::move(message), *old, name});
}

void UserDirectory::handleHistoricalPushNames(
    const Context& ctx, const std::vector<WAWebProtobufsHistorySync::Pushname>& names) {
  if (!client_.Store->Contacts) return;
  client_.Log->Infof("Updating contact store with %d push names from history sync", names.size());
  // Each record stands alone: an unreadable ID or a failed write is logged and the loop moves on.
  // The name is written only under the JID in the record, without the second write that storeName
  // makes.
  for (const auto& record : names) {
    // A bare dash is not taken as a name, so it can't overwrite one already stored.
    if (record.pushname() == "-") continue;
    JID jid;
    try {
      jid = types::ParseJID(record.id());
    } catch (...) {
      client_.Log->Warnf("Failed to parse user ID '%s' in push name history sync: %v", record.id(),
                         std::current_exception());
      continue;
    }
    try {
      if (client_.Store->Contacts->PutPushName(ctx, jid, record.pushname()).first)
        client_.Log->Debugf("Got push name %s for %s in history sync", record.pushname(), jid);
    } catch (...) {
      client_.Log->Warnf("Failed to store push name of %s from history sync: %v", jid,
                         std::current_exception());
    }
  }
}

}  // namespace velmora
