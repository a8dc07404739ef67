#include "ParlorixCore/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <mutex>
#include <vector>

namespace parlorix {

struct Regex::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;

  // Matchers of the pattern that no search uses now: making one is most of
  // a short text's search, and a matcher is reset to each text it is given.
  // A few are kept, for the threads that search at once.
  static constexpr std::size_t keptMatchers = 8;
  mutable std::mutex mutex;
  mutable std::vector<std::unique_ptr<icu::RegexMatcher>> idle;

  // A matcher of the pattern set to `input`, which must outlive its use;
  // none when ICU cannot make one.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const {
    std::unique_ptr<icu::RegexMatcher> taken;
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        taken = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (taken) {
      taken->reset(input);
      return taken;
    }
    UErrorCode status = U_ZERO_ERROR;
    taken.reset(pattern->matcher(input, status));
    if (U_FAILURE(status)) return nullptr;
    return taken;
  }
  void give(std::unique_ptr<icu::RegexMatcher> matcher) const {
    std::lock_guard lock(mutex);
    if (idle.size() < keptMatchers) idle.push_back(std::move(matcher));
  }
};

std::optional<Regex> Regex::compile(std::string_view pattern, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  auto holder = std::make_shared<Compiled>();
  holder->pattern = std::move(compiled);
  return Regex(std::move(holder));
}

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

bool Regex::search(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = unicode(text);
  auto matcher = compiled_->matcher(input);
  if (!matcher) return false;
  bool found = matcher->find(status);
  // A matcher that failed is not kept: it is made afresh for the next text.
  if (U_SUCCESS(status)) compiled_->give(std::move(matcher));
  return U_SUCCESS(status) && found;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = unicode(text);
  auto matcher = compiled_->matcher(input);
  if (!matcher) return std::string(text);
  icu::UnicodeString result = matcher->replaceAll(unicode(replacement), status);
  if (U_FAILURE(status)) return std::string(text);
  compiled_->give(std::move(matcher));
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace parlorix
