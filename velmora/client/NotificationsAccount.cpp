// Notifications about the account itself, privacy tokens, newsletters and
// contacts' status texts.
#include "HubletJSON/JSON.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/Notifications.hpp"
#include "velmora/client/PrivacyAndPresence.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/util/Format.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

asio::awaitable<void> Notifications::handleAccountSyncNotification(Context ctx, Node node) {
  for (const auto& child : node.GetChildren()) {
    if (child.Tag == "devices") {
      const JID from = node.AttrGetter().OptionalJIDOrEmpty("from");
      co_await handleOwnDevicesNotification(ctx, from, child);
    } else if (child.Tag == "picture") {
      events::Picture event;
      event.Timestamp = node.AttrGetter().OptionalUnixTime("t");
      event.JID = client_.Store->ID ? client_.Store->ID->ToNonAD() : JID{};
      client_.dispatchEvent(event);
    } else if (child.Tag == "privacy") {
      co_await client_.presence_->handlePrivacySettingsNotification(ctx, child);
    } else if (child.Tag == "blocklist") {
      handleBlocklist(ctx, child);
    } else {
      client_.Log->Debugf("Unhandled account sync item %s", child.Tag);
    }
  }
}

void Notifications::handlePrivacyTokenNotification(const Context& ctx, const Node& node) {
  if (!client_.Store->ID) {
    client_.Log->Debugf("Ignoring privacy token notification, session was deleted");
    return;
  }
  const Node tokens = node.GetChildByTag("tokens");
  if (tokens.Tag != "tokens") {
    client_.Log->Warnf("privacy_token notification didn't contain <tokens> tag");
    return;
  }
  auto attrs = node.AttrGetter();
  const JID from = attrs.JID("from");
  const auto senderLID = attrs.OptionalJID("sender_lid");
  if (!attrs.OK()) {
    client_.Log->Warnf("privacy_token notification didn't have a sender (%v)", attrs.Error());
    return;
  }
  // A LID the server names is used as it is, without asking the LID store.
  const JID key = senderLID ? senderLID->ToNonAD()
                            : client_.privacyTokens_->resolveTCTokenStorageLID(ctx, from.ToNonAD());
  for (const auto& child : tokens.GetChildren()) {
    if (child.Tag != "token") {
      client_.Log->Warnf("privacy_token notification contained unexpected <%s> tag", child.Tag);
      continue;
    }
    auto tokenAttrs = child.AttrGetter();
    const std::string type = tokenAttrs.OptionalString("type");
    if (type != "trusted_contact") {
      client_.Log->Warnf("privacy_token notification contained unexpected token type %s", type);
      continue;
    }
    const auto* bytes = child.contentBytes();
    if (!bytes) {
      client_.Log->Warnf("privacy_token notification contained non-binary token");
      continue;
    }
    const Time ts = tokenAttrs.UnixTime("t");
    if (!tokenAttrs.OK())
      client_.Log->Warnf("privacy_token notification is missing some fields: %v",
                         tokenAttrs.Error());
    try {
      const std::vector<store::PrivacyToken> one{store::PrivacyToken{key, *bytes, ts, {}}};
      client_.Store->PrivacyTokens->PutPrivacyTokens(ctx, one);
      client_.Log->Debugf("Received privacy token from %s (ts: %v)", key, Unix(ts));
    } catch (...) {
      client_.Log->Errorf("Failed to save privacy token from %s: %v", key,
                          std::current_exception());
    }
  }
}

std::vector<types::NewsletterMessage> Notifications::parseNewsletterMessages(const Node& node) {
  const auto children = node.GetChildren();
  std::vector<types::NewsletterMessage> messages;
  messages.reserve(children.size());
  for (const auto& child : children) {
    if (child.Tag != "message") continue;
    auto attrs = child.AttrGetter();
    types::NewsletterMessage message;
    message.MessageServerID = attrs.OptionalInt("server_id");
    message.MessageID = attrs.OptionalString("id");
    message.Type = attrs.OptionalString("type");
    message.Timestamp = attrs.OptionalUnixTime("t");
    for (const auto& sub : child.GetChildren()) {
      if (sub.Tag == "plaintext") {
        if (const auto* bytes = sub.contentBytes()) {
          auto decoded = std::make_shared<WAWebProtobufsE2E::Message>();
          if (decoded->ParseFromArray(bytes->data(), static_cast<int>(bytes->size())))
            message.Message = std::move(decoded);
          else
            client_.Log->Warnf("Failed to unmarshal newsletter message: %v",
                               "proto: cannot parse invalid wire-format data");
        }
      } else if (sub.Tag == "views_count") {
        message.ViewsCount = sub.AttrGetter().OptionalInt("count");
      } else if (sub.Tag == "forwards_count") {
        message.ForwardsCount = sub.AttrGetter().OptionalInt("count");
      } else if (sub.Tag == "reactions") {
        auto& counts = message.ReactionCounts.emplace();
        for (const auto& reaction : sub.GetChildren()) {
          auto r = reaction.AttrGetter();
          counts[r.OptionalString("code")] = r.OptionalInt("count");
        }
      }
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

void Notifications::handleNewsletterNotification(const Context&, const Node& node) {
  auto attrs = node.AttrGetter();
  events::NewsletterLiveUpdate event;
  event.JID = attrs.JID("from");
  event.Time = attrs.UnixTime("t");
  event.Messages = parseNewsletterMessages(node.GetChildByTag("live_updates", "messages"));
  client_.dispatchEvent(event);
}

namespace {

// The first kind of "mex" update the document holds, filled from its value.
template <class E>
bool tryMex(const hublet::JSON& data, std::string_view key, const events::MexNotificationData& mex,
            std::optional<events::Event>& out) {
  const hublet::JSON* value = data[key];
  if (!value || value->isNull()) return false;
  E event;
  event.UnmarshalJSON(value->stringified());
  event.Mex = mex;
  out = std::move(event);
  return true;
}

}  // namespace

void Notifications::handleMexNotification(const Context&, const Node& node) {
  const Time ts = node.AttrGetter().OptionalUnixTime("t");
  for (const auto& update : node.GetChildrenByTag("update")) {
    const auto* bytes = update.contentBytes();
    if (!bytes) continue;
    const events::MexNotificationData mex{ts, update.AttrGetter().OptionalString("op_name")};
    std::optional<events::Event> event;
    try {
      const hublet::JSON document = hublet::JSON::parse(std::span<const std::uint8_t>(*bytes));
      if (!document.objectValue()) throw Error("json: cannot unmarshal a non-object document");
      const hublet::JSON* data = document["data"];
      if (data && data->objectValue()) {
        tryMex<events::NewsletterJoin>(*data, "xwa2_notify_newsletter_on_join", mex, event) ||
            tryMex<events::NewsletterLeave>(*data, "xwa2_notify_newsletter_on_leave", mex, event) ||
            tryMex<events::NewsletterMuteChange>(*data, "xwa2_notify_newsletter_on_mute_change",
                                                 mex, event) ||
            tryMex<events::NewsletterMilestone>(*data, "xwa2_notify_newsletter_milestone", mex,
                                                event) ||
            tryMex<events::NotifyAccountReachoutTimelock>(
                *data, "xwa2_notify_account_reachout_timelock", mex, event);
      }
    } catch (...) {
      client_.Log->Errorf("Failed to unmarshal JSON in mex event: %v", std::current_exception());
      continue;
    }
    if (event) client_.dispatchEvent(*event);
  }
}

void Notifications::handleStatusNotification(const Context&, const Node& node) {
  auto [set, found] = node.GetOptionalChildByTag("set");
  if (!found) {
    client_.Log->Debugf("Status notifcation did not contain child with tag 'set'");
    return;
  }
  const auto* bytes = set.contentBytes();
  if (!bytes) {
    const char* kind = set.contentNodes()  ? "[]binary.Node"
                       : set.contentText() ? "string"
                                           : "<nil>";
    client_.Log->Warnf("Set status notification has unexpected content (%T)", kind);
    return;
  }
  auto attrs = node.AttrGetter();
  events::UserAbout event;
  event.JID = attrs.JID("from");
  event.Status = std::string(bytes->begin(), bytes->end());
  event.Timestamp = attrs.UnixTime("t");
  client_.dispatchEvent(event);
}

}  // namespace velmora
