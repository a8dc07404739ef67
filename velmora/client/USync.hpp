// User sync queries: who is on WhatsApp, what a user shows, and the device
// lists that sending encrypts for. The device-list cache lives on the
// Client; these are the plain functions that read and hash device lists.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/User.hpp"
#include "velmora/util/Error.hpp"

namespace velmora {

// One cached device list and the hash the server compares it with.
struct deviceCache {
  std::vector<types::JID> devices;
  std::string dhash;
};

// A bot account and the persona the user sync query names for it.
struct BotListInfo {
  types::JID botAccount;
  std::string personaID;
};

struct usyncOptions {
  std::vector<BotListInfo> bots;
  bool withPrivacyTokens = false;
};

// The lookup itself succeeded, but the LID pairs it learned could not be
// stored: the answers are all here.
class IsOnWhatsAppError : public Error {
 public:
  IsOnWhatsAppError(std::vector<types::IsOnWhatsAppResponse> responses, std::exception_ptr cause)
      : Error(Error::wrap("failed to store LID mappings", cause).text(), cause),
        Responses(std::move(responses)) {}
  std::vector<types::IsOnWhatsAppResponse> Responses;
};

// The most devices one user's list may hold. An account is its phone, at
// most four linked companions and the hosted devices beside them; the
// bound leaves room for more kinds while keeping what one answer can make
// the client cache, and encrypt each message for, small.
inline constexpr std::size_t MaxDevicesPerUser = 64;

// The devices of a "devices" node with a "device-list" child; empty when the
// node is not one. Ids are cut to 16 bits; hosted devices move to the
// hosted servers. Throws velmora::Error for a list of more than
// MaxDevicesPerUser devices.
std::vector<types::JID> parseDeviceList(const types::JID& user, const binary::Node& node);
// Messenger device lists: devices and the server's "dhash"; bounded as
// parseDeviceList.
std::pair<std::vector<types::JID>, std::string> parseFBDeviceList(const types::JID& user,
                                                                  const binary::Node& node);
// "2:" and the first six bytes of the SHA-256 of the sorted device texts.
std::string participantListHashV2(const std::vector<types::JID>& devices);

}  // namespace velmora
