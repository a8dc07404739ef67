// The server's answer for one collection, read into a PatchList, and the
// decoded mutations handed to the sync driver.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/appstate/Hash.hpp"
#include "velmora/binary/Node.hpp"
#include "velmora/util/Context.hpp"
#include "waSyncAction/WAWebProtobufSyncAction.pb.h"
#include "waSyncdSnapshotRecovery/WAWebProtobufsSyncdSnapshotRecovery.pb.h"

// Only named here: the message protobufs' header is the largest generated
// one, and most files that include this one never read a recovery response.
namespace WAWebProtobufsE2E {
class
    PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse;
}  // namespace WAWebProtobufsE2E

namespace velmora::appstate {

struct PatchList {
  WAPatchName Name;
  bool HasMorePatches = false;
  std::vector<WAWebProtobufsServerSync::SyncdPatch> Patches;
  std::optional<WAWebProtobufsServerSync::SyncdSnapshot> Snapshot;
};

struct Mutation {
  Bytes KeyID;
  int Operation = WAWebProtobufsServerSync::SyncdMutation::SET;
  std::shared_ptr<WAWebProtobufSyncAction::SyncActionValue> Action;
  std::int32_t Version = 0;
  std::vector<std::string> Index;
  Bytes IndexMAC;
  Bytes ValueMAC;
  std::uint64_t PatchVersion = 0;
};

// Fetches and decrypts a blob the server moved to the media hosts.
using DownloadExternalFunc = std::function<boost::asio::awaitable<Bytes>(
    Context, const WAWebProtobufsServerSync::ExternalBlobReference&)>;

// A collection node whose attributes could not all be read: the list as far
// as it was filled, and the attribute errors as causes.
class PatchListAttrError : public Error {
 public:
  PatchListAttrError(PatchList list, std::exception_ptr cause)
      : Error(errorText(cause), cause), List(std::move(list)) {}
  PatchList List;
};

// Throws on a snapshot or patch that cannot be read or downloaded, and
// PatchListAttrError when only attributes were missing.
boost::asio::awaitable<PatchList> ParsePatchList(Context ctx, binary::Node node,
                                                 DownloadExternalFunc download);

// Unpacks (and, when compressed, inflates) the snapshot a primary device
// sends for fatal recovery.
WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery ParseRecovery(
    const WAWebProtobufsE2E::
        PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse&
            response);

// The inflated size a recovery snapshot may reach; larger ones are refused
// instead of filling memory.
inline constexpr std::size_t MaxRecoverySnapshotSize = 64u << 20;

}  // namespace velmora::appstate
