/*
 * Decides on connecting peers in two steps. quick answers from the peer alone or from a verdict
 * kept for an unchanged program; where it has no answer, run does the full policy check on the
 * pool and keeps the outcome for later calls of quick. One lock guards the kept verdicts and the
 * stopping flag.
 */
#include "ParlorixTransport/PeerCheck.hpp"

#include <boost/asio/post.hpp>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"

namespace parlorix {
namespace {

namespace CodeStatus = platform::CodeStatus;

// Statuses that follow from the program's files alone: another process of
// the same program gets the same one. The others speak of the process.
bool fromFilesAlone(std::int32_t status) {
  return status != CodeStatus::noSuchCode && status != CodeStatus::invalidObjectReference;
}

}  // namespace

PeerCheck::PeerCheck(PeerPolicy policy, std::size_t threads)
    : policy_(std::move(policy)), pool_(threads) {}

PeerCheck::~PeerCheck() {
  {
    // Taking the lock waits out a callback already running, and the flag set under it silences
    // later ones.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  pool_.stop();
  pool_.join();
}

std::optional<PeerCheck::Result> PeerCheck::quick(const Peer& peer) {
  if (!policy_.readsCode(peer)) return Result{policy_.verdict(peer), {}};
  auto token = platform::ProcessToken::decode(*peer.auditToken);
  if (!token) return std::nullopt;
  std::optional<platform::GuestCode::Image> running;
  try {
    running.emplace(platform::GuestCode::locate(*token));
  } catch (const platform::CodeIdentityError&) {
    return std::nullopt;
  }
  // Stamped through the open descriptor rather than the path, so that it describes the file that
  // was located even if the path now leads to another.
  const auto image = platform::FileStamp::of(running->file.fd);
  if (!image) return std::nullopt;
  const std::string executable = running->path.string();
  std::lock_guard guard(lock_);
  for (const Kept& entry : kept_) {
    if (entry.image != *image || entry.executable != executable) continue;
    bool unchanged = true;
    // A file that had no stamp when checked matches only while it still has none.
    for (const auto& [path, stamp] : entry.files)
      if (platform::FileStamp::of(path) != stamp) {
        unchanged = false;
        break;
      }
    if (unchanged) return Result{entry.verdict, executable, true};
  }
  return std::nullopt;
}

void PeerCheck::run(const Peer& peer, std::function<void(Result)> done) {
  boost::asio::post(pool_, [this, peer, done = std::move(done)] {
    PeerPolicy::Checked checked = policy_.check(peer);
    keep(checked);
    std::lock_guard guard(lock_);
    // Once the owner goes, nobody is waiting for the outcome.
    if (stopping_) return;
    // Called with the lock held, so done must not call quick, which takes the same lock.
    done(Result{checked.verdict, checked.code.executable.string()});
  });
}

void PeerCheck::keep(const PeerPolicy::Checked& checked) {
  if (!checked.code.image || !fromFilesAlone(checked.code.status)) return;
  std::lock_guard guard(lock_);
  const std::string executable = checked.code.executable.string();
  // Replaces an earlier entry for the same image and path, so quick cannot meet an outdated
  // verdict first.
  std::erase_if(kept_, [&](const Kept& entry) {
    return entry.image == *checked.code.image && entry.executable == executable;
  });
  if (kept_.size() >= kept) kept_.pop_front();
  kept_.push_back(Kept{executable, *checked.code.image, checked.code.files, checked.verdict});
}

}  // namespace parlorix
