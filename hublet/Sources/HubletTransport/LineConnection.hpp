// Drives one connected, non-blocking socket on a strand: reads what arrives
// and hands over complete lines, queues outgoing lines and writes them as the
// peer accepts them, and ends exactly once for one named reason.
//
// Every operation, and both callbacks, run on the strand given at creation.
#pragma once

#include "HubletTransport/LineBuffer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hublet {

class LineConnection : public std::enable_shared_from_this<LineConnection> {
 public:
  enum class End { endOfFile, lineTooLong, notReading, writeFailed, closedHere };
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Takes over the descriptor; does not start reading.
  static std::shared_ptr<LineConnection> make(int fd, std::string name, Strand strand,
                                              std::int64_t maxLineBytes,
                                              std::int64_t maxQueuedBytes,
                                              std::function<void(std::string)> onLine,
                                              std::function<void(End)> onClose);

  // Reading begins only now, so an owner can announce the connection first.
  void start();
  // Queues the line, adding a line feed when it has none. Ignored after the end.
  void write(const std::string& line);
  // Ends with closedHere. Ignored after the end.
  void close();
  bool isClosed() const { return closed_; }

  static const char* name(End reason);

  LineConnection(int fd, std::string name, Strand strand, std::int64_t maxLineBytes,
                 std::int64_t maxQueuedBytes, std::function<void(std::string)> onLine,
                 std::function<void(End)> onClose);

 private:
  void awaitReadable();
  void readAvailable();
  void flush();
  void close(End reason);

  boost::asio::posix::stream_descriptor socket_;
  std::string name_;
  std::function<void(std::string)> onLine_;
  std::function<void(End)> onClose_;
  std::int64_t maxQueuedBytes_;
  LineBuffer inbox_;
  std::string outbox_;
  std::size_t sent_ = 0;
  bool writing_ = false;
  bool reading_ = false;
  bool closed_ = false;
};

}  // namespace hublet
