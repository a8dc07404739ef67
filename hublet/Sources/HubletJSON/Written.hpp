// What the value of written JSON and the writer share (not installed for
// other modules).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"

namespace hublet::detail {

// The array index of a key that JavaScript sorts first, or nothing: canonical
// decimal from 0 to 2^32 - 2.
std::optional<std::uint32_t> arrayIndex(std::string_view key);

// JSON text a JSONTextWriter wrote, and the value it stands for once someone
// asks for it (read at most once, by whichever thread asks first).
struct WrittenJSON {
  WrittenJSON(std::string text, JSON::Kind kind) : text(std::move(text)), kind(kind) {}

  const JSON& value() const {
    std::call_once(readOnce, [this] { read = JSON::parse(text); });
    return *read;
  }

  const std::string text;
  const JSON::Kind kind;

 private:
  mutable std::once_flag readOnce;
  mutable std::optional<JSON> read;
};

}  // namespace hublet::detail
