// What a window shows the person when something failed, and the yes/no
// questions windows ask.
#pragma once

#include <exception>
#include <string>

namespace parlorix {

// The application's own error: its message, and its hint after one space
// when there is one. A service error: its message alone. Anything else: its
// own description.
std::string problemText(std::exception_ptr error);
std::string problemText(const std::exception& error);

// One question to the person. The first button does the action; `keep`
// leaves things as they are.
struct Confirmation {
  std::string title;
  std::string detail;
  std::string button;
  bool destructive = false;
  std::string keep;
  friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// Puts questions and notices to the person, modally; the widgets implement
// it with message boxes, tests with a fake.
class Alerts {
 public:
  virtual ~Alerts() = default;
  // True only when the first button was chosen.
  virtual bool ask(const Confirmation& confirmation) = 0;
  // A warning with one button that closes it.
  virtual void warn(const std::string& title, const std::string& detail) = 0;
};

}  // namespace parlorix
