// What one send may be given and what it gives back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/util/Time.hpp"

namespace velmora {

struct SendOptions {
  std::string MessageID;
  types::JID InlineBot;
  bool PeerMessage = false;
  // 0: 75 seconds; negative: no limit.
  Duration Timeout{0};
  std::string NewsletterMediaHandle;
  std::shared_ptr<types::MsgMetaInfo> Meta;
  std::shared_ptr<std::vector<binary::Node>> ExtraNodes;
  bool CheckGroupPermission = false;
};

struct SendTimings {
  Duration LIDLookup{0};
  Duration LockWait{0};
  Duration Marshal{0};
  Duration ParticipantList{0};
  Duration DeviceList{0};
  Duration GroupEncrypt{0};
  Duration DeviceEncrypt{0};
  Duration NodeSend{0};
  Duration ResponseWait{0};
  Duration Retry{0};
};

struct SendOutcome {
  Time Timestamp;
  std::string MessageID;
  std::int64_t ServerID = 0;
  SendTimings Timings;
  types::JID SenderJID;
  types::JID RecipientJID;
};

}  // namespace velmora
