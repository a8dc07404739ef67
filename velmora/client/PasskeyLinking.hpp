// The state of linking by a passkey: the linking under way, between the
// phone's continuation and the confirmation that sends it this companion's
// keys, and the handoff key derived from the ADV secret a prologue replaced.
//
// Threading: the client's strand.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "velmora/util/Time.hpp"

namespace velmora {

struct PasskeyLinkingCache;
struct PasskeyHandoffKey;

class PasskeyLinking {
 public:
  // None before a linking began and after its keys went to the phone.
  const std::shared_ptr<PasskeyLinkingCache>& current() const { return current_; }
  void begin(std::shared_ptr<PasskeyLinkingCache> linking) { current_ = std::move(linking); }
  void finish() { current_.reset(); }

  // Whether the confirmation asks the interface to skip the handoff screens.
  bool skipHandoffUX() const { return skipHandoffUX_; }
  void setSkipHandoffUX(bool skip) { skipHandoffUX_ = skip; }

  // Kept in memory only; none until a prologue derived one.
  const std::shared_ptr<const PasskeyHandoffKey>& handoffKey() const { return handoffKey_; }
  // Derives the handoff key from the secret about to be replaced.
  void deriveHandoffKey(std::span<const std::uint8_t> advSecret, Time now);

 private:
  std::shared_ptr<PasskeyLinkingCache> current_;
  bool skipHandoffUX_ = false;
  std::shared_ptr<const PasskeyHandoffKey> handoffKey_;
};

}  // namespace velmora
