// The peer policy's checks of connecting programs, off the socket's strand:
// a program's files are read and hashed (up to 1 GiB each) on a pool of the
// check's own, and each verdict is kept for as long as every file it was
// drawn from keeps its stamp (device, inode, size, times), so a program
// that connects again is decided at once from a few stat calls.
//
// quick() runs on the caller's thread and never reads a file's contents;
// run() hands the check to the pool and calls back on a pool thread. The
// destructor waits for the check under way, abandons those still queued
// (their callbacks never run) and must not run on the pool.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ParlorixTransport/Peer.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"

namespace parlorix {

class PeerCheck final {
 public:
  struct Result {
    PeerPolicy::Verdict verdict;
    // The program the peer runs, as the check found it; empty when none
    // was looked at.
    std::string executable;
    // Taken from an earlier check of the same unchanged program.
    bool kept = false;
  };

  // Verdicts kept at most; the oldest go first.
  static constexpr std::size_t kept = 64;

  PeerCheck(PeerPolicy policy, std::size_t threads);
  ~PeerCheck();
  PeerCheck(const PeerCheck&) = delete;
  PeerCheck& operator=(const PeerCheck&) = delete;

  // The verdict when it needs no file read: from the peer alone, or kept
  // from an earlier check of the same unchanged program.
  std::optional<Result> quick(const Peer& peer);
  // The whole check beside the caller; `done` runs on a pool thread.
  void run(const Peer& peer, std::function<void(Result)> done);

 private:
  struct Kept {
    std::string executable;
    platform::FileStamp image;
    std::vector<std::pair<std::filesystem::path, std::optional<platform::FileStamp>>> files;
    PeerPolicy::Verdict verdict;
  };
  void keep(const PeerPolicy::Checked& checked);

  const PeerPolicy policy_;
  std::mutex lock_;
  std::deque<Kept> kept_;
  bool stopping_ = false;
  // Last, so that it is joined before anything its tasks use goes.
  boost::asio::thread_pool pool_;
};

}  // namespace parlorix
