// One accepted bridge connection. The serial tells apart connections that
// the system happened to give the same descriptor number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace parlorix {

struct ClientID {
  std::int32_t fd = -1;
  std::uint64_t serial = 0;

  // "client <serial> (fd <fd>)".
  std::string description() const {
    return "client " + std::to_string(serial) + " (fd " + std::to_string(fd) + ")";
  }
  friend bool operator==(const ClientID&, const ClientID&) = default;
};

}  // namespace parlorix

template <>
struct std::hash<parlorix::ClientID> {
  std::size_t operator()(const parlorix::ClientID& id) const noexcept {
    return std::hash<std::uint64_t>()(id.serial) ^
           (std::hash<std::int32_t>()(id.fd) * 0x9E3779B97F4A7C15ull);
  }
};
