#include "Renovo/UpdateUserAgent.hpp"

#include <array>
#include <ctime>
#include <vector>

namespace renovo {

namespace {

// Unicode scalars of UTF-8 text; a byte that starts no valid sequence counts
// as one scalar outside ASCII, so it is replaced like any other.
template <class F>
void forEachScalar(std::string_view text, F&& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 1;
    if (i + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        length = 1;
        break;
      }
    f(length == 1 ? c : 0x80u);
    i += length;
  }
}

bool isTokenCharacter(unsigned c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c < 128 &&
         std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string token(std::string_view text) {
  std::string out;
  forEachScalar(text, [&](unsigned c) { out += isTokenCharacter(c) ? static_cast<char>(c) : '-'; });
  return out.empty() ? "-" : out;
}

std::string comment(std::string_view text) {
  std::string out;
  forEachScalar(text, [&](unsigned c) {
    bool kept = c >= 32 && c <= 126 && c != '(' && c != ')' && c != ';' && c != '\\';
    out += kept ? static_cast<char>(c) : '-';
  });
  return out;
}

struct Civil {
  int year, month, day, isoYear, isoWeek;
};

Civil civil(TimePoint time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char isoYear[16], isoWeek[8];
  std::strftime(isoYear, sizeof isoYear, "%G", &tm);
  std::strftime(isoWeek, sizeof isoWeek, "%V", &tm);
  return {tm.tm_year, tm.tm_mon, tm.tm_mday, std::atoi(isoYear), std::atoi(isoWeek)};
}

}  // namespace

const UpdateUserAgent& UpdateUserAgent::system() {
  static const UpdateUserAgent value{
      false, std::make_shared<const Value>(
                 [](const Request&) -> std::optional<std::string> { return std::nullopt; })};
  return value;
}

UpdateUserAgent UpdateUserAgent::app(bool firstCheckMarks) {
  return {firstCheckMarks,
          std::make_shared<const Value>(
              [](const Request& r) -> std::optional<std::string> { return standard(r); })};
}

UpdateUserAgent UpdateUserAgent::custom(bool firstCheckMarks, Value value) {
  return {firstCheckMarks, std::make_shared<const Value>(std::move(value))};
}

std::string UpdateUserAgent::standard(const Request& r) {
  std::string details;
  if (r.build && !r.build->empty()) details += "build " + comment(*r.build) + "; ";
  details += "Linux " + comment(r.systemVersion);
  std::string purposes(text(r.purpose));
  if (!r.firstCheckOf.empty()) {
    purposes += "; first";
    for (Period p : {Period::day, Period::week, Period::month})
      if (r.firstCheckOf.contains(p)) {
        purposes += ' ';
        purposes += text(p);
      }
  }
  return token(r.appName) + "/" + token(r.version) + " (" + details + ") Renovo (" + purposes + ")";
}

std::set<UpdateUserAgent::Period> UpdateUserAgent::firstCheckPeriods(std::optional<TimePoint> last,
                                                                     TimePoint now) {
  if (!last) return {Period::day, Period::week, Period::month};
  Civil a = civil(*last), b = civil(now);
  std::set<Period> out;
  if (a.year != b.year || a.month != b.month || a.day != b.day) out.insert(Period::day);
  if (a.isoYear != b.isoYear || a.isoWeek != b.isoWeek) out.insert(Period::week);
  if (a.year != b.year || a.month != b.month) out.insert(Period::month);
  return out;
}

std::string_view UpdateUserAgent::text(Purpose p) {
  return p == Purpose::check ? "check" : "download";
}

std::string_view UpdateUserAgent::text(Period p) {
  switch (p) {
    case Period::day:
      return "day";
    case Period::week:
      return "week";
    case Period::month:
      return "month";
  }
  return "";
}

std::optional<UpdateUserAgent::Purpose> UpdateUserAgent::purpose(std::string_view t) {
  if (t == "check") return Purpose::check;
  if (t == "download") return Purpose::download;
  return std::nullopt;
}

std::optional<UpdateUserAgent::Period> UpdateUserAgent::period(std::string_view t) {
  for (Period p : {Period::day, Period::week, Period::month})
    if (t == text(p)) return p;
  return std::nullopt;
}

}  // namespace renovo
