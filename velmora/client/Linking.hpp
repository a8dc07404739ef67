// The client's linking as a companion device: the server's pair-device and
// pair-success requests (QR codes and the pairing itself), the phone-code
// way and the passkey way, and the rotation of the ADV secret that makes
// shown QR codes stale.
//
// Threading: the client's strand, like the Client that owns it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "velmora/binary/Node.hpp"
#include "velmora/client/PasskeyLinking.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/types/Newsletter.hpp"
#include "velmora/types/User.hpp"
#include "velmora/util/Context.hpp"

namespace velmora {

class Client;
class Signal;
struct PhoneLinkingCache;

class Linking {
 public:
  explicit Linking(Client& client) : client_(client) {}

  // The handler of "iq" nodes from the server.
  boost::asio::awaitable<void> handleIQ(Context ctx, binary::Node node);

  // The client type put into QR codes: the client's setting, or the one
  // that names this device's platform.
  std::string qrClientType() const;
  // New QR codes carry the new secret; those shown before no longer link.
  void rotateADVSecret(const Context& ctx);

  // Asks the server for a phone-code linking of the account with that
  // number and returns the code to show ("ABCD-EFGH").
  boost::asio::awaitable<std::string> pairPhone(Context ctx, std::string phone,
                                                bool showPushNotification, std::string clientType,
                                                std::string clientDisplayName);
  boost::asio::awaitable<void> tryHandleCodePairNotification(Context ctx, binary::Node node);
  // The phone-code linking under way; none before PairPhone and after its end.
  const std::shared_ptr<const PhoneLinkingCache>& phoneLinking() const { return phoneLinking_; }

  // Sends the companion's keys to the phone once the person confirmed the
  // passkey code.
  boost::asio::awaitable<void> sendPasskeyConfirmation(Context ctx);
  boost::asio::awaitable<void> handlePasskeyNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> tryHandlePasskeyContinuationNotification(Context ctx,
                                                                        binary::Node node);
  PasskeyLinking& passkeyLinking() { return passkeyLinking_; }
  // Set while the client expects the server to close the stream, as it does
  // once a linking succeeded; the QR codes stop then.
  const std::shared_ptr<Signal>& expectedDisconnect() const;

 private:
  boost::asio::awaitable<void> handlePairDevice(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handlePairSuccess(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handlePair(Context ctx, socket::Bytes deviceIdentity,
                                          std::string reqID, std::string businessName,
                                          std::string platform, types::JID jid, types::JID lid);
  std::string makeQRData(const socket::Bytes& ref, const std::string& clientType) const;
  boost::asio::awaitable<void> sendPairError(Context ctx, std::string id, int code,
                                             std::string text);
  boost::asio::awaitable<void> handleCodePairNotification(Context ctx, binary::Node node);
  boost::asio::awaitable<void> handlePasskeyContinuationNotification(Context ctx,
                                                                     binary::Node node);
  boost::asio::awaitable<types::WebAuthnPublicKey> getPasskeyRequestOptions(Context ctx);

  Client& client_;
  std::shared_ptr<const PhoneLinkingCache> phoneLinking_;
  PasskeyLinking passkeyLinking_;
};

}  // namespace velmora
