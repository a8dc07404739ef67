// The User-Agent of feed checks and archive downloads: none (the HTTP
// stack's own), the kit's standard descriptive text, or the embedding
// application's own text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace renovo {

using TimePoint = std::chrono::system_clock::time_point;

class UpdateUserAgent {
 public:
  enum class Purpose { check, download };
  // In the order the standard text lists them.
  enum class Period { day, week, month };

  struct Request {
    std::string appName;
    std::string version;
    std::optional<std::string> build;
    // Major, minor and patch joined by ".".
    std::string systemVersion;
    Purpose purpose = Purpose::check;
    std::set<Period> firstCheckOf;
  };

  using Value = std::function<std::optional<std::string>(const Request&)>;

  static const UpdateUserAgent& system();
  static UpdateUserAgent app(bool firstCheckMarks);
  static UpdateUserAgent custom(bool firstCheckMarks, Value value);

  static std::string standard(const Request& request);
  // The periods (UTC days, ISO weeks, months) in which a check at `now` is
  // the first since `last`; all three when there was none.
  static std::set<Period> firstCheckPeriods(std::optional<TimePoint> last, TimePoint now);

  static std::string_view text(Purpose purpose);
  static std::string_view text(Period period);
  static std::optional<Purpose> purpose(std::string_view text);
  static std::optional<Period> period(std::string_view text);

  bool marksFirstChecks = false;
  // Shared so that copies of a configuration share one function; never
  // empty.
  std::shared_ptr<const Value> value;

  std::optional<std::string> operator()(const Request& request) const { return (*value)(request); }
};

}  // namespace renovo
