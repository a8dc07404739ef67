// Pieces of the receiving path shared by its files and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/client/Client.hpp"

namespace WAWebProtobufsE2E {
class MessageSecretMessage;
}

namespace velmora {

// The Signal layer's failures that decide how a node is answered.
inline const Error ErrUntrustedIdentity{"untrusted identity"};
inline const Error ErrOldCounter{"received message with old counter"};
inline const Error ErrNoSenderKey{"no sender key"};

// SHA-256 over the ciphertext, then a zero byte and each extra input, then
// two zero bytes: the key of the decrypted-event buffer.
store::Hash32 ciphertextHash(const binary::Bytes& ciphertext,
                             const std::vector<std::string>& extra);

// The key for a message that refers to a message with a secret, and the
// additional data for use cases that have one.
std::pair<binary::Bytes, std::optional<binary::Bytes>> generateMsgSecretKey(
    std::string_view useCase, const JID& modificationSender, const std::string& targetMessageID,
    const binary::Bytes& secret, const JID& targetMessageSender);

// Opens a bot's encrypted secret message.
binary::Bytes decryptBotMessage(const binary::Bytes& messageSecret,
                                const WAWebProtobufsE2E::MessageSecretMessage& encrypted,
                                const std::string& messageID, const types::MessageInfo& info,
                                const JID& targetSender);

// The plaintext of an "msmsg" child from a bot (no padding, no buffer).
binary::Bytes decryptBotChild(Client& client, const Context& ctx, const types::MessageInfo& info,
                              const Node& child);

}  // namespace velmora
