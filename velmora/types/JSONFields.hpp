#pragma once

// Readers of the fields of the service's JSON records, shared by the types
// and the events that embed them. A missing or null field is the zero value;
// a field of another kind is an error, as the service's decoder treats it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace velmora::types::json {

const hublet::JSONObject& object(const hublet::JSON& value, std::string_view what);
// The field, or null when absent or JSON null.
const hublet::JSON* field(const hublet::JSONObject& object, std::string_view key);

std::string string(const hublet::JSONObject& object, std::string_view key);
std::string lowerString(const hublet::JSONObject& object, std::string_view key);
std::int64_t integer(const hublet::JSONObject& object, std::string_view key);
// An integer written as a JSON string, as the service writes large numbers.
std::int64_t integerInString(const hublet::JSONObject& object, std::string_view key);
bool boolean(const hublet::JSONObject& object, std::string_view key);
JID jid(const hublet::JSONObject& object, std::string_view key);
std::vector<std::uint8_t> base64(const hublet::JSONObject& object, std::string_view key,
                                 bool urlUnpadded = false);
std::vector<std::string> strings(const hublet::JSONObject& object, std::string_view key);

}  // namespace velmora::types::json
