// A compiled regular expression in ICU's syntax and with its matching rules,
// over UTF-8 text. A compiled pattern is read-only: any number of threads may
// search with one at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlorix {

class Regex {
 public:
  // Nothing when the pattern does not compile.
  static std::optional<Regex> compile(std::string_view pattern, bool caseInsensitive = false);

  // A match anywhere in the text.
  bool search(std::string_view text) const;
  // Every match, from the start and without overlap, replaced by the template
  // ("$1" names group 1).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace parlorix
