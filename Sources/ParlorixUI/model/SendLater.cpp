/*
 * Works out the sheet's times and refusals from its arguments alone, without reading a clock.
 */
#include "ParlorixUI/model/SendLater.hpp"

#include <cmath>

#include "ParlorixUI/model/ScheduledKeeper.hpp"
#include "ParlorixUI/model/Text.hpp"

namespace parlorix::SendLater {

// At 10:07 the half hour gives 10:37, rounded up to 10:45; at exactly 10:15 it gives 10:45, which
// stays.
Date defaultSendTime(Date now) {
  // Counted from the reference date, which lies on a quarter hour.
  return fromReferenceSeconds(std::ceil((referenceSeconds(now) + 1800) / 900) * 900);
}

Date defaultDeadline(Date now) {
  return defaultSendTime(now) + std::chrono::seconds(3600);
}

std::string shownSummary(const std::string& summary) {
  return truncated(summary, 160);
}

Date deadlineAfterMove(Date sendAt, Date sendBy) {
  return sendAt >= sendBy ? sendAt + std::chrono::seconds(3600) : sendBy;
}

// Sending at exactly `now` is accepted, but a deadline equal to the send time is refused.
std::optional<std::string> problem(Date sendAt, std::optional<Date> sendBy, Date now) {
  if (sendAt < now) return "Choose a time that hasn’t passed.";
  if (sendBy && *sendBy <= sendAt) return "The deadline must be after the send time.";
  return std::nullopt;
}

}  // namespace parlorix::SendLater
