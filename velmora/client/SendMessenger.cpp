// Messenger-mode messages: per-device encryption of a message transport
// (its padding inside, the enc node at version 3) and the node attributes a
// Messenger application message calls for. Only resends use them.
#include "velmora/client/Client.hpp"
#include "velmora/client/MessagePadding.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/client/SendSignal.hpp"
#include "velmora/util/Format.hpp"
#include "waArmadilloApplication/WAArmadilloApplication.pb.h"
#include "waConsumerApplication/WAConsumerApplication.pb.h"
#include "waMsgTransport/WAMsgTransport.pb.h"

namespace velmora {

using util::errorf;
using WAConsumerApplication::ConsumerApplication;

// Content decides first, then a revoke in the application data; a message with neither is plain
// "text". Cases that leave NodeType empty get it filled in after the switch.
fbMessageAttributes getAttrsFromFBConsumerMessage(const ConsumerApplication& msg) {
  fbMessageAttributes attrs;
  const auto& payload = msg.payload();
  if (payload.has_content()) {
    const auto& content = payload.content();
    using C = ConsumerApplication::Content;
    switch (content.content_case()) {
      case C::kLiveLocationMessage:
      case C::kLocationMessage:
        attrs.NodeMediaType = "location";
        break;
      case C::kStickerMessage:
        attrs.NodeMediaType = "sticker";
        break;
      case C::kDocumentMessage:
        attrs.NodeMediaType = "document";
        break;
      case C::kContactsArrayMessage:
        attrs.NodeMediaType = "contact_array";
        break;
      case C::kContactMessage:
        attrs.NodeMediaType = "vcard";
        break;
      case C::kVideoMessage:
        attrs.NodeMediaType = "video";
        break;
      case C::kImageMessage:
        attrs.NodeMediaType = "image";
        break;
      case C::kAudioMessage:
        attrs.NodeMediaType = content.audiomessage().ptt() ? "ptt" : "audio";
        break;
      // A view-once message holding neither image nor video leaves the media type empty, so it
      // ends up as "text" rather than "media".
      case C::kViewOnceMessage:
        if (content.viewoncemessage().has_imagemessage())
          attrs.NodeMediaType = "image";
        else if (content.viewoncemessage().has_videomessage())
          attrs.NodeMediaType = "video";
        break;
      case C::kReactionMessage:
        attrs.NodeType = "reaction";
        attrs.DecryptFail = "hide";
        break;
      // NodeType stays empty here, so an edit goes out as "text" with EditCode "1".
      case C::kEditMessage:
        // From a character: g++ 12 warns falsely (-Wrestrict) on a short literal here.
        attrs.EditCode = std::string(1, '1');
        attrs.DecryptFail = "hide";
        break;
      case C::kPollCreationMessage:
        attrs.NodeType = "poll";
        attrs.PollType = "creation";
        break;
      case C::kPollUpdateMessage:
        attrs.NodeType = "poll";
        attrs.DecryptFail = "hide";
        attrs.PollType = "vote";
        break;
      case C::kExtendedTextMessage:
      case C::kMessageText:
        attrs.NodeType = "text";
        break;
      default:
        break;
    }
    // Derived from the media type: a voice note has "ptt" and becomes "media", while an edit or an
    // unlisted content case has none and becomes "text". Reactions and polls set their own type
    // above and keep it.
    if (attrs.NodeType.empty()) attrs.NodeType = attrs.NodeMediaType.empty() ? "text" : "media";
    return attrs;
  }
  if (payload.has_applicationdata() && payload.applicationdata().has_revoke()) {
    const auto& revoke = payload.applicationdata().revoke();
    attrs.NodeType = "text";
    // "7" needs a key that is present and marked fromme; a missing key counts like someone else's
    // message and gives "8".
    attrs.EditCode = std::string(1, revoke.has_key() && revoke.key().fromme() ? '7' : '8');
    attrs.DecryptFail = "hide";
    return attrs;
  }
  attrs.NodeType = "text";
  return attrs;
}

fbMessageAttributes getAttrsFromFBMessage(const google::protobuf::Message* msg) {
  // dynamic_cast on a null pointer yields null, so a null msg falls through both casts to the text
  // default without being dereferenced.
  if (const auto* consumer = dynamic_cast<const ConsumerApplication*>(msg))
    return getAttrsFromFBConsumerMessage(*consumer);
  fbMessageAttributes attrs;
  if (dynamic_cast<const WAArmadilloApplication::Armadillo*>(msg)) {
    attrs.NodeType = "media";
    attrs.NodeMediaType = "document";
    return attrs;
  }
  attrs.NodeType = "text";
  return attrs;
}

// The order matters: a session has to be in place before encrypting, and the transport is encoded
// first so that a failed encoding leaves the session's ratchet where it was.
Node MessageSender::encryptMessageForDeviceV3(
    const Context& ctx, const WAMsgTransport::MessageTransport_Payload& payload,
    const WAMsgTransport::MessageTransport_Protocol_Ancillary_SenderKeyDistributionMessage* skdm,
    const WAMsgTransport::MessageTransport_Protocol_Integral_DeviceSentMessage* dsm, const JID& to,
    const std::optional<PreKeyBundle>& bundle, const binary::AttrMap& encAttrs) {
  const types::SignalAddress address = to.SignalAddress();
  // A bundle is processed even when a session is already stored. Without one a stored session is
  // required, and ErrNoSession leaves before anything is built.
  if (bundle) {
    client_.Log->Debugf("Processing prekey bundle for %s", to);
    processBundleTrusting(ctx, to, *bundle);
  } else if (!client_.Store->ContainsSession(ctx, address)) {
    throw ErrNoSession;
  }
  WAMsgTransport::MessageTransport transport;
  *transport.mutable_payload() = payload;
  auto* integral = transport.mutable_protocol()->mutable_integral();
  // Padding an empty message yields the padding bytes alone. They travel as a field of the
  // transport, so the encoded plaintext gets no further padding before encryption.
  const binary::Bytes padding = padMessage({});
  integral->set_padding(std::string(padding.begin(), padding.end()));
  if (dsm) *integral->mutable_dsm() = *dsm;
  if (skdm) *transport.mutable_protocol()->mutable_ancillary()->mutable_skdm() = *skdm;
  binary::Bytes plaintext;
  try {
    plaintext = marshalProto(transport, "protobuf encoding failed");
  } catch (...) {
    // Wrapping keeps both layers in the text: "failed to marshal message transport: protobuf
    // encoding failed: ...".
    throw errorf("failed to marshal message transport: %w", std::current_exception());
  }
  sendsignal::Ciphertext ciphertext;
  try {
    ciphertext = sendsignal::encrypt(*client_.Store, ctx, address, plaintext);
  } catch (...) {
    throw errorf("cipher encryption failed: %w", std::current_exception());
  }
  // The type tells the receiver whether the ciphertext also carries the session setup ("pkmsg") or
  // relies on an established session ("msg"). encAttrs is applied afterwards, so an entry named
  // "v" or "type" there replaces the value set here.
  binary::AttrMap attrs{{"v", "3"}, {"type", ciphertext.preKeyMessage ? "pkmsg" : "msg"}};
  for (const auto& [key, value] : encAttrs)
    attrs[key] = value;
  return Node("enc", std::move(attrs), std::move(ciphertext.data));
}

}  // namespace velmora
