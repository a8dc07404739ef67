// The server's directory of accounts for the user sync and Messenger device
// queries: which phone numbers have accounts, their LIDs and their devices.
// Answers are laid out the way the chat server lays them out; nothing here
// reads the client's code.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "velmora/testsupport/FakeServer.hpp"

namespace velmora::testsupport {

struct FakeAccount {
  std::string phone;  // "15550102030", the user part of the phone JID
  std::string lid;    // the user part of the LID, "" for none
  struct Device {
    int id = 0;
    bool hosted = false;
  };
  std::vector<Device> devices{{0, false}};
  std::string status;
};

class FakeDirectory {
 public:
  // Installs the "usync" and "fbid:devices" answers on the server.
  void install(FakeServer& server);

  std::vector<FakeAccount> accounts;
  // Messenger users (user part on "msgr") and their device ids and hash.
  struct MessengerUser {
    std::vector<int> devices;
    std::string dhash;
  };
  std::map<std::string, MessengerUser> messenger;
  // Groups by their id (the user part of the group JID), as the server
  // describes them: <group id ...> with participant children.
  std::map<std::string, WireNode> groups;
  // Error codes for groups the account may not see (403) and the like.
  std::map<std::string, int> groupErrors;
  int groupQueries = 0;

  // Answer every usync query with this error code instead (0: answer).
  int failWith = 0;
  int usyncQueries = 0;
  int fbidQueries = 0;

  WireNode answerUsync(const WireNode& iq);
  WireNode answerFBID(const WireNode& iq);
  // "w:g2" gets: the participating list, or one group (404 when unknown).
  WireNode answerGroup(const WireNode& iq);

 private:
  const FakeAccount* byJID(const std::string& jid) const;
  const FakeAccount* byPhoneText(const std::string& text) const;
};

}  // namespace velmora::testsupport
