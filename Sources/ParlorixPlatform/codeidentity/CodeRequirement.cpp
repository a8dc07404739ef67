/*
 * Turns requirement text into a CodeRequirement in two passes. The text is first split into words,
 * quoted strings and "=" signs, then a loop matches one whole clause at a time and expects "and"
 * between clauses. A clause fills its field of the result or, for a field marker, is checked and
 * dropped. Every failure goes through one helper that throws requirementInvalid, so a caller never
 * receives a half-read requirement.
 */
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"

namespace parlorix::platform {
namespace {

// The flag keeps a quoted value apart from a keyword of the same spelling: "and" in quotes is a
// value, a bare and joins clauses.
struct Token {
  std::string text;
  bool quoted = false;
};

[[noreturn]] void invalid(std::string_view why) {
  throw CodeIdentityError(CodeStatus::requirementInvalid,
                          "The code requirement does not compile: " + std::string(why));
}

// A backslash inside quotes takes the next character as it is, so "a\"b" gives the three
// characters a"b. An empty pair of quotes still yields a token.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      Token t{"", true};
      ++i;
      for (;;) {
        if (i >= text.size()) invalid("unterminated string");
        char d = text[i++];
        if (d == '"') break;
        if (d == '\\') {
          if (i >= text.size()) invalid("unterminated string");
          d = text[i++];
        }
        t.text.push_back(d);
      }
      tokens.push_back(std::move(t));
    } else if (c == '=') {
      tokens.push_back({"=", false});
      ++i;
    } else {
      // A bare word also ends at a quote or "=", so leaf[subject.OU]="X" splits into the same
      // three tokens as the spaced form.
      Token t;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
             text[i] != '"' && text[i] != '=')
        t.text.push_back(text[i++]);
      tokens.push_back(std::move(t));
    }
  }
  return tokens;
}

bool isWord(const Token& t, std::string_view word) {
  return !t.quoted && t.text == word;
}

// "leaf[field.1.2.3]", "root[field.…]" or "<n>[field.…]".
bool isFieldMarker(const Token& t) {
  if (t.quoted) return false;
  const std::string& s = t.text;
  std::size_t open = s.find('[');
  // An empty slot has to be refused here, because all_of below holds for an empty range and would
  // take it as a number.
  if (open == std::string::npos || open == 0 || s.back() != ']') return false;
  std::string_view slot(s.data(), open);
  bool numbered = std::all_of(slot.begin(), slot.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!numbered && slot != "leaf" && slot != "root") return false;
  // For 1[field.1.2] the bracket is at 1 and the size is 12, so 9 characters remain: field.1.2.
  std::string_view field(s.data() + open + 1, s.size() - open - 2);
  if (!field.starts_with("field.") || field.size() == 6) return false;
  return std::all_of(field.begin() + 6, field.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

CodeRequirement CodeRequirement::compile(std::string_view text) {
  auto tokens = tokenize(text);
  if (tokens.empty()) invalid("it is empty");
  CodeRequirement out;
  std::size_t i = 0;
  auto remaining = [&] { return tokens.size() - i; };
  for (;;) {
    // i is below tokens.size() at the start of each round. A bare "and" is not taken as the value,
    // so a clause that lacks its value is refused instead of swallowing the joiner.
    if (remaining() >= 2 && isWord(tokens[i], "identifier") && !isWord(tokens[i + 1], "and")) {
      if (out.identifier) invalid("two identifiers");
      out.identifier = tokens[i + 1].text;
      i += 2;
    } else if (remaining() >= 3 && isWord(tokens[i], "anchor") && isWord(tokens[i + 1], "apple") &&
               isWord(tokens[i + 2], "generic")) {
      out.anchored = true;
      i += 3;
    } else if (remaining() >= 4 && isWord(tokens[i], "certificate") &&
               isWord(tokens[i + 1], "leaf[subject.OU]") && isWord(tokens[i + 2], "=") &&
               !isWord(tokens[i + 3], "and")) {
      if (out.team) invalid("two teams");
      out.team = tokens[i + 3].text;
      i += 4;
    } else if (remaining() >= 3 && isWord(tokens[i], "certificate") &&
               isFieldMarker(tokens[i + 1]) && isWord(tokens[i + 2], "exists")) {
      i += 3;
    } else {
      invalid("unsupported clause at \"" + tokens[i].text + "\"");
    }
    if (i == tokens.size()) break;
    // A trailing "and" is refused here, which also keeps i inside the tokens for the next round.
    if (!isWord(tokens[i], "and") || i + 1 == tokens.size()) invalid("expected \"and\"");
    ++i;
  }
  return out;
}

}  // namespace parlorix::platform
