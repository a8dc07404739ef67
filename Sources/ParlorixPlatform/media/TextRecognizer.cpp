#include "ParlorixPlatform/media/TextRecognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/locid.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ParlorixPlatform/media/SpeechRecognizer.hpp"

namespace parlorix::platform {

namespace {

// Tesseract refuses sides beyond 16-bit coordinates, and a photo sent by
// someone else may declare any size: the header is checked before Leptonica
// allocates the decoded pixels (a 32-bit pixel each).
constexpr l_int32 maxSide = 32767;
constexpr std::int64_t maxPixels = std::int64_t{1} << 27;

// Debian's Tesseract looks here when neither the caller nor TESSDATA_PREFIX
// names a folder.
constexpr const char* builtInData = "/usr/share/tesseract-ocr/5/tessdata";

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

std::string trimmed(std::string text) {
  auto end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  auto begin = text.find_first_not_of(" \t\r\n");
  text.erase(0, begin == std::string::npos ? text.size() : begin);
  return text;
}

}  // namespace

std::string TextRecognizer::dataName(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale parsed = icu::Locale::forLanguageTag(SpeechRecognizer::bcp47(locale), status);
  if (U_FAILURE(status)) return {};
  const std::string language = parsed.getISO3Language();
  const std::string_view script = parsed.getScript();
  const std::string_view country = parsed.getCountry();
  // ISO 639-2 names, except where Tesseract splits a language by script or
  // names it otherwise.
  if (language.empty() || language == "und") return {};
  if (language == "zho") {
    const bool traditional =
        script == "Hant" ||
        (script.empty() && (country == "TW" || country == "HK" || country == "MO"));
    return traditional ? "chi_tra" : "chi_sim";
  }
  if (language == "srp" && script == "Latn") return "srp_latn";
  if ((language == "aze" || language == "uzb") && script == "Cyrl") return language + "_cyrl";
  if (language == "nob" || language == "nno") return "nor";
  if (language == "kur") return "kmr";
  return language;
}

std::filesystem::path TextRecognizer::dataFolder() const {
  std::filesystem::path folder = builtInData;
  if (data_) {
    folder = *data_;
  } else if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) {
    folder = prefix;
  }
  // As Tesseract does: a folder holding "tessdata" means that one.
  std::error_code error;
  if (std::filesystem::is_directory(folder / "tessdata", error)) folder /= "tessdata";
  return folder;
}

std::string TextRecognizer::dataFor(const std::optional<std::string>& locale) const {
  const std::string name = dataName(locale ? *locale : SpeechRecognizer::currentLocale());
  // The name comes from ICU's table of letters, never from the caller's text.
  std::error_code error;
  if (name.empty() ||
      !std::filesystem::is_regular_file(dataFolder() / (name + ".traineddata"), error))
    return "eng";
  return name;
}

std::vector<std::string> TextRecognizer::recognize(const std::filesystem::path& image,
                                                   const std::optional<std::string>& locale) const {
  // Leptonica reports unreadable images on standard error; the caller gets
  // the failure as an exception instead.
  setMsgSeverity(L_SEVERITY_NONE);
  std::error_code error;
  if (!std::filesystem::is_regular_file(image, error)) {
    throw TextRecognitionError("The image file could not be opened.");
  }
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
  if (pixReadHeader(image.c_str(), &format, &width, &height, &bits, &samples, &colormap) == 0 &&
      (width > maxSide || height > maxSide ||
       std::int64_t{width} * std::int64_t{height} > maxPixels)) {
    throw TextRecognitionError("The image is too large to read.");
  }
  std::unique_ptr<Pix, PixDeleter> pix(pixRead(image.c_str()));
  if (!pix) throw TextRecognitionError("The file is not an image this computer can read.");

  tesseract::TessBaseAPI api;
  std::string data = data_ ? data_->string() : std::string();
  const std::string language = dataFor(locale);
  // Data that is there but does not load leaves English to read with.
  bool started =
      api.Init(data_ ? data.c_str() : nullptr, language.c_str(), tesseract::OEM_DEFAULT) == 0;
  if (!started && language != "eng") {
    api.End();
    started = api.Init(data_ ? data.c_str() : nullptr, "eng", tesseract::OEM_DEFAULT) == 0;
  }
  if (!started) throw TextRecognitionError("Text recognition could not start.");
  api.SetVariable("debug_file", "/dev/null");
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(pix.get());
  // Photos rarely carry a usable resolution; a common one keeps Tesseract
  // from guessing and complaining.
  if (pixGetXRes(pix.get()) < 70) api.SetSourceResolution(300);
  if (api.Recognize(nullptr) != 0) throw TextRecognitionError("Text recognition failed.");

  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!text) continue;
    std::string line = trimmed(text.get());
    if (!line.empty()) lines.push_back(std::move(line));
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return lines;
}

}  // namespace parlorix::platform
