/*
 * Turns the update checker's state into what the user is shown, and the user's answer into what to
 * do next, without drawing or opening anything itself. offer() reduces the state to an Offer,
 * promptFor() words it, and actionFor() takes the same Offer with the index of the pressed button.
 * A failed install has its own pair, installFailurePrompt() and installFailureAction(). In both
 * pairs the button order is the contract: change the list and the indexes must follow.
 */
#include "RenovoUI/UpdateAlert.hpp"

namespace renovo::ui {

Offer offer(const UpdateChecker::State& state, bool canInstallInPlace) {
  if (auto* a = std::get_if<UpdateChecker::Available>(&state)) {
    // Installing needs both an installable archive in the manifest and a copy that can be replaced
    // in place. If either is missing, the same manifest is offered as a download.
    if (a->manifest.installableArchive() && canInstallInPlace) return {Offer::Install{a->manifest}};
    return {Offer::Download{a->manifest}};
  }
  if (auto* f = std::get_if<UpdateChecker::Failed>(&state)) return {Offer::Failed{f->text}};
  if (std::holds_alternative<UpdateChecker::UpToDate>(state)) return {Offer::UpToDate{}};
  // States not handled above give None, for which promptFor() returns no prompt.
  return {Offer::None{}};
}

Offer offer(const UpdateChecker& checker) {
  // A reason for ineligibility means no install in place; its absence permits one.
  return offer(checker.state(), !checker.ineligibilityReason());
}

std::string availableTitle(const std::string& appName, const std::string& version) {
  return appName + " " + version + " is available";
}

namespace {

std::string downloadExplanation(const std::string& appName) {
  return "Downloading saves the update\u2019s archive \u2014 unpack it and install the " + appName +
         ".app inside with ./scripts/install, which puts it in ~/.local/opt.";
}

Action open(const std::string& url) {
  // A feed's address opens in the browser only when it is a web address:
  // a file, a script or another program's scheme is never handed on.
  if (!isWebAddress(url)) return {};
  return {Action::Kind::open, url};
}

}  // namespace

std::optional<Prompt> promptFor(const Offer& offer, const std::string& app,
                                const std::string& currentVersion,
                                const std::optional<std::string>& reason) {
  if (std::holds_alternative<Offer::UpToDate>(offer.kind))
    return Prompt{false,
                  false,
                  "You're up to date",
                  app + " " + currentVersion + " is the latest version.",
                  {"OK"}};
  if (auto* f = std::get_if<Offer::Failed>(&offer.kind))
    return Prompt{false, true, "Couldn't check for updates", f->text, {"OK"}};
  if (auto* i = std::get_if<Offer::Install>(&offer.kind)) {
    // The manifest's notes replace the general sentence entirely here, while the download prompt
    // below keeps its explanation after them.
    std::string body = i->manifest.notes ? *i->manifest.notes
                                         : "A newer version is available. " + app +
                                               " can install it and relaunch.";
    return Prompt{true,
                  false,
                  availableTitle(app, i->manifest.version),
                  body,
                  {"Update and Relaunch", "Download", "Later"}};
  }
  if (auto* d = std::get_if<Offer::Download>(&offer.kind)) {
    // With no notes and a reason "R.", the body is the general sentence, a blank line, then "R.
    // Downloading saves…".
    std::string body = d->manifest.notes.value_or("A newer version is available.") + "\n\n" +
                       (reason ? *reason + " " : std::string()) + downloadExplanation(app);
    return Prompt{true,
                  false,
                  availableTitle(app, d->manifest.version),
                  body,
                  {"Download Archive\u2026", "Later"}};
  }
  return std::nullopt;
}

// The index follows promptFor()'s buttons: for Install, 0 installs, 1 downloads and 2, "Later",
// falls through to the default Action. Other answers and offers end there too.
Action actionFor(const Offer& offer, int answer) {
  if (auto* i = std::get_if<Offer::Install>(&offer.kind)) {
    if (answer == 0) return {Action::Kind::install, {}};
    if (answer == 1) return open(i->manifest.url);
  }
  if (auto* d = std::get_if<Offer::Download>(&offer.kind))
    if (answer == 0) return open(d->manifest.url);
  return {};
}

std::optional<Prompt> installFailurePrompt(const std::optional<Failure>& failure,
                                           const std::string& app,
                                           const std::optional<std::string>& diskImage) {
  // A cancelled install is the user's own choice, so it shows nothing, as does the absence of a
  // failure.
  if (!failure || failure->kind() == Failure::Kind::cancelled) return std::nullopt;
  std::string text = failure->errorDescription().value_or(
      "The update couldn't be installed. Your copy of " + app + " is unchanged.");
  Prompt prompt{false, true, "Couldn't install the update", text, {"OK"}};
  // Added second, so its index is 1, which installFailureAction() tests for. Pass both functions
  // the same diskImage, or the button and its action part ways.
  if (diskImage) prompt.buttons.push_back("Download Archive\u2026");
  return prompt;
}

Action installFailureAction(const std::optional<std::string>& diskImage, int answer) {
  if (diskImage && answer == 1) return open(*diskImage);
  return {};
}

}  // namespace renovo::ui
