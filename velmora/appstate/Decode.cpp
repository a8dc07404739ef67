/*
 * Turns one collection node into protobuf objects and fetches the parts stored elsewhere through
 * the caller's downloader. ParsePatchList reads the snapshot, then the patches one at a time in
 * node order, and the attributes last, so that an attribute error can still carry the list filled
 * so far. A missing snapshot or an absence of patches is a normal result, whereas malformed data
 * throws. ParseRecovery is a separate path without downloads, for a snapshot that arrives whole
 * and may be gzip-compressed.
 */
#include "velmora/appstate/Decode.hpp"

#include "velmora/binary/AttrUtility.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/Inflate.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::appstate {

namespace {

namespace asio = boost::asio;
using util::errorf;

// ParseFromArray reports failure by returning false; this turns it into an Error that starts with
// what, so callers can tell which message was bad.
template <class P>
void unmarshal(P& message, const Bytes& bytes, std::string_view what) {
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    throw Error(std::string(what) + ": proto: cannot parse invalid wire-format data");
}

asio::awaitable<std::optional<WAWebProtobufsServerSync::SyncdSnapshot>> parseSnapshotInternal(
    Context ctx, const binary::Node& node, const DownloadExternalFunc& download) {
  auto [snapshotNode, found] = node.GetOptionalChildByTag("snapshot");
  const Bytes* raw = found ? snapshotNode.contentBytes() : nullptr;
  // Covers both a node without a snapshot child and a child that holds no bytes; neither is an
  // error.
  if (!raw) co_return std::nullopt;
  // The node holds only a reference to the blob, so reading a snapshot takes two parses with a
  // download between them.
  WAWebProtobufsServerSync::ExternalBlobReference reference;
  unmarshal(reference, *raw, "failed to unmarshal snapshot");
  // A snapshot is only ever answered to a query of ours, which always passes
  // a downloader; without one there is nothing to read it with.
  if (!download) throw Error("failed to download external mutations: no download function");
  Bytes data;
  std::exception_ptr failure;
  try {
    data = co_await download(ctx, reference);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) throw errorf("failed to download external mutations: %w", failure);
  WAWebProtobufsServerSync::SyncdSnapshot snapshot;
  unmarshal(snapshot, data, "failed to unmarshal mutation list");
  co_return snapshot;
}

asio::awaitable<std::vector<WAWebProtobufsServerSync::SyncdPatch>> parsePatchListInternal(
    Context ctx, const binary::Node& node, const DownloadExternalFunc& download) {
  auto [patchesNode, found] = node.GetOptionalChildByTag("patches");
  // Without a "patches" wrapper the patches are looked for directly under the collection node. The
  // list is kept in a local because child refers into it across the awaits.
  const binary::NodeList children = (found ? patchesNode : node).GetChildren();
  std::vector<WAWebProtobufsServerSync::SyncdPatch> patches;
  patches.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    const Bytes* raw = child.contentBytes();
    // Skipped children still count in the numbering: if the first child is no patch and the second
    // cannot be parsed, the error names patch #2.
    if (child.Tag != "patch" || !raw) continue;
    WAWebProtobufsServerSync::SyncdPatch patch;
    if (!patch.ParseFromArray(raw->data(), static_cast<int>(raw->size())))
      throw Error(util::format("failed to unmarshal patch #%d: %s", i + 1,
                               "proto: cannot parse invalid wire-format data"));
    // Unlike a snapshot, a patch with external mutations is accepted without a downloader. It then
    // keeps its reference, and has_externalmutations tells the caller that the mutations were not
    // fetched.
    if (patch.has_externalmutations() && download) {
      Bytes data;
      std::exception_ptr failure;
      try {
        data = co_await download(ctx, patch.externalmutations());
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) throw errorf("failed to download external mutations: %w", failure);
      // The downloaded list replaces the patch's inline mutations instead of being appended to
      // them. An empty one is refused, since the patch would otherwise look as if it changed
      // nothing.
      WAWebProtobufsServerSync::SyncdMutations downloaded;
      unmarshal(downloaded, data, "failed to unmarshal mutation list");
      if (downloaded.mutations_size() == 0) throw Error("didn't get any mutations from download");
      *patch.mutable_mutations() = std::move(*downloaded.mutable_mutations());
    }
    patches.push_back(std::move(patch));
  }
  co_return patches;
}

// Inflates at most MaxRecoverySnapshotSize, which is 64 times 2^20 or 67,108,864 bytes, and
// translates each kind of InflateError into a message of its own.
Bytes gunzip(const std::string& compressed) {
  using util::InflateError;
  try {
    return util::InflateBounded(
        std::span(reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size()),
        MaxRecoverySnapshotSize, util::Compression::Gzip);
  } catch (const InflateError& e) {
    switch (e.kind) {
      case InflateError::Kind::TooLarge:
        throw Error("failed to decompress: snapshot larger than the allowed size");
      case InflateError::Kind::NoMemory:
        throw Error("failed to start decompressing: zlib: cannot initialise");
      case InflateError::Kind::Truncated:
        throw Error("failed to decompress: unexpected EOF");
      // Leaves the switch for the throw below, which also serves as the fallback for a kind
      // without a case.
      case InflateError::Kind::Corrupt:
        break;
    }
    throw Error("failed to decompress: invalid gzip data");
  }
}

}  // namespace

// node and download are taken by value: the helpers receive them by reference and suspend, so the
// objects have to live in this coroutine's frame.
asio::awaitable<PatchList> ParsePatchList(Context ctx, binary::Node node,
                                          DownloadExternalFunc download) {
  PatchList list;
  list.Snapshot = co_await parseSnapshotInternal(ctx, node, download);
  list.Patches = co_await parsePatchListInternal(ctx, node, download);
  auto attrs = node.AttrGetter();
  list.Name = attrs.String("name");
  list.HasMorePatches = attrs.OptionalBool("has_more_patches");
  // The getters record a bad attribute instead of throwing, so one check after the last of them
  // covers both. The list moves into the exception, which lets a catcher still use its patches and
  // snapshot.
  if (!attrs.OK()) throw PatchListAttrError(std::move(list), attrs.Error());
  co_return list;
}

WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery ParseRecovery(
    const WAWebProtobufsE2E::
        PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse&
            response) {
  // Both branches fill the same buffer, so the parse below does not care whether the snapshot came
  // compressed.
  Bytes data;
  if (response.iscompressed()) {
    data = gunzip(response.collectionsnapshot());
  } else {
    data.assign(response.collectionsnapshot().begin(), response.collectionsnapshot().end());
  }
  WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery recovery;
  if (!recovery.ParseFromArray(data.data(), static_cast<int>(data.size())))
    throw Error("proto: cannot parse invalid wire-format data");
  return recovery;
}

}  // namespace velmora::appstate
