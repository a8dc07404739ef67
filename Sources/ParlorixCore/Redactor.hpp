// Hides one-time codes and card security codes in message texts before they
// reach an agent, whatever the person's rules say. Blunt on purpose: short
// digit runs go everywhere in a text that talks about codes in any of several
// languages; dates, times, decimals and longer numbers survive.
#pragma once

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

}  // namespace parlorix::Redactor
