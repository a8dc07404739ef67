// The member definitions of BeastConn, included by the files that
// instantiate it for a stream type.
#pragma once

#include "velmora/socket/BeastConn.hpp"

namespace velmora::socket::detail {

template <class Stream>
boost::asio::awaitable<WebSocketMessage> BeastConn<Stream>::Read() {
  boost::beast::flat_buffer buffer;
  co_await stream_->async_read(buffer, boost::asio::use_awaitable);
  WebSocketMessage message;
  message.type = stream_->got_binary() ? MessageBinary : MessageText;
  const auto data = buffer.cdata();
  const auto* bytes = static_cast<const std::uint8_t*>(data.data());
  message.data.assign(bytes, bytes + data.size());
  co_return message;
}

template <class Stream>
boost::asio::awaitable<void> BeastConn<Stream>::Write(Bytes message) {
  // Beast allows one write (a close counts as one) at a time.
  co_await writeLock_.lock();
  AsyncLock::Guard guard(writeLock_);
  stream_->binary(true);
  co_await stream_->async_write(boost::asio::buffer(message), boost::asio::use_awaitable);
}

template <class Stream>
boost::asio::awaitable<void> BeastConn<Stream>::Close(std::uint16_t code) {
  co_await writeLock_.lock();
  AsyncLock::Guard guard(writeLock_);
  const boost::beast::websocket::close_reason reason(code);
  co_await stream_->async_close(reason, boost::asio::use_awaitable);
}

template <class Stream>
void BeastConn<Stream>::ForceClose() {
  auto self = this->shared_from_this();
  boost::asio::post(stream_->get_executor(), [self] {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(*self->stream_).socket().close(ignored);
  });
}

}  // namespace velmora::socket::detail
