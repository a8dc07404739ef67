// On-device speech recognition with pocketsphinx. Only the languages whose
// acoustic model is installed can be recognised (English on Debian); audio
// never leaves the computer.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parlorix::platform {

// A failure of the recogniser itself, with a code the caller may act on.
class SpeechError : public std::runtime_error {
 public:
  // Nothing that sounds like speech was heard.
  static constexpr int noSpeech = 1110;
  // The request was cancelled while it ran.
  static constexpr int cancelled = 301;
  // The audio could not be read or is in a form the recogniser can't read.
  static constexpr int unreadable = 1;
  // The model could not be loaded.
  static constexpr int model = 2;

  SpeechError(int code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// What to recognise: an audio file the recogniser reads itself (RIFF WAVE
// with PCM or float samples), mono buffers at a given rate, in order, or mono
// audio made while it is recognised.
struct SpeechRequest {
  // Takes the next piece of audio.
  using Sink = std::function<void(std::span<const float>)>;
  // Hands all the audio to the sink, piece by piece, then returns; what it
  // throws ends the recognition and passes through.
  using Producer = std::function<void(const Sink&)>;

  std::optional<std::filesystem::path> url;
  std::vector<std::vector<float>> buffers;
  int sampleRate = 48000;
  Producer producer;

  static SpeechRequest file(std::filesystem::path path) { return {std::move(path), {}, 0, {}}; }
  static SpeechRequest audio(std::vector<std::vector<float>> buffers, int sampleRate) {
    return {std::nullopt, std::move(buffers), sampleRate, {}};
  }
  static SpeechRequest stream(Producer producer, int sampleRate) {
    return {std::nullopt, {}, sampleRate, std::move(producer)};
  }
};

class SpeechRecognizer {
 public:
  static inline const std::filesystem::path standardModels = "/usr/share/pocketsphinx/model";

  // The user's locale from the environment (LC_ALL, LC_MESSAGES, LANG), in
  // BCP 47 form; the C and POSIX locales count as "en-US".
  static std::string currentLocale();
  // A locale identifier ("fr_FR", "en-GB") in BCP 47 form; the identifier as
  // given when it is not one.
  static std::string bcp47(std::string_view identifier);
  // The locale's name in the user's language ("French (France)"), or the
  // identifier itself when there is none.
  static std::string displayName(std::string_view identifier);

  // A recogniser for the locale, or none when the identifier names no
  // language at all. Loads nothing yet.
  static std::unique_ptr<SpeechRecognizer> make(std::string_view locale,
                                                std::filesystem::path models = standardModels);

  // Whether an acoustic model exists for the locale's language.
  bool supportsOnDeviceRecognition() const;
  // Whether the model's files are there to be loaded now.
  bool isAvailable() const;

  // Recognises the request; blocks. `cancelled` is checked between pieces of
  // audio, a quarter of a second at most apart. Returns the best hypothesis; throws SpeechError
  // (noSpeech when the hypothesis is empty).
  std::string recognize(const SpeechRequest& request, const std::atomic<bool>& cancelled) const;

 private:
  SpeechRecognizer(std::string language, std::filesystem::path models)
      : language_(std::move(language)), models_(std::move(models)) {}
  std::filesystem::path modelFolder() const;

  std::string language_;
  std::filesystem::path models_;
};

}  // namespace parlorix::platform
