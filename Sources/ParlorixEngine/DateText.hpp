// Dates and times as agents write them. Plain functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// The two forms the tools take. Both need the full date, hours, minutes and
// seconds, and a zone; fractional seconds are kept to the resolution of
// `Date`.
enum class DateTimeForm {
  // An internet date-time: "T", "Z", a "." before the fraction and an
  // offset with its colon, exactly; what times to send at are written in.
  internet,
  // Extended ISO 8601, read more loosely: "t" and "z" too, a "," before the
  // fraction, and an offset with or without its colon; what the read tools
  // take.
  iso8601,
};

// The time the text gives in `form`; none when it is not one.
std::optional<Date> parseDateTime(std::string_view text, DateTimeForm form);

}  // namespace parlorix
