// The schedule tool: checking the two times, the frozen copy of a file to
// send later, and storing the approved message for the outbox.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/EnginePreparedSend.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/ScheduledMessage.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace ch = std::chrono;
namespace fs = std::filesystem;

namespace {

// How far ahead a message may be scheduled: 366 days.
constexpr auto longestAhead = ch::seconds(31622400);

// Reads exactly `count` ASCII digits starting at `at`: "12" becomes 1 * 10 + 2. False means the
// text ends too soon or holds another character, and `value` may then be half built, so callers
// use it only after true.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// An internet date-time: full date, "T", hours, minutes and seconds with
// colons, optional fractional seconds, and "Z" or a signed "hh:mm" offset.
std::optional<Date> internetTime(std::string_view text, bool withFraction) {
  int y, mo, d, h, mi, s;
  // digitsAt checks its own bounds, but the direct indexing of separators does not, so the length
  // is tested before the first of them. 19 is the length of "2026-12-15T09:00:00".
  if (!digitsAt(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digitsAt(text, 5, 2, mo) ||
      text[7] != '-' || !digitsAt(text, 8, 2, d) || text[10] != 'T' || !digitsAt(text, 11, 2, h) ||
      text[13] != ':' || !digitsAt(text, 14, 2, mi) || text[16] != ':' ||
      !digitsAt(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  ch::nanoseconds fraction{0};
  if (withFraction) {
    if (at >= text.size() || text[at] != '.') return std::nullopt;
    ++at;
    std::size_t digits = 0;
    // The first digit counts for 100,000,000 nanoseconds and each later one for a tenth of that:
    // ".25" adds 200,000,000 and 50,000,000. After nine digits the scale is 0, so further digits
    // are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (scale > 0) fraction += ch::nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  ch::minutes offset{0};
  if (text[at] == 'Z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    // Two digits read at `at + 1` do not prove that a colon follows, so the length is tested again
    // before it is looked at.
    if (!digitsAt(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digitsAt(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = ch::hours(oh) + ch::minutes(om);
    if (text[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  ch::year_month_day day{ch::year(y), ch::month(static_cast<unsigned>(mo)),
                         ch::day(static_cast<unsigned>(d))};
  // ok() refuses days the calendar lacks, such as February 30. A leap second written as 60 is
  // refused too.
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto local = ch::sys_days(day) + ch::hours(h) + ch::minutes(mi) + ch::seconds(s) + fraction;
  // Taking the offset away gives UTC: 09:00 at +01:00 is 08:00, and at -01:00 it is 10:00.
  return ch::time_point_cast<Date::duration>(local - offset);
}

// The first pass fails on a fractional second and the second pass demands one, so between them
// both forms are accepted.
std::optional<Date> parseInternetTime(std::string_view text) {
  if (auto whole = internetTime(text, false)) return whole;
  return internetTime(text, true);
}

ParlorixError badTime(std::string message) {
  return ParlorixError(ErrorCode::invalidArguments, std::move(message));
}

}  // namespace

// Returns the send time and the deadline, with no deadline for "anytime". A send time equal to now
// is refused, while one exactly 366 days ahead passes. The deadline must be strictly later than
// the send time and has no upper limit here.
std::pair<Date, std::optional<Date>> Engine::scheduleTimes(const std::string& sendAt,
                                                           const std::string& sendBy) const {
  const Date current = context_.now();
  auto at = parseInternetTime(sendAt);
  if (!at) throw badTime("send_at: a time with its offset, like 2026-12-15T09:00:00+01:00.");
  if (*at <= current) throw badTime("send_at is in the past. To send now, use parlorix_send.");
  if (*at > current + longestAhead) throw badTime("send_at is more than a year ahead.");
  if (sendBy == "anytime") return {*at, std::nullopt};
  auto by = parseInternetTime(sendBy);
  if (!by) throw badTime("send_by: a time with its offset, or \"anytime\".");
  if (*by <= *at) throw badTime("send_by must be after send_at.");
  return {*at, *by};
}

// The times are checked first, so a bad one fails before a file is prepared or the person is
// asked. After approval the file is copied, the record stored and the outbox woken, in that order.
asio::awaitable<Envelope> Engine::schedule(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  auto times =
      scheduleTimes(arguments.requireString("send_at"), arguments.requireString("send_by"));
  const Date sendAt = times.first;
  const std::optional<Date> sendBy = times.second;
  PreparedSend prepared = co_await prepareSend(arguments, scope, true);
  // This reference and `label` point into `scope` and `prepared`, which must stay whole until the
  // coroutine ends; moving from either earlier would change what is recorded.
  const Caller& session = scope.who;
  const Reach reach = prepared.reach;
  const std::string& label = prepared.name;
  std::optional<std::string> description;
  if (prepared.file) {
    description = prepared.file->fileName + " (" + size(prepared.file->size) + ")";
  }

  Authorized authorized =
      co_await authorize(prepared.actions, session, prepared.defaults, label, prepared.text,
                         std::move(description), prepared.forceAsk, sendAt);
  std::optional<std::string> text = authorized.text;
  // Empty text becomes no text. A file may go without text, but with neither there is nothing left
  // to send.
  if (text && text->empty()) text.reset();
  if (!text && !prepared.file) {
    throw ParlorixError(ErrorCode::denied,
                        "The person cleared the message; nothing was scheduled.");
  }

  const std::string id = makeScheduledID();
  ScheduledSend record;
  if (prepared.file) {
    // The copy, of up to 100 MB, is made beside the strand.
    auto freezing = [this, file = prepared.file, id, opened = prepared.opened] {
      auto frozen = outbox_.freeze(file, id, opened);
      if (afterFileWork) afterFileWork();
      return frozen;
    };
    // Noted before the wait, so that the check after it can tell that the session ended during the
    // copy.
    const bool live = sessions_.contains(session.digest);
    record.file = co_await blocking(std::move(freezing));
    // The person ended the session while its file was copied: nothing is
    // kept, and no copy is left behind.
    if (live && !sessions_.contains(session.digest)) {
      co_await outbox_.discardBeside(id);
      throw ParlorixError(ErrorCode::sessionUnknown);
    }
  }
  // The text as authorize returned it, which may be the person's edit and not what the agent
  // wrote.
  record.text = text;
  record.reply = prepared.reply;
  record.handleDigest = session.digest;
  record.handleID = session.record.id;
  record.agent = session.record.label();
  record.actions = prepared.actions;
  record.reachAtScheduling = reach;
  record.label = label;
  // A catch block cannot hold a co_await, so the exception is kept, the frozen copy discarded
  // outside the handler, and the exception thrown again.
  std::exception_ptr failure;
  try {
    store_->addScheduled(id, prepared.key.account, prepared.key.jid, record.encoded(), sendAt,
                         sendBy);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (record.file) co_await outbox_.discardBeside(id);
    std::rethrow_exception(failure);
  }
  // Woken only once the message is stored, so that the outbox can find it.
  outbox_.wake();
  changed();

  const std::string reference =
      prepared.ref ? *prepared.ref : store_->chatRef(prepared.key.account, prepared.key.jid);
  hublet::JSONObject data;
  data.set("id", id);
  data.set("chat", reference);
  data.set("sendAt", isoTime(sendAt));
  data.set("sendBy", sendBy ? isoTime(*sendBy) : std::string("anytime"));
  data.set("state", "scheduled");
  std::string summary = "Scheduled " + id + " for " + reference + " at " + isoTime(sendAt);
  std::optional<hublet::JSON> content;
  // An edit is reported with the final text, so the agent learns what will really be sent.
  if (authorized.edited) {
    data.set("editedByPerson", true);
    hublet::JSONObject scheduled;
    scheduled.set("scheduledText", text.value_or(""));
    content = hublet::JSON(std::move(scheduled));
    summary += ", as the person edited it";
  }
  summary += ".";
  co_return Envelope(std::move(summary), hublet::JSON(std::move(data)), std::move(content));
}

}  // namespace parlorix
