// The readers of user sync answers. The first byte picks the reader (its
// low two bits) and the number of users asked (the rest: users "0" to
// "n-1", by phone JID or number); the rest is the answer's "list" node in
// the frame encoding (without the flag byte). A reader may refuse an answer
// with an error, never crash or hang, give back a user that was not asked
// or more answers than were asked, or a device list past its bound.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz/Expect.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/client/USyncAnswers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  velmora::binary::Node list;
  try {
    list = velmora::binary::Unmarshal(std::span(data + 1, size - 1));
  } catch (const std::exception&) {
    return 0;
  }
  const std::size_t asked = data[0] >> 2;
  std::vector<velmora::types::JID> jids;
  std::vector<std::string> phones;
  for (std::size_t i = 0; i < asked; ++i) {
    jids.push_back(velmora::types::NewJID(std::to_string(i), velmora::types::DefaultUserServer));
    phones.push_back("+" + std::to_string(i));
  }
  const std::set<velmora::types::JID> wanted(jids.begin(), jids.end());
  try {
    switch (data[0] & 3) {
      case 0: {
        const auto answer = velmora::parsePhoneLookupAnswer(list, phones);
        FUZZ_EXPECT(answer.responses.size() <= asked);
        FUZZ_EXPECT(answer.pairs.size() <= answer.responses.size());
        for (const auto& pair : answer.pairs)
          FUZZ_EXPECT(pair.LID.Server == velmora::types::LIDServer &&
                      pair.PN.Server == velmora::types::DefaultUserServer);
        break;
      }
      case 1: {
        const auto answer = velmora::parseUserInfoAnswer(list, jids);
        FUZZ_EXPECT(answer.pairs.size() <= answer.users.size());
        std::set<velmora::types::JID> users;
        for (const auto& user : answer.users) {
          FUZZ_EXPECT(wanted.count(user.user) && users.insert(user.user).second);
          FUZZ_EXPECT(user.info.Devices.size() <= velmora::MaxDevicesPerUser);
        }
        break;
      }
      default: {
        const auto answer = velmora::parseDevicesAnswer(list, jids, data[0] & 1);
        std::set<velmora::types::JID> users;
        for (const auto& user : answer) {
          FUZZ_EXPECT(wanted.count(user.user) && users.insert(user.user).second);
          FUZZ_EXPECT(user.devices.size() <= velmora::MaxDevicesPerUser);
        }
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
