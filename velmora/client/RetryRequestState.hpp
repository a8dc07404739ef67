// What the client remembers about the retry receipts its peers send for the
// client's own messages: how many each device sent for each message, and
// when a fresh Signal session was last set up with each peer, so that a
// peer stuck failing cannot make the client resend or rebuild without end.
//
// Threading: the client's strand. Each class owns its entries.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace velmora {

class IncomingRetryCounts {
 public:
  // The count of this receipt from the device for the message, from 1.
  int next(const types::JID& requester, const std::string& id) {
    return ++counts_[{requester, id}];
  }

 private:
  std::map<std::pair<types::JID, std::string>, int> counts_;
};

class SessionRecreations {
 public:
  // A session is set up anew for a repeated retry at most once this often.
  static constexpr auto Interval = std::chrono::hours(1);

  // Whether the retry from jid is answered from a fresh session, and why:
  // always when there is no session; for a second retry or later, when the
  // last fresh one was made over an interval ago. A yes counts as made now.
  std::pair<std::string, bool> decide(const types::JID& jid, bool hasSession, int retryCount,
                                      Time now) {
    if (!hasSession) {
      made_[jid] = now;
      return {"we don't have a Signal session with them", true};
    }
    if (retryCount < 2) return {"", false};
    auto it = made_.find(jid);
    if (it == made_.end() || it->second + Interval < now) {
      made_[jid] = now;
      return {"retry count > 1 and over an hour since last recreation", true};
    }
    return {"", false};
  }

 private:
  std::map<types::JID, Time> made_;
};

}  // namespace velmora
