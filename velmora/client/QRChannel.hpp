// One stream that carries a whole QR linking to the application: the codes
// to show with how long to show each, the passkey prompts, and one final
// outcome, after which the stream is closed.
#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "velmora/client/Client.hpp"

namespace velmora {

struct QRChannelItem {
  std::string Event;
  std::exception_ptr Error;
  std::string Code;
  Duration Timeout{0};
  std::shared_ptr<types::events::PairPasskeyRequest> PasskeyRequest;
  std::shared_ptr<types::events::PairPasskeyConfirmation> PasskeyConfirmation;
};

// An item of the given kind, with an error for "error" items.
inline QRChannelItem qrItem(std::string event, std::exception_ptr error = nullptr) {
  QRChannelItem item;
  item.Event = std::move(event);
  item.Error = std::move(error);
  return item;
}

inline const QRChannelItem QRChannelSuccess = qrItem("success");
inline const QRChannelItem QRChannelTimeout = qrItem("timeout");
inline const QRChannelItem QRChannelErrUnexpectedEvent = qrItem("err-unexpected-state");
inline const QRChannelItem QRChannelClientOutdated = qrItem("err-client-outdated");
inline const QRChannelItem QRChannelScannedWithoutMultidevice =
    qrItem("err-scanned-without-multidevice");
inline constexpr std::string_view QRChannelEventCode = "code";
inline constexpr std::string_view QRChannelEventError = "error";

// The item text with field names, as the channel logs it; the code itself
// carries the linking secret and is never shown.
std::string describe(const QRChannelItem& item);

inline constexpr std::size_t QRChannelCapacity = 8;

// The items of one linking, first in first out, at most QRChannelCapacity
// waiting. Once closed, the items already in it can still be read; after
// them, reading gives nothing.
class QRItemQueue {
 public:
  explicit QRItemQueue(boost::asio::any_io_executor executor)
      : executor_(executor), changed_(std::make_shared<Signal>(executor)) {}
  bool trySend(QRChannelItem item);
  // Waits for room; false when the queue closed meanwhile.
  boost::asio::awaitable<bool> send(QRChannelItem item);
  void close();
  bool isOpen() const { return !closed_; }
  std::optional<QRChannelItem> tryReceive();
  // The next item, or nothing once closed and empty (or when ctx ends).
  boost::asio::awaitable<std::optional<QRChannelItem>> receive(Context ctx = {});
  std::size_t size() const { return items_.size(); }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Signal> changed_;
  std::deque<QRChannelItem> items_;
  bool closed_ = false;
};
inline constexpr std::size_t QRRotationCapacity = 4;

// Call before connecting a client that has no linked device. Throws
// ErrClientIsNil, ErrQRAlreadyConnected or ErrQRStoreContainsID.
std::shared_ptr<QRItemQueue> GetQRChannel(const std::shared_ptr<Client>& cli, Context ctx);

// The part of a QR text that may be logged: everything before the secret.
std::string redactQRCode(const std::string& code);

}  // namespace velmora
