// Error values of the WhatsApp client and the error types that carry what a
// server answer said.
#pragma once

#include <optional>
#include <string>

#include "velmora/binary/Node.hpp"
#include "velmora/util/Error.hpp"

namespace velmora {

inline const Error ErrClientIsNil{"client is nil"};
inline const Error ErrNoSession{"can't encrypt message for device: no signal session established"};
inline const Error ErrIQTimedOut{"info query timed out"};
inline const Error ErrNotConnected{"websocket not connected"};
inline const Error ErrNotLoggedIn{"the store doesn't contain a device JID"};
inline const Error ErrNoWhatsAppRootKey{
    "no WhatsApp root key is configured in this build (it is set with "
    "-DPARLORIX_WHATSAPP_ROOT_KEY=<64 hex digits> when the build is configured)"};
inline const Error ErrMessageTimedOut{"timed out waiting for message send response"};
inline const Error ErrAlreadyConnected{"websocket is already connected"};
inline const Error ErrPhoneNumberTooShort{"phone number too short"};
inline const Error ErrPhoneNumberIsNotInternational{
    "international phone number required (must not start with 0)"};
inline const Error ErrQRAlreadyConnected{"GetQRChannel must be called before connecting"};
inline const Error ErrQRStoreContainsID{
    "GetQRChannel can only be called when there's no user ID in the client's Store"};
inline const Error ErrAppStateRateLimited{"app state fetch is rate limited by the server"};
inline const Error ErrPairInvalidDeviceIdentityHMAC{
    "invalid device identity HMAC in pair success message"};
inline const Error ErrPairInvalidDeviceSignature{
    "invalid device signature in pair success message"};
inline const Error ErrPairRejectedLocally{"local PrePairCallback rejected pairing"};
inline const Error ErrNotInGroup{"you're not participating in that group"};
inline const Error ErrGroupNotFound{"that group does not exist"};
inline const Error ErrBroadcastListUnsupported{
    "sending to non-status broadcast lists is not yet supported"};
inline const Error ErrUnknownServer{"can't send message to unknown server"};
inline const Error ErrRecipientADJID{"message recipient must be a user JID with no device part"};
inline const Error ErrServerReturnedError{"server returned error"};
inline const Error ErrInvalidInlineBotID{"invalid inline bot ID"};
inline const Error ErrNoPermissionInGroup{"no permission to send that message in the group"};
inline const Error ErrRecipientNotOnWhatsApp{"recipient is not on WhatsApp"};
inline const Error ErrNoURLPresent{"no url present"};
inline const Error ErrTooShortFile{"file too short"};
inline const Error ErrInvalidMediaHMAC{"invalid media hmac"};
inline const Error ErrInvalidMediaEncSHA256{"hash of media ciphertext doesn't match"};
inline const Error ErrInvalidMediaSHA256{"hash of media plaintext doesn't match"};
inline const Error ErrInvalidUnencryptedMediaSHA256{"hash of unencrypted media doesn't match"};
inline const Error ErrUnknownMediaType{"unknown media type"};
inline const Error ErrNothingDownloadableFound{"didn't find any attachments in message"};
inline const Error ErrEventAlreadyProcessed{"event was already processed"};

// An info query that the server answered with an error, or with something
// that is not an answer at all.
class IQError : public Error {
 public:
  IQError(std::int64_t code, std::string text, std::optional<binary::Node> errorNode = {},
          std::optional<binary::Node> rawNode = {});

  std::int64_t Code;
  std::string Text;
  std::optional<binary::Node> ErrorNode;
  std::optional<binary::Node> RawNode;

  // Two errors with codes compare by code and text; otherwise by the text
  // form of their error nodes.
  bool matches(const Error& target) const override;
};

// A readable error that stands for a server error: it counts as both.
class WrappedIQError : public Error {
 public:
  WrappedIQError(const Error& humanError, const IQError& iqError);
};

class ElementMissingError : public Error {
 public:
  ElementMissingError(std::string tag, std::string in);
  std::string Tag;
  std::string In;
};

// The connection went away before the request was answered.
class DisconnectedError : public Error {
 public:
  explicit DisconnectedError(std::string action, std::optional<binary::Node> node = {});
  std::string Action;
  std::optional<binary::Node> Node;
  bool matches(const Error& target) const override;
};

inline const IQError ErrIQForbidden{403, "forbidden"};
inline const IQError ErrIQNotFound{404, "item-not-found"};
inline const DisconnectedError ErrIQDisconnected{"info query"};

// The IQError of an answer: code and text from its "error" child.
IQError parseIQError(const binary::Node& node);

}  // namespace velmora
