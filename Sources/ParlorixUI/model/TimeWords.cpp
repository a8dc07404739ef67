/*
 * Turns durations and moments into short texts. The counting functions work on whole seconds,
 * while shortTime() first converts both moments to the given time zone, because its choice of
 * format depends on calendar days there.
 */
#include "ParlorixUI/model/TimeWords.hpp"

#include <QDateTime>

#include <chrono>
#include <cstdio>

namespace parlorix {

std::string clock(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // Minutes do not roll over into hours: 3725 seconds gives "62:05".
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string ago(std::int64_t seconds) {
  // Negative ages, from a moment still ahead, also end up here.
  if (seconds < 5) return "just now";
  if (seconds < 60) return std::to_string(seconds) + " s ago";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h ago";
  if (seconds < 172800) return "1 day ago";
  return std::to_string(seconds / 86400) + " days ago";
}

// Tells how long the text from ago() stays valid, so its thresholds must match the ones there. An
// age of 90 s reads "1 min ago" and changes in 60 - 30 = 30 s, at 120.
std::int64_t secondsUntilAgoChanges(std::int64_t seconds) {
  if (seconds < 0) return -seconds;
  if (seconds < 5) return 5 - seconds;
  if (seconds < 60) return 1;
  std::int64_t unit = seconds < 3600 ? 60 : seconds < 86400 ? 3600 : 86400;
  return unit - seconds % unit;
}

std::int64_t wholeSeconds(Date from, Date to) {
  // The cast cuts towards zero: 1.9 s gives 1 and -0.5 s gives 0.
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

namespace {

QDateTime local(Date date, const QTimeZone& zone) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

// Whole calendar days from `from` to `to`: the date difference, less one
// when the later moment's time of day has not yet reached the earlier's.
qint64 wholeDays(const QDateTime& from, const QDateTime& to) {
  // Monday 18:00 to Tuesday 09:00 is one date apart, but 09:00 is before 18:00, so the result is
  // 0.
  qint64 days = from.date().daysTo(to.date());
  if (days > 0 && to.time() < from.time()) --days;
  if (days < 0 && to.time() > from.time()) ++days;
  return days;
}

}  // namespace

std::string shortTime(Date date, Date now, const QLocale& locale, const QTimeZone& zone) {
  QDateTime when = local(date, zone);
  QDateTime present = local(now, zone);
  if (when.date() == present.date())
    return locale.toString(when.time(), QLocale::ShortFormat).toStdString();
  // A moment ahead of now on another day gives zero or less here and so gets the weekday name.
  if (wholeDays(when, present) > 6) {
    // Day and abbreviated month in the locale's order, without a year.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A short format like "M/d/yy" has M first and gives "MMM d"; "dd.MM.yy" gives "d MMM".
    bool monthFirst = format.indexOf(QLatin1Char('M')) < format.indexOf(QLatin1Char('d'));
    return locale
        .toString(when.date(), monthFirst ? QStringLiteral("MMM d") : QStringLiteral("d MMM"))
        .toStdString();
  }
  return locale.toString(when.date(), QStringLiteral("ddd")).toStdString();
}

}  // namespace parlorix
