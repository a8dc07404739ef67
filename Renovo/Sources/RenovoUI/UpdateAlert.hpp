// What a manual check shows the person and what each answer does: the
// up-to-date and failure alerts, the offer to install in place or to
// download, and the alert for an install that failed. Plain data, so that
// the rules are tested without a display; UpdatePresenter shows them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Renovo/InstallStage.hpp"
#include "Renovo/UpdateChecker.hpp"
#include "Renovo/UpdateManifest.hpp"

namespace renovo::ui {

struct Offer {
  struct Install {
    UpdateManifest manifest;
    friend bool operator==(const Install&, const Install&) = default;
  };
  struct Download {
    UpdateManifest manifest;
    friend bool operator==(const Download&, const Download&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct UpToDate {
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
  };
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  std::variant<Install, Download, Failed, UpToDate, None> kind;
  friend bool operator==(const Offer&, const Offer&) = default;
};

Offer offer(const UpdateChecker::State& state, bool canInstallInPlace);
Offer offer(const UpdateChecker& checker);
std::string availableTitle(const std::string& appName, const std::string& version);

// One alert or dialog to show.
struct Prompt {
  // The kit's own dialog (buttons laid out by UpdateDialog) rather than a
  // standard alert.
  bool dialog = false;
  bool warning = false;
  std::string title;
  std::string body;
  std::vector<std::string> buttons;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

// What an answer starts.
struct Action {
  enum class Kind { nothing, install, open } kind = Kind::nothing;
  // For open: an https address; any other kind of address is never opened.
  std::string url;
  friend bool operator==(const Action&, const Action&) = default;
};

// The prompt for a finished check; nothing for an idle or running checker.
std::optional<Prompt> promptFor(const Offer& offer, const std::string& appName,
                                const std::string& currentVersion,
                                const std::optional<std::string>& ineligibilityReason);
Action actionFor(const Offer& offer, int answer);

// The alert after an install ended; nothing when it did not fail or was
// cancelled. `diskImage` is the offer's address, which adds a second
// button.
std::optional<Prompt> installFailurePrompt(const std::optional<Failure>& failure,
                                           const std::string& appName,
                                           const std::optional<std::string>& diskImage);
Action installFailureAction(const std::optional<std::string>& diskImage, int answer);

}  // namespace renovo::ui
