// Text recognition in images with Tesseract (English data); images are
// decoded by Leptonica.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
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

  // The recognised text lines of the image, top to bottom in reading order,
  // without empty ones; blocks. Throws TextRecognitionError when the image
  // can't be read or the engine can't start.
  std::vector<std::string> recognize(const std::filesystem::path& image) const;

 private:
  std::optional<std::filesystem::path> data_;
};

}  // namespace parlorix::platform
