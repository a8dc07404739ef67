// App-state decoding of what the server and the phone send: the first byte
// picks a patch (decoded with or without its MACs checked) or a recovery
// snapshot (compressed or not). Nothing may crash, and a patch that fails
// leaves the stored state as it was.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "fuzz/Expect.hpp"
#include "velmora/appstate/Processor.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace {

using velmora::Context;
using velmora::store::Bytes;

// One key, and the collection state in memory.
class Store : public velmora::store::AppStateSyncKeyStore, public velmora::store::AppStateStore {
 public:
  void PutAppStateSyncKey(const Context&, const Bytes&,
                          const velmora::store::AppStateSyncKey&) override {}
  std::optional<velmora::store::AppStateSyncKey> GetAppStateSyncKey(const Context&,
                                                                    const Bytes& id) override {
    if (id != Bytes{'k'}) return std::nullopt;
    return velmora::store::AppStateSyncKey{Bytes(32, 7), {}, 0};
  }
  void PutAppStateVersion(const Context&, const std::string&, std::uint64_t v,
                          const velmora::store::LTHash&) override {
    version = v;
  }
  std::pair<std::uint64_t, velmora::store::LTHash> GetAppStateVersion(const Context&,
                                                                      const std::string&) override {
    return {version, {}};
  }
  void DeleteAppStateVersion(const Context&, const std::string&) override { version = 0; }
  void PutAppStateMutationMACs(const Context&, const std::string&, std::uint64_t,
                               const std::vector<velmora::store::AppStateMutationMAC>&) override {}
  void DeleteAppStateMutationMACs(const Context&, const std::string&,
                                  const std::vector<Bytes>&) override {}
  std::optional<Bytes> GetAppStateMutationMAC(const Context&, const std::string&,
                                              const Bytes&) override {
    return Bytes(32, 1);
  }
  std::uint64_t version = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto store = std::make_shared<Store>();
  auto device = std::make_shared<velmora::store::Device>();
  device->AppStateKeys = store;
  device->AppState = store;
  velmora::appstate::Processor proc(device, nullptr);
  const std::uint8_t pick = data[0];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((pick & 2) == 0) {
    velmora::appstate::PatchList list;
    list.Name = "regular";
    if (!list.Patches.emplace_back().ParseFromString(body)) return 0;
    try {
      proc.DecodePatches({}, list, {}, (pick & 1) != 0);
    } catch (const std::exception&) {
      // A patch is all or nothing: nothing of it may have been stored.
      FUZZ_EXPECT(store->version == 0);
    }
  } else {
    WAWebProtobufsE2E::
        PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse
            response;
    response.set_collectionsnapshot(body);
    response.set_iscompressed((pick & 1) != 0);
    try {
      proc.ProcessRecovery({}, velmora::appstate::ParseRecovery(response));
    } catch (const std::exception&) {
    }
  }
  return 0;
}
