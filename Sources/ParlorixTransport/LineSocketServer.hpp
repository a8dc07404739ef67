// The engine's end of the bridge socket: a Unix-domain stream server that
// admits only peers its policy allows, cuts each client's input into lines,
// hands them to its handlers in arrival order and writes lines back with
// bounded buffering and a stall watch. It knows nothing of the handshake or
// of MCP.
//
// Accepting and the checks of connecting programs run on one strand of the
// executor it is given, the server's. Each client's reading, writing and
// handlers run on the client's strand: the one `place` chooses for it when
// it connects, else the server's. A client's handlers run there,
// synchronously and in the order of its events (opened before its first
// line, closed last), and must return quickly; `place` runs on the server's
// strand. The table of clients and the memory they hold together are
// shared by the strands under a lock, which no handler is called under. So
// clients placed on strands of a pool are read, handled and written on one
// thread each, beside each other, and a client's answer to a line it was
// handed is written by the thread that handled the line.
// start() and stop() never wait for a strand: start() makes the listening
// socket on the caller's thread and throws its failures there, stop()
// removes the socket file and silences the handlers at once, and the
// strands take over or close the sockets when they next run.
// clientCount() and holding() wait for the server's strand (they are for
// tests; called from that strand itself they run at once). send(),
// offerHandoff(), release(), finish() and close() may be called from any
// thread: on the client's own strand (a handler answering the line it was
// handed) the first three do their work at once, so a handler that sends
// may see the client closed when it returns; otherwise they post it.
// The peer policy's checks of a connecting program read its files on a
// pool of their own (PeerCheck), beside the strands; nothing on a strand
// waits for anything, and no read or write there can block, whatever
// another process does to a shared descriptor.
#pragma once

#include <sys/un.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ParlorixTransport/ClientID.hpp"
#include "ParlorixTransport/Peer.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"

namespace parlorix {

class LineSocketServer final {
 public:
  struct Handlers {
    std::function<void(ClientID, const Peer&)> opened;
    std::function<void(ClientID, std::string)> line;
    // Not called for the clients that stop() closes.
    std::function<void(ClientID)> closed;
    // The peer ended its input: the client is read no more but stays
    // registered, so answers can still be sent, until close(). Without this
    // handler the end of input drops the client.
    std::function<void(ClientID)> ended;
    // A line for the log: a connection closed for going over its bounds, or
    // refused because too many are open. Called from any client's strand
    // and the server's, so it must take lines from several threads at once.
    std::function<void(std::string)> log;
    // The strand a client that was admitted runs on, chosen before its
    // opened (nothing: the server's). A client placed and then not admitted
    // after all, its socket not taken by the reactor, gets closed without
    // opened.
    std::function<std::optional<boost::asio::strand<boost::asio::any_io_executor>>(ClientID)> place;
  };

  // Timings and the accept call, replaceable so that tests need not wait or
  // run out of descriptors for real.
  struct Options {
    // How long a refused peer's connection stays open for its refused line.
    std::chrono::steady_clock::duration refusedCloseDelay = std::chrono::seconds(1);
    // How long accepting pauses after an accept failure such as EMFILE.
    std::chrono::steady_clock::duration acceptPause = std::chrono::milliseconds(100);
    // Takes one connection from the non-blocking listener: a descriptor, or
    // -1 with errno set.
    std::function<int(int)> accepting;
    // Connections registered at once; one more is refused at accept with a
    // line that says so.
    std::size_t maxClients = 128;
    // How long a connection may go without a first line; then it is closed,
    // so that silent connections cannot keep the places of the most there
    // may be.
    std::chrono::steady_clock::duration firstLinePatience = std::chrono::seconds(5);
    // How long the check of a connecting program may take (its files are
    // read beside the strand, up to 1 GiB each); then it is refused.
    std::chrono::steady_clock::duration checkPatience = std::chrono::seconds(10);
    // Lines handed on and not yet released, and their bytes: at either
    // limit the connection is read no more until release() makes room, so
    // a client is read no faster than its lines are handled.
    std::size_t heldLines = 256;
    std::size_t heldBytes = 16 * 1024 * 1024;
    // The most bytes one connection may have held and waiting for their LF
    // together; over it the connection is closed.
    std::size_t budget = 67'108'864;
    // The memory of all connections together, of what they sent and of
    // what waits to be written to them: held lines at their size, waiting
    // ones at the size of the mapping holding them (with its growth before
    // it grows), and lines to write at the size of their buffers. A read or
    // an answer that would take them past it closes the connection holding
    // the most, which is past its share, until it fits; so a few endless
    // lines or agents that never read cannot add up to more than this
    // between them, and the others are still served.
    std::size_t sharedBudget = 268'435'456;
  };

  // The memory the connections hold (lines handed on and not released, the
  // buffers of the lines waiting for their LF and the lines waiting to be
  // written, as sharedBudget counts them) now and at most since start. For tests; waits for the
  // strand like clientCount().
  struct Holding {
    std::size_t now = 0;
    std::size_t peak = 0;
  };
  Holding holding() const;

  // The most bytes of one line that may wait for its LF.
  static constexpr std::size_t maxLine = 67'108'864;

  // maxOutbound: the most bytes that may wait to be written to one client;
  // stallLimit: seconds pending output may make no progress. Touches no file.
  LineSocketServer(boost::asio::any_io_executor executor, PeerPolicy policy, Handlers handlers,
                   std::size_t maxOutbound, double stallLimit);
  LineSocketServer(boost::asio::any_io_executor executor, PeerPolicy policy, Handlers handlers,
                   std::size_t maxOutbound, double stallLimit, Options options);
  // Does not stop the server: a server that was started must be stopped.
  ~LineSocketServer();
  LineSocketServer(const LineSocketServer&) = delete;
  LineSocketServer& operator=(const LineSocketServer&) = delete;

  // Listens at the path, replacing a stale socket file. Throws SocketError:
  // "Another Engine is already listening at <path>.", "Socket path too long:
  // …", "socket: …", "bind <path>: …", "listen: …".
  void start(const std::string& path);
  // Queues the line and one LF for the client; a client that is gone is
  // ignored.
  void send(ClientID client, std::string line);
  // Sends the welcome like send(), and from then takes the client's next
  // line as a possible handoff request (Handoff.hpp): with the app's input
  // and output attached, both pipes or sockets, the server answers that it
  // took them and from then on reads the client's lines from that input,
  // after the bytes the request said follow it on the socket, and writes to
  // that output, under the same bounds as the socket. The connection stays
  // the same client, and ends when the helper's socket closes or signals
  // anything at all, whatever becomes of the descriptors. Any other
  // descriptors are closed: with a request the server answers that it took
  // nothing and the client goes on as a socket client; with any other line,
  // or at any other time, the client is dropped. A process that takes
  // descriptors ignores SIGPIPE from then on (unless it handles it), so that
  // an app that closed its end only fails a write.
  void offerHandoff(ClientID client, std::string welcome);
  // Hands on no more of the client's lines and closes it, calling closed,
  // once everything queued for it is written (or it is gone, over its
  // bounds or stalled).
  void finish(ClientID client);
  // Drops the client, discarding pending output, and calls closed for it.
  void close(ClientID client);
  // One line of `bytes` bytes that was handed on has been handled: it no
  // longer counts against the client's held lines and budget. May be called
  // from any thread; a client that is gone is ignored.
  void release(ClientID client, std::size_t bytes);
  // Whether bytes the client sent wait beyond the line being handled, read
  // and not yet handed on (any part of a line). Call it on the client's
  // strand, from the line handler; false for a client that is gone.
  bool holdsMore(ClientID client) const;
  // Stops accepting, closes every client without closed and removes the
  // socket file. No handler starts once it returns.
  void stop();
  std::size_t clientCount() const;
  // The socket path while listening.
  std::optional<std::string> path() const;

  // The Unix socket address of a path. Throws SocketError "Socket path too
  // long: <path>" for more than 103 bytes.
  static sockaddr_un address(const std::string& path);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parlorix
