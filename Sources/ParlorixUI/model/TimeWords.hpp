// The short words for times the interface shows.
#pragma once

#include <QLocale>
#include <QTimeZone>

#include <cstdint>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// A countdown or a duration: whole minutes, ":" and two digits of seconds;
// minutes grow past 59. Negative counts as 0.
std::string clock(std::int64_t seconds);
// How long ago: "just now", "12 s ago", "5 min ago", "3 h ago", "1 day ago",
// "4 days ago".
std::string ago(std::int64_t seconds);
// Whole seconds until `ago` of a time `seconds` old says something else.
std::int64_t secondsUntilAgoChanges(std::int64_t seconds);
// When a message was sent: the time alone on the same day, the abbreviated
// weekday within six days, else day and abbreviated month. In the person's
// locale and time zone unless others are given.
std::string shortTime(Date date, Date now, const QLocale& locale = QLocale::system(),
                      const QTimeZone& zone = QTimeZone::systemTimeZone());
// Whole seconds from `from` to `to`, truncated towards zero.
std::int64_t wholeSeconds(Date from, Date to);

}  // namespace parlorix
