// The rules of the Send Later sheet, apart from its widgets: the times it
// opens with, what it shows of the message and why it refuses a choice.
#pragma once

#include <optional>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix::SendLater {

// Half an hour from now, rounded up to a quarter hour.
Date defaultSendTime(Date now);
// One hour after the default send time.
Date defaultDeadline(Date now);
// The summary's card text: whole up to 160 characters, else 159 and "…".
std::string shownSummary(const std::string& summary);
// The deadline after the send time moved: one hour after it when the send
// time reached or passed the deadline, else unchanged.
Date deadlineAfterMove(Date sendAt, Date sendBy);
// Why the choice cannot be scheduled, or none.
std::optional<std::string> problem(Date sendAt, std::optional<Date> sendBy, Date now);

}  // namespace parlorix::SendLater
