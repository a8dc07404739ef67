// The one Signal layer context of the process, with OpenSSL as its crypto
// provider (random bytes, HMAC-SHA256, SHA-512, AES-CBC and AES-CTR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct signal_context;

namespace velmora::util::keys {

// Made on first use and never destroyed; safe to use from every thread (its
// locking functions are set).
signal_context* SignalContext();

// Fills the buffer from the system's cryptographic random source; aborts the
// process when that source fails.
void SecureRandom(std::uint8_t* data, std::size_t length);

// A short readable name for a Signal layer result code.
std::string SignalErrorText(int code);

}  // namespace velmora::util::keys
