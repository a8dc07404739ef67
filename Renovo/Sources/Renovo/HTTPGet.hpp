// One GET of an http, https or file address, its body streamed to a sink.
// Every wait on the network (connect, handshake, each read and write) has
// the same idle limit, so a slow but steady transfer goes on and a stalled
// one ends; the body is bounded by the caller's limit and the header by 16
// KiB. Redirects are followed up to five times, never from https to another
// scheme.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace renovo {

// A transfer that failed; the text says why, for the person.
class TransferError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A body (or file) larger than the caller's limit: a caller that knows what
// it expected can say so in its own words.
class TransferTooLarge : public TransferError {
 public:
  using TransferError::TransferError;
};
// A transfer that ended because the caller asked it to.
class TransferCancelled : public std::runtime_error {
 public:
  TransferCancelled() : std::runtime_error("cancelled") {}
};

struct HTTPGet {
  std::string url;
  std::optional<std::string> userAgent;
  // Ask caches on the way not to answer from a stored copy.
  bool ignoreCaches = false;
  std::chrono::milliseconds idleTimeout{15000};
  // Certificates trusted beside the system's own (PEM); for a test host.
  std::optional<std::string> extraTrustedCertificates;
  // Bytes of body beyond which the transfer fails.
  std::uint64_t maxBodyBytes = 1 << 20;
  // Polled about every 0.1 s and after each chunk; true ends the transfer
  // with TransferCancelled.
  std::function<bool()> cancelled;
  // Each chunk of the body, in order.
  std::function<void(std::span<const std::uint8_t>)> sink;
  // The bytes received so far and the length the server announced (-1 when
  // it gave none), after each chunk.
  std::function<void(std::int64_t written, std::int64_t expected)> progress;

  struct Result {
    // Nothing for a file address, which has no status.
    std::optional<int> status;
    std::uint64_t bodyBytes = 0;
  };

  // Throws TransferError (TransferTooLarge past maxBodyBytes) or
  // TransferCancelled; whatever the sink throws
  // passes through.
  Result run() const;
};

// The whole body of a GET, for small documents.
struct FetchResult {
  std::optional<int> status;
  std::string body;
};
FetchResult fetchWhole(HTTPGet request);

}  // namespace renovo
