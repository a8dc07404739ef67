#include "ParlorixApp/SystemMediaReader.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "ParlorixCore/OggOpus.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"
#include "ParlorixPlatform/media/OpusDecoder.hpp"
#include "ParlorixPlatform/media/TextRecognizer.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

constexpr std::size_t bufferFrames = 48000;
// A packet of a byte or two decodes to up to 120 ms, so a small file sent by
// someone else could claim days of audio, and recognising it would take
// hours. The length is counted from the packets before any decoding, and the
// samples decoded are counted again: what a page's granule position or the
// message claims is never trusted.
constexpr std::int64_t maxDecodedFrames = std::int64_t{2} * 3600 * 48000;

// An Ogg file opened once and read from its start for each pass, so that
// the audio decoded is the audio checked.
class OggFile {
 public:
  explicit OggFile(const std::filesystem::path& file) : in_(file, std::ios::binary) {
    if (!in_) throw std::runtime_error("The audio file could not be opened.");
  }

  OggOpus::Source source() {
    in_.clear();
    in_.seekg(0);
    if (!in_) throw std::runtime_error("The audio file could not be read.");
    return [this](std::span<std::uint8_t> into) {
      in_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
      if (in_.bad()) throw std::runtime_error("The audio file could not be read.");
      return static_cast<std::size_t>(in_.gcount());
    };
  }

 private:
  std::ifstream in_;
};

// The whole file checked, without decoding: its container, its headers and
// its length. Throws MediaReaderError, or std::runtime_error when the file
// can't be read.
OggOpus::Summary checkOpus(OggFile& file) {
  OggOpus::Summary summary;
  try {
    summary = OggOpus::check(file.source());
  } catch (const OggOpus::Failure& failure) {
    throw MediaReaderError(failure.description());
  }
  if (summary.head.mappingFamily != 0)
    throw MediaReaderError("Multichannel Opus is not supported.");
  if (summary.samples - summary.head.preSkip > maxDecodedFrames)
    throw MediaReaderError("The voice message is too long to transcribe.");
  return summary;
}

// Decodes the stream packet by packet, after its pre-skip, into buffers of at
// most one second each, handed on as each one fills. Holds one packet and
// one buffer at a time.
void decodeOpus(OggFile& file, const OggOpus::Head& head,
                const platform::SpeechRequest::Sink& buffer) {
  // One decoder for the whole stream: libopus carries state from packet to
  // packet, and decodes packets of any duration.
  std::optional<platform::OpusPacketDecoder> decoder;
  try {
    decoder.emplace(head.channels);
  } catch (const platform::OpusDecodingError&) {
    throw MediaReaderError("This computer can't decode Opus audio.");
  }

  std::vector<float> output;
  output.reserve(bufferFrames);
  auto skip = static_cast<std::size_t>(head.preSkip);
  std::int64_t kept = 0;
  std::uint64_t index = 0;
  auto packet = [&](std::span<const std::uint8_t> bytes, std::uint64_t length) {
    // The two header packets, and empty packets, carry no audio.
    if (index++ < 2 || length == 0) return;
    int samples = OggOpus::samples(bytes);
    std::span<const float> pcm;
    try {
      pcm = decoder->decode(bytes, length, samples);
    } catch (const platform::OpusDecodingError& error) {
      std::string detail = error.what();
      throw MediaReaderError("Opus decoding failed: " +
                             (detail.empty() ? "unknown error" : detail));
    }
    std::size_t dropped = std::min(skip, pcm.size());
    skip -= dropped;
    pcm = pcm.subspan(dropped);
    kept += static_cast<std::int64_t>(pcm.size());
    if (kept > maxDecodedFrames) {
      throw MediaReaderError("The voice message is too long to transcribe.");
    }
    while (!pcm.empty()) {
      std::size_t room = std::min(pcm.size(), bufferFrames - output.size());
      output.insert(output.end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(room));
      pcm = pcm.subspan(room);
      if (output.size() == bufferFrames) {
        buffer(output);
        output.clear();
      }
    }
  };
  try {
    OggOpus::walk(file.source(), platform::OpusPacketDecoder::heldBytes, packet);
  } catch (const OggOpus::Failure& failure) {
    throw MediaReaderError(failure.description());
  }
  if (!output.empty()) buffer(output);
  if (kept == 0) throw MediaReaderError("The voice message has no audio.");
}

// Lets only the first of several outcomes through.
class Once {
 public:
  // Whether it was claimed before; true for every claimer after the first.
  bool claim() {
    std::lock_guard lock(mutex_);
    return std::exchange(done_, true);
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
};

// Orders a cancellation against the start of the recognition it must stop:
// one that comes first is applied as soon as the recognition exists.
class Running {
 public:
  using Task = std::shared_ptr<std::atomic<bool>>;

  void cancel() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      task = task_;
    }
    if (task) task->store(true);
  }
  void start(Task task) {
    bool cancelled;
    {
      std::lock_guard lock(mutex_);
      task_ = task;
      cancelled = cancelled_;
    }
    if (cancelled) task->store(true);
  }

 private:
  std::mutex mutex_;
  Task task_;
  bool cancelled_ = false;
};

}  // namespace

SystemMediaReader::SystemMediaReader(std::filesystem::path speechModels)
    : speechModels_(std::move(speechModels)), pool_(2) {}

SystemMediaReader::~SystemMediaReader() {
  pool_.join();
}

template <class Work>
asio::awaitable<std::invoke_result_t<Work&>> SystemMediaReader::blocking(Work work) {
  using Result = std::invoke_result_t<Work&>;
  auto initiation = [this, work = std::move(work)](auto handler) mutable {
    Resumption<std::exception_ptr, Result> resumption(std::move(handler));
    auto job = [work = std::move(work), resumption = std::move(resumption)]() mutable {
      std::exception_ptr error;
      Result result{};
      try {
        result = work();
      } catch (...) {
        error = std::current_exception();
      }
      std::move(resumption).resume(error, std::move(result));
    };
    asio::post(pool_, std::move(job));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(std::exception_ptr, Result)>(std::move(initiation),
                                                                            asio::use_awaitable);
}

asio::awaitable<MediaReading> SystemMediaReader::transcribe(std::filesystem::path audio,
                                                            std::optional<std::string> mimeType,
                                                            std::optional<std::string> language) {
  // Speech recognition here needs no permission: pocketsphinx runs in this
  // process on local models, so there is nothing to authorise.
  using platform::SpeechRecognizer;
  std::string identifier = language ? *language : SpeechRecognizer::currentLocale();
  std::string name = SpeechRecognizer::displayName(identifier);

  std::shared_ptr<const SpeechRecognizer> recognizer =
      SpeechRecognizer::make(identifier, speechModels_);
  if (!recognizer) throw MediaReaderError("This computer can't recognise speech in " + name + ".");
  if (!recognizer->supportsOnDeviceRecognition()) {
    throw MediaReaderError("There is no on-device speech model for " + name +
                           ". Speech is recognised in English only, with Debian's "
                           "pocketsphinx-en-us model; Parlorix never sends voice to a server.");
  }
  if (!recognizer->isAvailable())
    throw MediaReaderError("Speech recognition is unavailable right now.");

  // A voice message is checked whole before the model is loaded, so a
  // damaged or overlong one fails fast, and then decoded while it is
  // recognised, so only a second of it is held decoded at a time.
  auto prepare = [audio, mimeType] {
    if (!isOgg(audio, mimeType)) return platform::SpeechRequest::file(audio);
    auto file = std::make_shared<OggFile>(audio);
    auto summary = checkOpus(*file);
    // Audio that is all pre-skip is found now too: at most 65,535 samples.
    if (summary.samples <= summary.head.preSkip) decodeOpus(*file, summary.head, [](auto) {});
    return platform::SpeechRequest::stream(
        [file, head = summary.head](const platform::SpeechRequest::Sink& sink) {
          decodeOpus(*file, head, sink);
        },
        platform::OpusPacketDecoder::sampleRate);
  };
  platform::SpeechRequest request = co_await blocking(std::move(prepare));
  std::string text = co_await recognize(std::move(request), std::move(recognizer));
  co_return MediaReading{std::move(text), SpeechRecognizer::bcp47(identifier)};
}

asio::awaitable<std::string> SystemMediaReader::recognize(
    platform::SpeechRequest request, std::shared_ptr<const platform::SpeechRecognizer> recognizer) {
  auto once = std::make_shared<Once>();
  auto running = std::make_shared<Running>();
  asio::cancellation_slot slot;

  auto initiation = [this, once, running, recognizer, &slot,
                     request = std::move(request)](auto handler) mutable {
    // Cancelling the awaiting coroutine stops the recogniser, which then
    // fails the call; the handler stays in place until the coroutine resumes.
    slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([running](asio::cancellation_type) { running->cancel(); });
    }
    // The stored handler must not take the slot over: a type-erased handler
    // installs its own cancellation state there, replacing ours.
    Resumption<std::exception_ptr, std::string> resumption(
        asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(handler)));
    auto task = std::make_shared<std::atomic<bool>>(false);
    auto job = [once, recognizer, task, request = std::move(request),
                resumption = std::move(resumption)]() mutable {
      std::exception_ptr error;
      std::string text;
      try {
        text = recognizer->recognize(request, *task);
      } catch (const platform::SpeechError& failure) {
        // A recording in which nothing is said reads as the empty text.
        if (failure.code() != platform::SpeechError::noSpeech) {
          error = std::make_exception_ptr(
              MediaReaderError(std::string("Speech recognition failed: ") + failure.what()));
        }
      } catch (const MediaReaderError&) {
        // A voice message that fails to decode while it is recognised fails
        // as it would have before.
        error = std::current_exception();
      } catch (const std::exception& failure) {
        error = std::make_exception_ptr(
            MediaReaderError(std::string("Speech recognition failed: ") + failure.what()));
      }
      if (!once->claim()) std::move(resumption).resume(error, std::move(text));
    };
    asio::post(pool_, std::move(job));
    running->start(std::move(task));
  };

  std::exception_ptr failure;
  std::string text;
  try {
    text = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                         void(std::exception_ptr, std::string)>(
        std::move(initiation), asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  if (slot.is_connected()) slot.clear();
  if (failure) std::rethrow_exception(failure);
  co_return text;
}

asio::awaitable<MediaReading> SystemMediaReader::readText(std::filesystem::path image,
                                                          std::optional<std::string>,
                                                          std::optional<std::string> language) {
  auto read = [image, language] {
    std::vector<std::string> lines = platform::TextRecognizer().recognize(image, language);
    std::string text;
    for (const auto& line : lines) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    return MediaReading{std::move(text), std::nullopt};
  };
  co_return co_await blocking(std::move(read));
}

bool SystemMediaReader::isOgg(const std::filesystem::path& file,
                              const std::optional<std::string>& mimeType) {
  if (mimeType) {
    std::string lower = *mimeType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.starts_with("audio/ogg")) return true;
  }
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  return std::string_view(magic, sizeof magic) == "OggS";
}

void SystemMediaReader::decodeOggOpus(const std::filesystem::path& file,
                                      const platform::SpeechRequest::Sink& buffer) {
  OggFile ogg(file);
  auto summary = checkOpus(ogg);
  decodeOpus(ogg, summary.head, buffer);
}

}  // namespace parlorix
