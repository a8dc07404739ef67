#include <gtest/gtest.h>

#include "velmora/store/NoopStore.hpp"

namespace velmora::store {
namespace {

TEST(NoopStoreTests, FailsEveryStoreButTheEventBuffer) {
  NoopStore store(ErrDeviceDeleted);
  const Context ctx{};
  const types::JID jid = types::ParseJID("1@s.whatsapp.net");
  const std::function<void()> failing[] = {
      [&] { store.PutIdentity(ctx, "1:0", {}); },
      [&] { store.HasSession(ctx, "1:0"); },
      [&] { store.GetOrGenPreKeys(ctx, 1); },
      [&] { store.GetSenderKey(ctx, "g", "1:0"); },
      [&] { store.GetAppStateVersion(ctx, "regular"); },
      [&] { store.PutPushName(ctx, jid, "x"); },
      [&] { store.GetWASARootSecretID(ctx, jid); },
      [&] { store.GetMessageSecret(ctx, jid, jid, "id"); },
      [&] { store.GetPrivacyToken(ctx, jid); },
      [&] { store.GetNCTSalt(ctx); },
      [&] { store.GetLIDForPN(ctx, jid); },
  };
  for (const auto& call : failing) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_TRUE(e.is(ErrDeviceDeleted));
      EXPECT_STREQ(e.what(), "invalid use of deleted device");
    }
  }

  EXPECT_FALSE(store.GetBufferedEvent(ctx, Hash32{}));
  EXPECT_EQ(store.GetOutgoingEvent(ctx, jid, jid, "id"), (std::pair<std::string, Bytes>{}));
  EXPECT_NO_THROW(store.PutBufferedEvent(ctx, Hash32{}, Bytes{1}, Time{}));
  EXPECT_NO_THROW(store.DeleteOldBufferedHashes(ctx));
  EXPECT_NO_THROW(store.AddOutgoingEvent(ctx, jid, "id", "text", {}));
  bool ran = false;
  store.DoDecryptionTxn(ctx, [&](const Context& inner) {
    ran = true;
    EXPECT_EQ(inner.transaction(), nullptr);
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora::store
