// QR pairing and the registration of this device that every way of linking
// ends in: the server's "pair-device" refs become QR texts, and its
// "pair-success" is checked, countersigned, stored and confirmed.
#include "velmora/client/Pair.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>

#include <cstdlib>
#include <cstring>

#include "velmora/client/Client.hpp"
#include "velmora/client/Linking.hpp"
#include "velmora/store/ClientPayload.hpp"
#include "velmora/store/DeviceProps.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;
using binary::NodeList;
using util::format;

namespace {

socket::Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  socket::Bytes out;
  for (auto part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool verifyAccountSignature(const WAAdv::ADVSignedDeviceIdentity& deviceIdentity,
                            const util::keys::KeyPair& identityKey, bool hosted) {
  if (deviceIdentity.accountsignaturekey().size() != 32 ||
      deviceIdentity.accountsignature().size() != 64)
    return false;
  const socket::Bytes message =
      concat({hosted ? std::span<const std::uint8_t>(AdvHostedAccountSignaturePrefix)
                     : std::span<const std::uint8_t>(AdvAccountSignaturePrefix),
              bytesOf(deviceIdentity.details()), identityKey.Pub});
  util::keys::Key32 signer{};
  std::memcpy(signer.data(), deviceIdentity.accountsignaturekey().data(), 32);
  util::keys::Signature64 signature{};
  std::memcpy(signature.data(), deviceIdentity.accountsignature().data(), 64);
  return util::keys::VerifySignature(signer, message.data(), message.size(), signature);
}

util::keys::Signature64 generateDeviceSignature(
    const WAAdv::ADVSignedDeviceIdentity& deviceIdentity, const util::keys::KeyPair& identityKey) {
  const socket::Bytes message =
      concat({AdvDeviceSignaturePrefix, bytesOf(deviceIdentity.details()), identityKey.Pub,
              bytesOf(deviceIdentity.accountsignaturekey())});
  return util::keys::SignMessage(identityKey, message);
}

asio::awaitable<void> Linking::handleIQ(Context ctx, Node node) {
  const auto children = node.GetChildren();
  if (children.size() != 1) co_return;
  auto attrs = node.AttrGetter();
  if (attrs.OptionalJIDOrEmpty("from") != types::ServerJID) co_return;
  if (children[0].Tag == "pair-device")
    co_await handlePairDevice(std::move(ctx), std::move(node));
  else if (children[0].Tag == "pair-success")
    co_await handlePairSuccess(std::move(ctx), std::move(node));
}

const std::shared_ptr<Signal>& Linking::expectedDisconnect() const {
  return client_.expectedDisconnect_;
}

std::string Linking::qrClientType() const {
  if (!client_.QRClientType.empty()) return client_.QRClientType;
  switch (store::DeviceProps().platformtype()) {
    case WACompanionReg::DeviceProps::CHROME:
      return "1";
    case WACompanionReg::DeviceProps::FIREFOX:
      return "3";
    case WACompanionReg::DeviceProps::IE:
      return "4";
    case WACompanionReg::DeviceProps::OPERA:
      return "5";
    case WACompanionReg::DeviceProps::SAFARI:
      return "6";
    case WACompanionReg::DeviceProps::EDGE:
      return "2";
    case WACompanionReg::DeviceProps::ANDROID_PHONE:
      return "e";
    case WACompanionReg::DeviceProps::UWP:
      return "8";
    default:
      break;
  }
  switch (store::BaseClientPayload().useragent().platform()) {
    case WAWebProtobufsWa6::ClientPayload::UserAgent::WEB:
      return "9";
    case WAWebProtobufsWa6::ClientPayload::UserAgent::MACOS:
      return "c";
    default:
      return "0";
  }
}

std::string Linking::makeQRData(const socket::Bytes& ref, const std::string& clientType) const {
  std::string out(QRLinkPrefix);
  out.append(ref.begin(), ref.end());
  out += ",";
  out += util::base64Encode(client_.Store->NoiseKey.Pub);
  out += ",";
  out += util::base64Encode(client_.Store->IdentityKey.Pub);
  out += ",";
  out += util::base64Encode(client_.Store->AdvSecretKey);
  out += ",";
  out += clientType;
  return out;
}

asio::awaitable<void> Linking::handlePairDevice(Context ctx, Node node) {
  client_.paired_ = false;
  auto attrs = node.AttrGetter();
  Node ack("iq", {{"to", attrs.OptionalJIDOrEmpty("from")},
                  {"id", attrs.OptionalString("id")},
                  {"type", std::string("result")}});
  try {
    co_await client_.infoQueries().sendNode(ctx, std::move(ack));
  } catch (...) {
    client_.Log->Errorf("Failed to send acknowledgement for pair-device request: %v",
                        std::current_exception());
  }
  const Node pairDevice = node.GetChildByTag("pair-device");
  std::vector<std::string> codes;
  const auto clientType = qrClientType();
  const auto children = pairDevice.GetChildren();
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    if (child.Tag != "ref") {
      client_.Log->Warnf("pair-device node contains unexpected child tag %s at index %d", child.Tag,
                         i);
      continue;
    }
    if (const auto* ref = child.contentBytes()) {
      codes.push_back(makeQRData(*ref, clientType));
    } else if (const auto* text = child.contentText()) {
      codes.push_back(makeQRData(socket::Bytes(text->begin(), text->end()), clientType));
    } else {
      client_.Log->Warnf("pair-device node contains unexpected child content type %s at index %d",
                         child.hasContent() ? "node list" : "nil", i);
    }
  }
  client_.dispatchEvent(events::QR{std::move(codes)});
}

asio::awaitable<void> Linking::handlePairSuccess(Context ctx, Node node) {
  auto attrs = node.AttrGetter();
  const Time serverTime = attrs.OptionalUnixTime("t");
  if (!IsZero(serverTime)) {
    const auto local = std::chrono::round<std::chrono::seconds>(client_.timing_->wallNow());
    client_.serverTimeOffset_ = std::chrono::duration_cast<Duration>(serverTime - local).count();
  }
  const std::string id = attrs.OptionalString("id");
  const Node success = node.GetChildByTag("pair-success");
  socket::Bytes identity;
  const Node identityNode = success.GetChildByTag("device-identity");
  if (const auto* b = identityNode.contentBytes()) identity = *b;
  const std::string business = success.GetChildByTag("biz").AttrGetter().OptionalString("name");
  // Named: the attribute reader refers to the node it reads.
  const Node device = success.GetChildByTag("device");
  auto deviceAttrs = device.AttrGetter();
  const JID jid = deviceAttrs.OptionalJIDOrEmpty("jid");
  const JID lid = deviceAttrs.OptionalJIDOrEmpty("lid");
  const std::string platform =
      success.GetChildByTag("platform").AttrGetter().OptionalString("name");
  auto props = std::make_shared<WACompanionReg::ClientPairingProps>();
  const Node propsNode = success.GetChildByTag("client-props");
  if (const auto* b = propsNode.contentBytes()) {
    if (!props->ParseFromArray(b->data(), static_cast<int>(b->size())))
      client_.Log->Warnf(
          "Failed to parse client pairing props: %v",
          std::make_exception_ptr(Error("proto: cannot parse invalid wire-format data")));
  }
  // A pair-success without an id cannot be answered or confirmed; the
  // server would wait for a confirmation that never comes, so it is
  // reported as a failed pairing instead.
  // The client keeps its parts alive.
  auto self = client_.shared_from_this();
  client_.spawn(
      [self, this, ctx, identity, id, business, platform, jid, lid,
       props]() -> asio::awaitable<void> {
        std::exception_ptr failure;
        try {
          if (id.empty()) throw Error("pair-success message has no request id");
          co_await handlePair(ctx, identity, id, business, platform, jid, lid);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          self->Log->Errorf("Failed to pair device: %v", failure);
          co_await self->Disconnect();
          self->dispatchEvent(events::PairError{jid, lid, business, platform, props, failure});
          co_return;
        }
        self->Log->Infof("Successfully paired %s", self->getOwnID().String());
        self->spawn([self]() { return self->sendUnifiedSession(false); }, "unified session");
        self->dispatchEvent(events::PairSuccess{jid, lid, business, platform, props});
      },
      "pairing");
  co_return;
}

asio::awaitable<void> Linking::handlePair(Context ctx, socket::Bytes deviceIdentity,
                                          std::string reqID, std::string businessName,
                                          std::string platform, JID jid, JID lid) {
  WAAdv::ADVSignedDeviceIdentityHMAC container;
  if (!container.ParseFromArray(deviceIdentity.data(), static_cast<int>(deviceIdentity.size()))) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairProtoError(
        "failed to parse device identity container in pair success message",
        std::make_exception_ptr(Error("proto: cannot parse invalid wire-format data")));
  }
  const bool hostedAccount = container.accounttype() == WAAdv::HOSTED;
  {
    const socket::Bytes input =
        concat({hostedAccount ? std::span<const std::uint8_t>(AdvHostedAccountSignaturePrefix)
                              : std::span<const std::uint8_t>(),
                bytesOf(container.details())});
    std::uint8_t mac[32];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), client_.Store->AdvSecretKey.data(),
         static_cast<int>(client_.Store->AdvSecretKey.size()), input.data(), input.size(), mac,
         &macLength);
    const auto& expected = container.hmac();
    if (expected.size() != macLength || CRYPTO_memcmp(mac, expected.data(), macLength) != 0) {
      client_.Log->Warnf("Invalid HMAC from pair success message");
      co_await sendPairError(ctx, reqID, 401, "hmac-mismatch");
      throw ErrPairInvalidDeviceIdentityHMAC;
    }
  }
  const auto protoFailure = [] {
    return std::make_exception_ptr(Error("proto: cannot parse invalid wire-format data"));
  };
  WAAdv::ADVSignedDeviceIdentity signedIdentity;
  if (!signedIdentity.ParseFromString(container.details())) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairProtoError("failed to parse signed device identity in pair success message",
                         protoFailure());
  }
  WAAdv::ADVDeviceIdentity details;
  if (!details.ParseFromString(signedIdentity.details())) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairProtoError("failed to parse device identity details in pair success message",
                         protoFailure());
  }
  if (!verifyAccountSignature(signedIdentity, client_.Store->IdentityKey,
                              details.devicetype() == WAAdv::HOSTED)) {
    co_await sendPairError(ctx, reqID, 401, "signature-mismatch");
    throw ErrPairInvalidDeviceSignature;
  }
  const auto deviceSignature = generateDeviceSignature(signedIdentity, client_.Store->IdentityKey);
  signedIdentity.set_devicesignature(deviceSignature.data(), deviceSignature.size());

  if (client_.PrePairCallback && !client_.PrePairCallback(jid, platform, businessName)) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw ErrPairRejectedLocally;
  }

  client_.Store->Account = signedIdentity;
  util::keys::Key32 mainDeviceIdentity{};
  std::memcpy(mainDeviceIdentity.data(), signedIdentity.accountsignaturekey().data(), 32);
  signedIdentity.clear_accountsignaturekey();
  std::string selfSigned;
  if (!signedIdentity.SerializeToString(&selfSigned)) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairProtoError("failed to marshal self-signed device identity",
                         std::make_exception_ptr(Error("proto: cannot serialize")));
  }

  client_.Store->ID = jid;
  client_.Store->LID = lid;
  client_.Store->BusinessName = businessName;
  client_.Store->Platform = platform;
  std::exception_ptr saveFailure;
  try {
    client_.Store->Save(ctx);
  } catch (...) {
    saveFailure = std::current_exception();
  }
  if (saveFailure) {
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairDatabaseError("failed to save device store", saveFailure);
  }
  client_.StoreLIDPNMapping(ctx, lid, jid);

  // A pairing that fails once the device is stored leaves no half-linked
  // device behind.
  const auto deleteDevice = [this, &ctx] {
    try {
      client_.Store->Delete(ctx);
    } catch (...) {
      client_.Log->Errorf("Failed to delete device after pairing failure: %v",
                          std::current_exception());
    }
  };
  std::exception_ptr identityFailure;
  try {
    if (!client_.Store->Identities) throw Error("no identity store");
    client_.Store->Identities->PutIdentity(ctx, lid.SignalAddressUser() + ":0", mainDeviceIdentity);
  } catch (...) {
    identityFailure = std::current_exception();
  }
  if (identityFailure) {
    deleteDevice();
    co_await sendPairError(ctx, reqID, 500, "internal-error");
    throw PairDatabaseError("failed to store main device identity", identityFailure);
  }

  // The server closes the stream once it has the confirmation; the login
  // with the new identity follows the 515.
  client_.expectDisconnect();
  client_.paired_ = true;

  Node identityNode("device-identity", {{"key-index", std::to_string(details.keyindex())}},
                    socket::Bytes(selfSigned.begin(), selfSigned.end()));
  Node confirmation("iq",
                    {{"to", types::ServerJID}, {"type", std::string("result")}, {"id", reqID}},
                    NodeList{Node("pair-device-sign", {}, NodeList{std::move(identityNode)})});
  std::exception_ptr sendFailure;
  try {
    co_await client_.infoQueries().sendNode(ctx, std::move(confirmation));
  } catch (...) {
    sendFailure = std::current_exception();
  }
  if (sendFailure) {
    deleteDevice();
    throw Error::wrap("failed to send pairing confirmation", sendFailure);
  }
}

asio::awaitable<void> Linking::sendPairError(Context ctx, std::string id, int code,
                                             std::string text) {
  Node node("iq", {{"to", types::ServerJID}, {"type", std::string("error")}, {"id", id}},
            NodeList{Node("error", {{"code", std::int64_t{code}}, {"text", text}})});
  try {
    co_await client_.infoQueries().sendNode(ctx, std::move(node));
  } catch (...) {
    client_.Log->Errorf("Failed to send pair error node: %v", std::current_exception());
  }
}

void Linking::rotateADVSecret(const Context&) {
  const std::string oldSecret = util::base64Encode(client_.Store->AdvSecretKey);
  socket::Bytes fresh(32);
  if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) std::abort();
  client_.Store->AdvSecretKey = fresh;
  client_.dispatchEvent(events::RotateADVSecret{oldSecret, util::base64Encode(fresh)});
}

}  // namespace velmora
