#include "ParlorixPlatform/media/SpeechRecognizer.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>

#include "ParlorixPlatform/media/AudioFile.hpp"
#include "ParlorixPlatform/media/Resampler.hpp"

namespace parlorix::platform {

namespace {

constexpr int recogniserRate = 16000;
// About a quarter of a second at 16 kHz: small enough that a cancellation is
// noticed quickly.
constexpr std::size_t chunk = 4096;
// The recogniser keeps every frame of an utterance for its second pass, so
// its memory grows with the utterance: a recording is recognised as a
// series of utterances, ended where the voice pauses, and at the latest
// after this long without a pause.
constexpr std::int64_t longestUtterance = 20 * recogniserRate;

// The POSIX name of a locale ("fr_FR.UTF-8@euro") without its encoding and
// modifier.
std::string posixName(std::string name) {
  if (auto at = name.find_first_of(".@"); at != std::string::npos) name.resize(at);
  return name;
}

icu::Locale locale(std::string_view identifier) {
  std::string id(identifier);
  std::replace(id.begin(), id.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale parsed = icu::Locale::forLanguageTag(id, status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  return parsed;
}

bool isLanguage(const char* language) {
  std::string_view l(language);
  if (l.size() < 2 || l.size() > 8 || l == "und") return false;
  return std::all_of(l.begin(), l.end(), [](unsigned char c) { return std::isalpha(c); });
}

// The model folder of each language the installed packages carry.
std::filesystem::path modelFor(const std::string& language) {
  if (language == "en") return "en-us";
  return {};
}

// The recogniser's log is one process-wide file that a per-decoder log
// setting would reopen and close under other decoders running at the same
// time; it is switched off once instead.
void silenceLog() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

struct Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  ~Decoder() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
  }
};

class Feeder {
 public:
  Feeder(ps_decoder_t* decoder, int rate, const std::atomic<bool>& cancelled)
      : decoder_(decoder), resampler_(rate, recogniserRate), cancelled_(cancelled) {
    start();
  }

  void push(std::span<const float> samples) {
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      check();
      auto piece = samples.subspan(at, std::min(chunk, samples.size() - at));
      feed(resampler_.push(piece));
    }
  }
  // The text of all the utterances, one space between them.
  std::string finish() {
    check();
    feed(resampler_.finish());
    end();
    return text_;
  }

 private:
  void check() const {
    if (cancelled_.load()) throw SpeechError(SpeechError::cancelled, "Recognition was cancelled.");
  }
  void start() {
    if (ps_start_utt(decoder_) < 0) {
      throw SpeechError(SpeechError::model, "The recogniser could not start.");
    }
    inSpeech_ = false;
    length_ = 0;
  }
  void end() {
    ps_end_utt(decoder_);
    std::int32_t score = 0;
    const char* hypothesis = ps_get_hyp(decoder_, &score);
    if (hypothesis && *hypothesis) {
      if (!text_.empty()) text_ += ' ';
      text_ += hypothesis;
    }
  }
  void feed(const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      std::size_t count = std::min(chunk, samples.size() - at);
      pcm_.resize(count);
      std::transform(
          samples.begin() + static_cast<std::ptrdiff_t>(at),
          samples.begin() + static_cast<std::ptrdiff_t>(at + count), pcm_.begin(), [](float x) {
            return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
          });
      if (ps_process_raw(decoder_, pcm_.data(), pcm_.size(), FALSE, FALSE) < 0) {
        throw SpeechError(SpeechError::unreadable, "The recogniser could not process the audio.");
      }
      length_ += static_cast<std::int64_t>(count);
      bool speech = ps_get_in_speech(decoder_) != 0;
      if ((inSpeech_ && !speech) || length_ >= longestUtterance) {
        end();
        start();
      } else {
        inSpeech_ = speech;
      }
    }
  }

  ps_decoder_t* decoder_;
  Resampler resampler_;
  const std::atomic<bool>& cancelled_;
  std::vector<std::int16_t> pcm_;
  bool inSpeech_ = false;
  std::int64_t length_ = 0;  // samples in the utterance so far
  std::string text_;
};

}  // namespace

std::string SpeechRecognizer::currentLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = posixName(value);
      break;
    }
  }
  if (name.empty() || name == "C" || name == "POSIX") return "en-US";
  return bcp47(name);
}

std::string SpeechRecognizer::bcp47(std::string_view identifier) {
  icu::Locale parsed = locale(identifier);
  if (!isLanguage(parsed.getLanguage())) return std::string(identifier);
  UErrorCode status = U_ZERO_ERROR;
  std::string tag = parsed.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return std::string(identifier);
  return tag;
}

std::string SpeechRecognizer::displayName(std::string_view identifier) {
  icu::Locale parsed = locale(identifier);
  if (!isLanguage(parsed.getLanguage())) return std::string(identifier);
  icu::UnicodeString name;
  parsed.getDisplayName(locale(currentLocale()), name);
  std::string text;
  name.toUTF8String(text);
  // ICU falls back to the bare codes when it has no name for them.
  if (text.empty() || text == parsed.getLanguage()) return std::string(identifier);
  return text;
}

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::make(std::string_view identifier,
                                                         std::filesystem::path models) {
  icu::Locale parsed = locale(identifier);
  if (!isLanguage(parsed.getLanguage())) return nullptr;
  return std::unique_ptr<SpeechRecognizer>(
      new SpeechRecognizer(parsed.getLanguage(), std::move(models)));
}

std::filesystem::path SpeechRecognizer::modelFolder() const {
  auto folder = modelFor(language_);
  return folder.empty() ? folder : models_ / folder;
}

bool SpeechRecognizer::supportsOnDeviceRecognition() const {
  return !modelFor(language_).empty();
}

bool SpeechRecognizer::isAvailable() const {
  auto folder = modelFolder();
  if (folder.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(folder / "en-us", error) &&
         std::filesystem::is_regular_file(folder / "en-us.lm.bin", error) &&
         std::filesystem::is_regular_file(folder / "cmudict-en-us.dict", error);
}

std::string SpeechRecognizer::recognize(const SpeechRequest& request,
                                        const std::atomic<bool>& cancelled) const {
  // Read the audio before loading the model, so an unreadable file fails fast.
  std::optional<AudioFile> file;
  if (request.url) {
    file = AudioFile::read(*request.url);
  } else if (request.sampleRate < 1000) {
    throw SpeechError(SpeechError::unreadable, "The audio has no usable sample rate.");
  }

  if (cancelled.load()) throw SpeechError(SpeechError::cancelled, "Recognition was cancelled.");
  auto folder = modelFolder();
  Decoder d;
  std::string hmm = (folder / "en-us").string(), lm = (folder / "en-us.lm.bin").string(),
              dict = (folder / "cmudict-en-us.dict").string();
  silenceLog();
  d.config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                         dict.c_str(), nullptr);
  if (d.config) d.decoder = ps_init(d.config);
  if (!d.decoder) throw SpeechError(SpeechError::model, "The speech model could not be loaded.");

  std::string text;
  if (file) {
    Feeder feeder(d.decoder, file->sampleRate, cancelled);
    feeder.push(file->samples);
    text = feeder.finish();
  } else {
    Feeder feeder(d.decoder, request.sampleRate, cancelled);
    for (const auto& buffer : request.buffers)
      feeder.push(buffer);
    if (request.producer)
      request.producer([&](std::span<const float> piece) { feeder.push(piece); });
    text = feeder.finish();
  }
  if (text.empty()) throw SpeechError(SpeechError::noSpeech, "No speech detected.");
  return text;
}

}  // namespace parlorix::platform
