// The websocket upgrade request shared by the dialers: the caller's headers
// replace Beast's own, and a refused upgrade reports its HTTP status.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

#include "velmora/socket/Constants.hpp"
#include "velmora/socket/WebSocket.hpp"

namespace velmora::socket {

template <class Stream>
boost::asio::awaitable<void> upgradeWebSocket(Stream& stream, const std::string& host,
                                              const std::string& target, HeaderMap headers) {
  namespace websocket = boost::beast::websocket;
  // The stream stores the decorator, so it captures its own copy of the headers instead of a
  // reference.
  stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, values] : headers) {
      // Erasing first makes the caller's values replace a field Beast has set. Two values then
      // give two fields of that name, and an empty list just removes the field.
      req.erase(name);
      for (const auto& value : values)
        req.insert(name, value);
    }
  }));
  websocket::response_type response;
  boost::beast::error_code ec;
  // The failure lands in ec instead of being thrown, so the response can still be examined below.
  co_await stream.async_handshake(response, host, target,
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) {
    Error failure(ec.message());
    if (response.result_int() != 0) throw ErrWithStatusCode(failure, response.result_int());
    throw failure;
  }
}

}  // namespace velmora::socket
