// The media-text settings: whether voice messages and photos are read as
// they arrive, the language speech is recognised in, and the longest voice
// message transcribed on its own. Also the list of recognition languages
// that every language menu offers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixUI/model/SettingsModel.hpp"

namespace parlorix {

namespace TranscriptionLanguages {

extern const std::array<std::string_view, 37> identifiers;

// The name the person's locale gives a locale identifier, or the identifier
// itself when the locale has no name for its language.
std::string displayName(std::string_view identifier);
// None (the computer's own language) first, then the identifiers by display
// name; `current` is added when it is not one of them character for
// character.
std::vector<std::optional<std::string>> choices(const std::optional<std::string>& current);

}  // namespace TranscriptionLanguages

class TranscriptionPane {
 public:
  TranscriptionPane(SettingsState& state, SettingsEnginePort& engine, SettingsActions actions);

  static constexpr std::string_view noReaderWarning =
      "This computer has no speech or text recognition Parlorix can use, so nothing will be "
      "transcribed.";

  bool showsNoReaderWarning() const { return !engine_.canReadMedia(); }
  // Whole minutes, at least 1.
  int minutes() const;
  std::string minutesLabel() const;
  bool stepperEnabled() const { return state_.mediaText().transcribeVoice; }
  // "System" for none.
  static std::string languageLabel(const std::optional<std::string>& language);

  void setTranscribeVoice(bool on);
  void setReadImageText(bool on);
  void chooseLanguage(std::optional<std::string> language);
  // Clamped to the stepper's 1...60.
  void setMinutes(int minutes);

 private:
  void save(const std::function<void(MediaTextSettings&)>& edit);

  SettingsState& state_;
  SettingsEnginePort& engine_;
  SettingsActions actions_;
};

}  // namespace parlorix
