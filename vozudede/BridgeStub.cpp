#include "velmora/client/Client.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;

asio::awaitable<SendOutcome> Client::SendMessage(Context, JID,
                                                 std::shared_ptr<WAWebProtobufsE2E::Message>,
                                                 SendOptions) {
  throw Error("not available yet");
  co_return SendOutcome{};
}

WAWebProtobufsE2E::Message Client::BuildReaction(JID, JID, std::string, std::string) const {
  throw Error("not available yet");
}

asio::awaitable<UploadResponse> Client::Upload(Context, binary::Bytes, MediaType) {
  throw Error("not available yet");
  co_return UploadResponse{};
}

asio::awaitable<binary::Bytes> Client::DownloadAny(
    Context, std::shared_ptr<const WAWebProtobufsE2E::Message>) {
  throw Error("not available yet");
  co_return binary::Bytes{};
}

asio::awaitable<void> Client::MarkRead(Context, std::vector<std::string>, Time, JID, JID,
                                       std::vector<types::ReceiptType>) {
  throw Error("not available yet");
  co_return;
}

}  // namespace velmora
