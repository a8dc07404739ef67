// The options of one start of the WhatsApp service (coding rules in
// ParlorixRecords/Wire.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

struct VelmoraStartOptions {
  // The WhatsApp session database the service opens.
  std::string databasePath;
  // What the phone shows as the linked device's system; none (or empty)
  // leaves the service's default.
  std::optional<std::string> deviceName = std::nullopt;
  bool fullHistory = false;
  // None leaves the service's default span.
  std::optional<std::int64_t> historyDays = std::nullopt;

  friend bool operator==(const VelmoraStartOptions&, const VelmoraStartOptions&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraStartOptions, (), (databasePath, deviceName, fullHistory, historyDays))

}  // namespace parlorix
