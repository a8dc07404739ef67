// Text recognition in images with Tesseract, in the language asked for where
// its trained data is installed and in English otherwise; images are decoded
// by Leptonica.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parlorix::platform {

class TextRecognitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextRecognizer {
 public:
  // `data`: the folder of the trained data; none means Tesseract's own.
  explicit TextRecognizer(std::optional<std::filesystem::path> data = std::nullopt)
      : data_(std::move(data)) {}

  // Tesseract's name for the trained data of a locale's language ("fr-FR",
  // "fr_CA": "fra"; "zh-TW": "chi_tra"; "sr-Latn": "srp_latn"); empty when
  // the identifier names no language.
  static std::string dataName(std::string_view locale);
  // The data an image is read with for the locale (none: the user's own):
  // its language's where that is installed, else "eng".
  std::string dataFor(const std::optional<std::string>& locale) const;

  // The recognised text lines of the image, top to bottom in reading order,
  // without empty ones, read with dataFor(locale); blocks. Throws
  // TextRecognitionError when the image can't be read or the engine can't
  // start.
  std::vector<std::string> recognize(const std::filesystem::path& image,
                                     const std::optional<std::string>& locale = std::nullopt) const;

 private:
  // Where Tesseract looks for its data: the folder given, else its own.
  std::filesystem::path dataFolder() const;

  std::optional<std::filesystem::path> data_;
};

}  // namespace parlorix::platform
