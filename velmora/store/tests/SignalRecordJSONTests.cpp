#include <gtest/gtest.h>
#include <sender_key_record.h>
#include <session_record.h>
#include <signal_protocol.h>

#include "HubletJSON/JSON.hpp"
#include "velmora/store/SignalRecordJSON.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/keys/SignalContext.hpp"

namespace velmora::store {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

bool layerReadsSession(const SignalRecordBytes& record) {
  session_record* parsed = nullptr;
  const int rc = session_record_deserialize(&parsed, record.data(), record.size(),
                                            util::keys::SignalContext());
  SIGNAL_UNREF(parsed);
  return rc == 0;
}

TEST(SignalRecordJSONTests, DocumentsWithNullsAndShortKeysReachTheLayer) {
  const std::string key32(43, 'A');  // 32 zero bytes in Base64 without padding
  const std::string pub = "\"" + key32 + "=\"";
  const auto record = SessionRecordFromJSON(bytes(
      "{\"SessionState\":{\"LocalIdentityPublic\":" + pub +
      ",\"LocalRegistrationID\":7,\"NeedsRefresh\":false,"
      "\"PendingKeyExchange\":null,\"PendingPreKey\":{\"PreKeyID\":{\"Value\":0,\"IsEmpty\":true},"
      "\"SignedPreKeyID\":1,"
      "\"BaseKey\":" +
      pub + "},\"PreviousCounter\":0,\"ReceiverChains\":null,\"RemoteIdentityPublic\":" + pub +
      ","
      "\"RemoteRegistrationID\":9,\"RootKey\":" +
      pub +
      ",\"SenderBaseKey\":null,\"SenderChain\":null,\"SessionVersion\":3},"
      "\"PreviousStates\":null}"));
  EXPECT_TRUE(layerReadsSession(record));
  const auto back = hublet::JSON::parse(std::span<const std::uint8_t>(SessionRecordToJSON(record)));
  const auto* state = back["SessionState"];
  EXPECT_EQ(*(*state)["LocalIdentityPublic"],
            hublet::JSON(key32 + "="));  // still without the type byte
  EXPECT_EQ(*(*(*(*state)["PendingPreKey"])["PreKeyID"])["IsEmpty"], hublet::JSON(true));
  EXPECT_TRUE((*state)["SenderChain"]->isNull());

  EXPECT_TRUE(layerReadsSession(
      SessionRecordFromJSON(bytes("{\"SessionState\":null,\"PreviousStates\":[]}"))));
}

TEST(SignalRecordJSONTests, MalformedDocumentsAreErrors) {
  for (const char* doc : {"", "[]", "{\"SessionState\":{\"RootKey\":\"***\"}}",
                          "{\"SessionState\":{\"SessionVersion\":-1}}", "{\"PreviousStates\":{}}"})
    EXPECT_THROW(SessionRecordFromJSON(bytes(doc)), Error) << doc;
  EXPECT_THROW(SenderKeyRecordFromJSON(bytes("{\"SenderKeyStates\":[{\"KeyID\":\"x\"}]}")), Error);
  EXPECT_THROW(SessionRecordToJSON({0xff, 0xff}), Error);
}

}  // namespace
}  // namespace velmora::store
