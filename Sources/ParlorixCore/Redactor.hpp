// Hides one-time codes and card security codes in message texts before they
// reach an agent, whatever the person's rules say. Blunt on purpose: short
// digit runs go everywhere in a text that talks about codes in any of several
// languages; dates, times, decimals and longer numbers survive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlorix::Redactor {

inline constexpr std::string_view codeHidden = "[code hidden]";

struct Result {
  std::string text;
  // The text differs from the given one.
  bool changed = false;
};

// Pure; callable from any thread.
Result hideCodes(std::string_view text);
// The same, handing the text itself back when it has no code to hide (most
// texts): no copy of it is made.
Result hideCodes(std::string&& text);
// The text with its codes hidden; none when it has none to hide (most
// texts), so that the text itself can be used without a copy.
std::optional<std::string> hiddenCodes(std::string_view text);

}  // namespace parlorix::Redactor
