// The Signal layer calls of sending: sessions from bundles, one-to-one and
// group encryption, sender key distribution messages. Each call opens its
// own layer store over the device with the given context (which may carry a
// session cache).
#pragma once

#include <string>

#include "velmora/client/PreKeys.hpp"
#include "velmora/store/Device.hpp"
#include "velmora/util/Context.hpp"

namespace velmora::sendsignal {

// The layer refused a bundle whose identity differs from the stored one.
inline const Error ErrUntrustedIdentity{"untrusted identity"};

struct Ciphertext {
  bool preKeyMessage = false;
  binary::Bytes data;
};

void processBundle(store::Device& device, const Context& ctx, const types::SignalAddress& address,
                   const PreKeyBundle& bundle);
Ciphertext encrypt(store::Device& device, const Context& ctx, const types::SignalAddress& address,
                   const binary::Bytes& plaintext);
// Creates the group's sender key for the sender when there is none.
binary::Bytes senderKeyDistribution(store::Device& device, const Context& ctx,
                                    const std::string& group, const types::SignalAddress& sender);
binary::Bytes groupEncrypt(store::Device& device, const Context& ctx, const std::string& group,
                           const types::SignalAddress& sender, const binary::Bytes& plaintext);

}  // namespace velmora::sendsignal
