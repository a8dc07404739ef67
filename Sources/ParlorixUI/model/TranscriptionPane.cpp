/*
 * Backs the transcription settings: it turns the stored media-text settings into labels and writes
 * the person's edits back. The setters share one path, in which save copies the settings, applies
 * a small edit, puts the copy in the shared state so the screen follows at once, and then hands
 * the same copy to the engine. The language helpers stand apart and hold no state: they name
 * identifiers through ICU in its default locale and build the sorted menu.
 */
#include "ParlorixUI/model/TranscriptionPane.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ParlorixUI/model/MainModel.hpp"

namespace parlorix {

namespace TranscriptionLanguages {

const std::array<std::string_view, 37> identifiers{
    "en-US", "en-GB", "en-AU", "en-IN", "es-ES",  "es-MX", "es-US", "pt-BR", "pt-PT", "fr-FR",
    "fr-CA", "de-DE", "it-IT", "nl-NL", "ca-ES",  "sv-SE", "da-DK", "nb-NO", "fi-FI", "pl-PL",
    "cs-CZ", "ru-RU", "uk-UA", "tr-TR", "el-GR",  "ar-SA", "he-IL", "hi-IN", "id-ID", "ms-MY",
    "th-TH", "vi-VN", "zh-CN", "zh-TW", "yue-CN", "ja-JP", "ko-KR"};

std::string displayName(std::string_view identifier) {
  UErrorCode status = U_ZERO_ERROR;
  // The length goes to ICU explicitly because a string_view need not end in a null character.
  icu::Locale locale = icu::Locale::forLanguageTag(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())), status);
  // A tag ICU cannot parse is shown as it was given, so a stored identifier still gets a visible
  // label.
  if (U_FAILURE(status) || locale.isBogus()) return std::string(identifier);
  icu::UnicodeString language;
  locale.getDisplayLanguage(icu::Locale::getDefault(), language);
  std::string languageName;
  language.toUTF8String(languageName);
  // ICU answers with the bare code when it has no name for the language.
  if (languageName.empty() || languageName == locale.getLanguage()) return std::string(identifier);
  icu::UnicodeString name;
  locale.getDisplayName(icu::Locale::getDefault(), name);
  std::string text;
  name.toUTF8String(text);
  return text;
}

// The result holds identifiers, not names: the names serve only as sort keys and are dropped at
// the end.
std::vector<std::optional<std::string>> choices(const std::optional<std::string>& current) {
  std::vector<std::string> ids(identifiers.begin(), identifiers.end());
  // A stored language outside the table still gets an entry, so the menu can show the current
  // choice. The match is exact: "en-us" is added beside "en-US".
  if (current && std::find(ids.begin(), ids.end(), *current) == ids.end()) ids.push_back(*current);
  std::vector<std::pair<std::string, std::string>> named;
  for (auto& id : ids)
    named.emplace_back(displayName(id), std::move(id));
  // The sort is stable, so entries whose names nameBefore does not separate keep the table's
  // order, with an added current last.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return nameBefore(a.first, b.first); });
  std::vector<std::optional<std::string>> result{std::nullopt};
  for (auto& entry : named)
    result.emplace_back(std::move(entry.second));
  return result;
}

}  // namespace TranscriptionLanguages

TranscriptionPane::TranscriptionPane(SettingsState& state, SettingsEnginePort& engine,
                                     SettingsActions actions)
    : state_(state), engine_(engine), actions_(std::move(actions)) {}

// Rounds down but does not show 0: 45 s gives 1, 150 s gives 2. The upper limit of 60 is applied
// in setMinutes, not here, so a stored 7200 s shows as 120.
int TranscriptionPane::minutes() const {
  auto seconds = state_.mediaText().maxAutomaticSeconds;
  if (seconds < 60) return 1;
  return static_cast<int>(seconds / 60);
}

std::string TranscriptionPane::minutesLabel() const {
  int shown = minutes();
  return shown == 1 ? "1 minute" : std::to_string(shown) + " minutes";
}

std::string TranscriptionPane::languageLabel(const std::optional<std::string>& language) {
  return language ? TranscriptionLanguages::displayName(*language) : "System";
}

void TranscriptionPane::save(const std::function<void(MediaTextSettings&)>& edit) {
  // Nothing changes, not even on screen, once the window is gone.
  if (!actions_.owner()) return;
  // The edit works on a full copy, so the fields it does not touch go back unchanged.
  MediaTextSettings edited = state_.mediaText();
  edit(edited);
  state_.setMediaText(edited);
  // The closure holds its own copy of the settings, so it does not depend on this call's locals
  // when it runs.
  actions_.change("Parlorix could not save your transcription settings",
                  [edited](SettingsEnginePort& engine, SettingsEnginePort::Finished done) {
                    engine.setMediaTextSettings(edited, std::move(done));
                  });
}

void TranscriptionPane::setTranscribeVoice(bool on) {
  save([on](MediaTextSettings& s) { s.transcribeVoice = on; });
}

void TranscriptionPane::setReadImageText(bool on) {
  save([on](MediaTextSettings& s) { s.readImageText = on; });
}

// Capturing by reference is enough because save runs the edit before it returns.
void TranscriptionPane::chooseLanguage(std::optional<std::string> language) {
  save([&language](MediaTextSettings& s) { s.language = language; });
}

// After clamping, 0 is stored as 60 s and 90 as 3600 s.
void TranscriptionPane::setMinutes(int minutes) {
  minutes = std::clamp(minutes, 1, 60);
  save([minutes](MediaTextSettings& s) { s.maxAutomaticSeconds = std::int64_t{minutes} * 60; });
}

}  // namespace parlorix
