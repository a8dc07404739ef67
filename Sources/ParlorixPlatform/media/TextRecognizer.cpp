#include "ParlorixPlatform/media/TextRecognizer.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdint>
#include <memory>

namespace parlorix::platform {

namespace {

// Tesseract refuses sides beyond 16-bit coordinates, and a photo sent by
// someone else may declare any size: the header is checked before Leptonica
// allocates the decoded pixels (a 32-bit pixel each).
constexpr l_int32 maxSide = 32767;
constexpr std::int64_t maxPixels = std::int64_t{1} << 27;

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

std::vector<std::string> TextRecognizer::recognize(const std::filesystem::path& image) const {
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
  if (api.Init(data_ ? data.c_str() : nullptr, "eng", tesseract::OEM_DEFAULT) != 0) {
    throw TextRecognitionError("Text recognition could not start.");
  }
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
