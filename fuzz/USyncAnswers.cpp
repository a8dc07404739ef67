// The readers of user sync answers. The first byte picks the reader and the
// number of users asked; the rest is the answer's "list" node in the frame
// encoding (without the flag byte). A reader may refuse an answer with an
// error, never crash, hang or give back more users than were asked.
#include <cstdint>
#include <set>
#include <span>

#include "fuzz/Expect.hpp"
#include "velmora/binary/Decoder.hpp"
#include "velmora/client/USyncAnswers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  velmora::binary::Node list;
  try {
    list = velmora::binary::Unmarshal(std::span(data + 1, size - 1));
  } catch (const std::exception&) {
    return 0;
  }
  const std::size_t asked = data[0] >> 1;
  try {
    if (data[0] & 1) {
      const auto answer = velmora::parseUserInfoAnswer(list, asked);
      FUZZ_EXPECT(answer.users.size() <= asked);
      FUZZ_EXPECT(answer.pairs.size() <= answer.users.size());
      std::set<velmora::types::JID> users;
      for (const auto& user : answer.users)
        FUZZ_EXPECT(users.insert(user.user).second);
    } else {
      const auto answer = velmora::parsePhoneLookupAnswer(list, asked);
      FUZZ_EXPECT(answer.responses.size() <= asked);
      FUZZ_EXPECT(answer.pairs.size() <= answer.responses.size());
      for (const auto& pair : answer.pairs)
        FUZZ_EXPECT(pair.LID.Server == velmora::types::LIDServer &&
                    pair.PN.Server == velmora::types::DefaultUserServer);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
