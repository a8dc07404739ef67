/*
 * Gives four client methods bodies without effect: the two store calls drop their arguments, the
 * app state fetch completes at once, and the recovery handler answers true without looking at the
 * results.
 */
#include "velmora/client/Client.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

void Client::storeHistoricalMessageSecrets(
    const Context&, const std::vector<WAWebProtobufsHistorySync::Conversation>&) {}

void Client::storeNCTSalt(const Context&, binary::Bytes) {}

boost::asio::awaitable<void> Client::FetchAppState(Context, appstate::WAPatchName, bool, bool) {
  co_return;
}

boost::asio::awaitable<bool> Client::handleAppStateRecovery(
    Context, std::string,
    std::vector<
        WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage_PeerDataOperationResult>) {
  co_return true;
}

}  // namespace velmora
