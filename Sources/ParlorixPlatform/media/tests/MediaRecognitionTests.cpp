/*
 * Runs the resampler, the Opus decoder, the WAVE reader and the speech and text recognisers on
 * small inputs built in memory or in a temporary folder. The helpers at the top make tones, WAVE
 * bytes and files; the tests then compare lengths, levels, texts, error codes and messages.
 * Refusals are checked through small lambdas that turn an exception into its message, so that one
 * kind of failure can't pass for another. The recogniser tests need the pocketsphinx English model
 * and Tesseract's English and French data installed. The locale variable and Leptonica's message
 * level set here belong to the whole process, so they outlast the line that sets them.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <opus.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "ParlorixPlatform/media/AudioFile.hpp"
#include "ParlorixPlatform/media/OpusDecoder.hpp"
#include "ParlorixPlatform/media/Resampler.hpp"
#include "ParlorixPlatform/media/SpeechRecognizer.hpp"
#include "ParlorixPlatform/media/TextRecognizer.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace parlorix::platform {
namespace {

namespace fs = std::filesystem;

// The phase is worked out afresh from the index in double precision, so no rounding error builds
// up over a long tone. At the default amplitude the RMS level is 0.5 / sqrt(2), about 0.354, which
// the tests below expect back.
std::vector<float> sine(double frequency, int rate, std::size_t count, double amplitude = 0.5) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return out;
}

// Squares are summed in double so that tens of thousands of small floats don't lose precision. No
// samples give 0 instead of a division of zero by zero.
double rms(std::span<const float> samples) {
  double sum = 0;
  for (float x : samples)
    sum += double(x) * x;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// A folder of the test's own that makes the files it is given.
class TempFolder : public parlorix::testing::TemporaryFolder {
 public:
  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is handed out. Writing the same name again replaces the old contents, and binary mode
  // keeps the bytes as given.
  fs::path file(const std::string& name, const std::string& contents) const {
    std::ofstream(path / name, std::ios::binary) << contents;
    return path / name;
  }
};

// Builds a 16-bit PCM WAVE file in memory. The samples start at byte 56, after 12 bytes of RIFF
// header, 24 of "fmt ", 12 of "LIST" and 8 of "data" header; the tests that cut or damage files
// depend on this layout.
std::string wave(const std::vector<std::int16_t>& interleaved, int rate, int channels) {
  // WAVE numbers are little-endian, so the low byte goes first whatever the machine's own order:
  // 0x1234 becomes 34 12.
  auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
  std::string data;
  // The cast to unsigned keeps the two's complement bits, so -32768 becomes 0x8000 and is stored
  // as 00 80.
  for (auto s : interleaved)
    data += u16(static_cast<std::uint16_t>(s));
  // Format 1 is PCM. The byte rate and the frame size follow from two bytes a sample: 22050 Hz in
  // stereo gives 88200 bytes a second in frames of 4.
  std::string fmt =
      u16(1) + u16(channels) + u32(rate) + u32(rate * channels * 2) + u16(channels * 2) + u16(16);
  // The "LIST" chunk stands between format and samples to make the reader skip a chunk it has no
  // use for. Its length of 3 is odd, and RIFF pads chunks to an even size without counting the
  // pad, so the reader must step over 4 bytes to find "data".
  return "RIFF" + u32(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size())) + "WAVE" +
         "fmt " + u32(16) + fmt + "LIST" + u32(3) + "abc" + std::string(1, '\0') + "data" +
         u32(static_cast<std::uint32_t>(data.size())) + data;
}

// One second of input has to give exactly one second of output once finish() has handed over what
// push() still held back. Levels are measured away from the ends, where the filter has only part
// of its input.
TEST(Resampler, KeepsTheBandAndDropsWhatIsAboveIt) {
  auto tone = sine(1000, 48000, 48000);
  Resampler whole(48000, 16000);
  auto out = whole.push(tone);
  auto tail = whole.finish();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out.size(), 16000u);
  EXPECT_NEAR(rms(std::span(out).subspan(100, 15800)), 0.5 / std::sqrt(2), 0.01);

  // Fed in uneven pieces, the output is the same.
  Resampler pieces(48000, 16000);
  std::vector<float> again;
  // 777 doesn't divide 48000, so the pieces also end at places that don't line up with the 3 to 1
  // ratio, and the last one holds only 603 samples. The resampler has to carry its position and
  // filter history from one push to the next.
  for (std::size_t at = 0; at < tone.size(); at += 777) {
    auto part =
        pieces.push(std::span(tone).subspan(at, std::min<std::size_t>(777, tone.size() - at)));
    again.insert(again.end(), part.begin(), part.end());
  }
  auto rest = pieces.finish();
  again.insert(again.end(), rest.begin(), rest.end());
  ASSERT_EQ(again.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_NEAR(again[i], out[i], 1e-5) << i;

  // 10 kHz cannot be carried at 16 kHz and must not fold back into the band.
  Resampler high(48000, 16000);
  // Without a low-pass filter the tone would come back at 16 - 10 = 6 kHz at full strength, far
  // above the limit of 0.01.
  auto folded = high.push(sine(10000, 48000, 48000));
  EXPECT_LT(rms(std::span(folded).subspan(100, 15000)), 0.01);

  // Upsampling a 22.05 kHz file keeps the length ratio.
  Resampler up(11025, 16000);
  auto upOut = up.push(sine(440, 11025, 11025));
  auto upTail = up.finish();
  EXPECT_EQ(upOut.size() + upTail.size(), 16000u);
}

// Encodes a tone in 25 frames of 960 samples, 20 ms each at 48 kHz, and decodes them in order with
// one decoder, since Opus carries state from packet to packet. In stereo both channels hold the
// same tone, so mixing them to one leaves the level unchanged.
TEST(OpusPacketDecoder, DecodesWhatLibopusEncoded) {
  for (int channels : {1, 2}) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    OpusPacketDecoder decoder(channels);
    auto tone = sine(440, 48000, 960 * 25);
    std::vector<float> decoded;
    for (std::size_t frame = 0; frame < 25; ++frame) {
      std::vector<float> input;
      for (std::size_t i = 0; i < 960; ++i) {
        for (int c = 0; c < channels; ++c)
          input.push_back(tone[frame * 960 + i]);
      }
      unsigned char packet[1500];
      int size = opus_encode_float(encoder, input.data(), 960, packet, sizeof packet);
      ASSERT_GT(size, 0);
      auto pcm = decoder.decode(std::span<const std::uint8_t>(packet, size), 960);
      // The count is 960 for stereo too: the decoder hands back one mixed channel, not interleaved
      // pairs.
      ASSERT_EQ(pcm.size(), 960u);
      decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    opus_encoder_destroy(encoder);
    // Past the codec's start-up, the tone comes back at its level, in one channel.
    EXPECT_NEAR(rms(std::span(decoded).subspan(4800)), 0.5 / std::sqrt(2), 0.05) << channels;
  }

  // A packet held only in part: padding beyond what is held is dropped,
  // anything else that long cannot be a packet.
  {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
    auto tone = sine(440, 48000, 960);
    std::vector<std::uint8_t> packet(1500);
    packet.resize(static_cast<std::size_t>(
        opus_encode_float(encoder, tone.data(), 960, packet.data(), 1500)));
    opus_encoder_destroy(encoder);
    // Code 3, one frame, 300,000 bytes of padding: 1181 bytes saying 254
    // each, and one saying the rest.
    std::vector<std::uint8_t> padded = {static_cast<std::uint8_t>(packet[0] | 3), 0x41};
    // A padding length byte of 255 stands for 254 bytes and says that another length byte follows.
    // 1181 of them make 299,974, so the closing byte is 26.
    padded.insert(padded.end(), 1181, 255);
    padded.push_back(300'000 - 1181 * 254);
    padded.insert(padded.end(), packet.begin() + 1, packet.end());
    // The full length has to be taken before the resize below, which leaves only the part that is
    // held; the padding itself is never built.
    std::uint64_t length = padded.size() + 300'000;
    padded.resize(OpusPacketDecoder::heldBytes);
    // Two fresh decoders, so that both start from the same state and their output can be compared
    // sample for sample.
    OpusPacketDecoder whole(1), part(1);
    auto expected = whole.decode(packet, 960);
    auto got = part.decode(std::span(padded).first(OpusPacketDecoder::heldBytes), length, 960);
    EXPECT_EQ(std::vector<float>(got.begin(), got.end()), expected);

    // Takes the bytes by value because it brings them to the held size, filling short ones with
    // zeros. The stated length goes in separately, and a new decoder for each call keeps one
    // refusal from affecting the next.
    auto refused = [](std::vector<std::uint8_t> bytes, std::uint64_t length) {
      bytes.resize(OpusPacketDecoder::heldBytes);
      try {
        OpusPacketDecoder(1).decode(bytes, length, 960);
      } catch (const OpusDecodingError& error) {
        return std::string(error.what());
      }
      return std::string("decoded");
    };
    // Each variant breaks one thing: a plain single-frame packet far longer than a frame can be,
    // the padded packet with its padding flag cleared, and a padding length that is still running
    // where the held bytes end.
    std::vector<std::uint8_t> code0 = packet, unflagged = padded, endless = {0xfb, 0x41};
    unflagged[1] = 0x01;
    endless.resize(OpusPacketDecoder::heldBytes, 255);
    EXPECT_EQ(refused(code0, 70'000), "corrupted stream");
    EXPECT_EQ(refused(unflagged, length), "corrupted stream");
    EXPECT_EQ(refused(padded, 70'000), "corrupted stream");    // padding past the end
    EXPECT_EQ(refused(endless, 1 << 30), "corrupted stream");  // its length not all held
  }

  OpusPacketDecoder decoder(1);
  const std::uint8_t broken[] = {0xfb, 0x3f};  // 63 frames: more than a packet may hold
  EXPECT_THROW(decoder.decode(broken, 960), OpusDecodingError);
  EXPECT_THROW(OpusPacketDecoder(3), OpusDecodingError);
}

TEST(AudioFile, ReadsWaveAndRefusesOtherFiles) {
  TempFolder folder;
  // Each pair is averaged into one sample and scaled by 32768: 16384 and -16384 cancel to 0, 8192
  // twice gives 0.25, and -32768 twice gives exactly -1.
  auto stereo =
      folder.file("stereo.wav", wave({16384, -16384, 8192, 8192, -32768, -32768}, 22050, 2));
  auto file = AudioFile::read(stereo);
  EXPECT_EQ(file.sampleRate, 22050);
  ASSERT_EQ(file.samples.size(), 3u);
  EXPECT_FLOAT_EQ(file.samples[0], 0.0f);
  EXPECT_FLOAT_EQ(file.samples[1], 0.25f);
  EXPECT_FLOAT_EQ(file.samples[2], -1.0f);

  auto refused = [](const fs::path& path) {
    try {
      AudioFile::read(path);
    } catch (const SpeechError& error) {
      EXPECT_EQ(error.code(), SpeechError::unreadable);
      return std::string(error.what());
    }
    return std::string("read");
  };
  EXPECT_EQ(refused(folder.path / "missing.wav"), "The audio file could not be opened.");
  EXPECT_EQ(refused(folder.file("notes.txt", "just some text, not audio")),
            "The file is not audio this computer can read.");
  // 30 bytes end inside the "fmt " chunk, whose contents run from byte 20 to 36, so the format
  // can't be read whole.
  EXPECT_EQ(refused(folder.file("cut.wav", wave({1, 2}, 16000, 1).substr(0, 30))),
            "The file is not audio this computer can read.");
}

// Files sent by others: a damaged WAVE file is read or refused as not audio,
// and never yields more samples than its bytes can hold.
TEST(AudioFile, DamagedWaveFilesAreRefusedOrReadWithinTheirBytes) {
  TempFolder folder;
  std::string valid = wave(std::vector<std::int16_t>(64, 1000), 16000, 2);
  // The fixed seed makes every run damage the files in the same way, so a failure can be repeated.
  std::mt19937 random(7177);
  for (int round = 0; round < 1500; ++round) {
    std::string file = valid;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // An earlier edit may have shortened the file, so the position is drawn from its current
      // size. Keeping at least one byte when cutting means this never divides by zero, and at % 60
      // is never beyond at, so it stays inside the file too.
      std::size_t at = random() % file.size();
      switch (random() % 3) {
        case 0:
          // Mostly the header, where the sizes and the format are.
          file[at % 60] = static_cast<char>(random());
          break;
        case 1:
          file.resize(std::max<std::size_t>(at, 1));
          break;
        default:
          file[at] = static_cast<char>(random());
      }
    }
    auto path = folder.file("fuzz.wav", file);
    try {
      auto read = AudioFile::read(path);
      // A sample takes at least one byte, so more samples than bytes would mean that a size in the
      // header was believed over the file's real length. An exception other than SpeechError isn't
      // caught here and fails the test.
      EXPECT_LE(read.samples.size(), file.size());
      EXPECT_GE(read.sampleRate, 1000);
    } catch (const SpeechError& error) {
      EXPECT_EQ(error.code(), SpeechError::unreadable);
    }
  }
}

TEST(SpeechRecognizer, KnowsItsLanguages) {
  // LC_ALL is read before LC_MESSAGES and LANG, so setting it settles the locale whatever the
  // machine uses. It also makes English the language in which "French" is expected below.
  setenv("LC_ALL", "en_GB.UTF-8", 1);
  EXPECT_EQ(SpeechRecognizer::currentLocale(), "en-GB");
  EXPECT_EQ(SpeechRecognizer::bcp47("fr_FR"), "fr-FR");
  EXPECT_EQ(SpeechRecognizer::displayName("fr"), "French");
  EXPECT_EQ(SpeechRecognizer::displayName("!!"), "!!");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SpeechRecognizer::currentLocale(), "en-US");
  unsetenv("LC_ALL");

  EXPECT_EQ(SpeechRecognizer::make("!!"), nullptr);
  EXPECT_EQ(SpeechRecognizer::make(""), nullptr);
  // A language without a model still gets a recogniser; only an identifier that names no language
  // gives none. Callers therefore have to ask supportsOnDeviceRecognition() as well as check for
  // null.
  auto french = SpeechRecognizer::make("fr-FR");
  ASSERT_NE(french, nullptr);
  EXPECT_FALSE(french->supportsOnDeviceRecognition());
  auto english = SpeechRecognizer::make("en_GB");
  ASSERT_NE(english, nullptr);
  EXPECT_TRUE(english->supportsOnDeviceRecognition());
  EXPECT_TRUE(english->isAvailable());
  EXPECT_FALSE(SpeechRecognizer::make("en", "/nonexistent")->isAvailable());
}

TEST(SpeechRecognizer, RecognisesBuffersAndFilesAndStopsWhenCancelled) {
  auto english = SpeechRecognizer::make("en-US");
  std::atomic<bool> cancelled = false;

  // Silence: nothing that sounds like speech.
  std::vector<std::vector<float>> quiet(2, std::vector<float>(48000, 0.0f));
  try {
    english->recognize(SpeechRequest::audio(quiet, 48000), cancelled);
    ADD_FAILURE() << "silence was recognised";
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::noSpeech);
  }

  // A warbling tone read from a file: any text or no speech, but no failure.
  std::vector<std::int16_t> warble(16000);
  // The pitch swings around 200 Hz three times a second. What the model makes of that isn't
  // predictable, so the test accepts any text and only pins down the error code if one is thrown.
  for (std::size_t i = 0; i < warble.size(); ++i) {
    double f = 200 + 150 * std::sin(2 * std::numbers::pi * 3 * i / 16000.0);
    warble[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * f * i / 16000.0));
  }
  TempFolder folder;
  auto path = folder.file("warble.wav", wave(warble, 16000, 1));
  try {
    english->recognize(SpeechRequest::file(path), cancelled);
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::noSpeech) << error.what();
  }

  // Audio made while it is recognised: what the maker throws passes
  // through, and a cancellation stops the maker at its next piece.
  struct Made : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int pieces = 0;
  // fail is captured by copy because it is gone once maker returns, while the request runs later.
  // pieces, cancelled and quiet belong to the test and outlive the request, so references to them
  // hold.
  auto maker = [&](bool fail) {
    return SpeechRequest::stream(
        [&, fail](const SpeechRequest::Sink& sink) {
          for (pieces = 0; pieces < 10; ++pieces) {
            if (fail && pieces == 3) throw Made("made badly");
            // The flag goes up just before the sixth piece is handed over. The loop itself never
            // looks at it, so pieces can only stay at 5 if the sink leaves by an exception.
            if (pieces == 5) cancelled = true;
            sink(quiet[0]);
          }
        },
        48000);
  };
  // This run has to come first: it throws at piece 3, before the flag would be set at 5, so the
  // next one still starts uncancelled.
  EXPECT_THROW(english->recognize(maker(true), cancelled), Made);
  EXPECT_EQ(pieces, 3);
  try {
    english->recognize(maker(false), cancelled);
    ADD_FAILURE() << "not cancelled";
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::cancelled);
  }
  EXPECT_EQ(pieces, 5);

  // With the flag up from the start, the silence must be reported as cancelled and not as
  // noSpeech, which the same audio gave above.
  cancelled = true;
  try {
    english->recognize(SpeechRequest::audio(quiet, 48000), cancelled);
    ADD_FAILURE() << "not cancelled";
  } catch (const SpeechError& error) {
    EXPECT_EQ(error.code(), SpeechError::cancelled);
  }
}

TEST(TextRecognizer, ReadsLinesOfAnImage) {
  TempFolder folder;
  setMsgSeverity(L_SEVERITY_NONE);
  Pix* pix = pixCreate(900, 260, 32);
  pixSetAll(pix);  // white
  L_BMF* font = bmfCreate(nullptr, 20);
  ASSERT_NE(font, nullptr);
  int width = 0, overflow = 0;
  pixSetTextline(pix, font, "HELLO WORLD", 0x00000000, 40, 90, &width, &overflow);
  pixSetTextline(pix, font, "SECOND LINE", 0x00000000, 40, 200, &width, &overflow);
  bmfDestroy(&font);
  auto text = (folder.path / "text.png").string();
  ASSERT_EQ(pixWrite(text.c_str(), pix, IFF_PNG), 0);
  // The same picture is wiped to white and saved again, so the blank image differs from the first
  // only in having no text. It must give an empty list and not an exception.
  pixSetAll(pix);
  auto blank = (folder.path / "blank.png").string();
  ASSERT_EQ(pixWrite(blank.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);

  TextRecognizer recognizer;
  // No locale is passed, so the data follows the user's locale, with English where that language
  // isn't installed.
  EXPECT_EQ(recognizer.recognize(text), (std::vector<std::string>{"HELLO WORLD", "SECOND LINE"}));
  EXPECT_TRUE(recognizer.recognize(blank).empty());

  auto refused = [&](const fs::path& path) {
    try {
      recognizer.recognize(path);
    } catch (const TextRecognitionError& error) {
      return std::string(error.what());
    }
    return std::string("read");
  };
  EXPECT_EQ(refused(folder.path / "missing.png"), "The image file could not be opened.");
  EXPECT_EQ(refused(folder.file("notes.png", "not an image at all")),
            "The file is not an image this computer can read.");

  // A PNG header declaring a huge canvas is refused before any decoding.
  auto png = [](std::uint32_t w, std::uint32_t h) {
    auto be32 = [](std::uint32_t v) {
      return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The lengths are passed explicitly because a string made from a bare literal would stop at
    // its first zero byte. The 13 bytes of IHDR are width, height and these last five.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
           std::string("\x08\x06\0\0\0", 5) + be32(0) + be32(0) + "IEND" + be32(0xae426082);
  };
  // The two sizes reach different limits: 40000 by 10 has few pixels but a side over 32767, while
  // 30000 by 30000 has allowed sides but 900 million pixels against a limit of 2^27, about 134
  // million.
  EXPECT_EQ(refused(folder.file("wide.png", png(40000, 10))), "The image is too large to read.");
  EXPECT_EQ(refused(folder.file("huge.png", png(30000, 30000))), "The image is too large to read.");
}

// Lines of text drawn in DejaVu Sans, black on white, as a PNG.
void drawText(const fs::path& png, const std::vector<std::string>& lines) {
  // The height leaves room for three lines, with baselines at 90, 200 and 310; a fourth at 420
  // would fall outside the 360 pixels.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1400, 120 * 3);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 44);
  double y = 90;
  for (const auto& line : lines) {
    cairo_move_to(cr, 40, y);
    cairo_show_text(cr, line.c_str());
    y += 110;
  }
  cairo_destroy(cr);
  // ASSERT_EQ returns from the function it stands in, so this helper has to return void, and a
  // failure here doesn't stop the test that called it.
  ASSERT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

TEST(TextRecognizer, NamesTheDataOfALocalesLanguage) {
  // Where no script is given the country decides for Chinese, so zh-TW is traditional and zh-CN
  // simplified. Serbian without a script keeps the plain name, and Norwegian Bokmål shares the
  // data named "nor".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"fr-FR", "fra"},
      {"fr_CA", "fra"},
      {"de", "deu"},
      {"pt-BR", "por"},
      {"es-419", "spa"},
      {"it_IT", "ita"},
      {"nl-NL", "nld"},
      {"zh-CN", "chi_sim"},
      {"zh-Hant", "chi_tra"},
      {"zh-TW", "chi_tra"},
      {"sr-Latn-RS", "srp_latn"},
      {"sr-RS", "srp"},
      {"nb-NO", "nor"},
      {"el", "ell"},
      {"en-US", "eng"},
      {"", ""},
      {"no language at all", ""},
  };
  for (const auto& [locale, name] : cases)
    EXPECT_EQ(TextRecognizer::dataName(locale), name) << locale;

  // Only installed data is chosen; the rest is read in English.
  TempFolder data;
  // Empty files are enough, since dataFor only asks whether a regular file of that name exists and
  // loads nothing.
  data.file("eng.traineddata", "");
  data.file("fra.traineddata", "");
  fs::create_directory(data.path / "deu.traineddata");
  TextRecognizer recognizer(data.path);
  EXPECT_EQ(recognizer.dataFor("fr-BE"), "fra");
  EXPECT_EQ(recognizer.dataFor("de-DE"), "eng");  // not a file
  EXPECT_EQ(recognizer.dataFor("es-ES"), "eng");
  // A path is not a language tag, so it yields no data name and never becomes part of a file name,
  // although fra.traineddata exists.
  EXPECT_EQ(recognizer.dataFor("../fra"), "eng");
  EXPECT_EQ(recognizer.dataFor("en-GB"), "eng");
}

TEST(TextRecognizer, ReadsAFrenchImageWithTheFrenchData) {
  const fs::path french = "/usr/share/tesseract-ocr/5/tessdata/fra.traineddata";
  ASSERT_TRUE(fs::exists(french)) << "Tesseract's French data is missing: run scripts/install-deps "
                                     "(Debian package tesseract-ocr-fra)";
  TempFolder folder;
  const std::vector<std::string> lines{"Le garçon élève un château près de la forêt.",
                                       "Où êtes-vous allés ? Déjà à l'hôtel."};
  const fs::path image = folder.path / "french.png";
  drawText(image, lines);

  // Made without a folder, the recogniser follows TESSDATA_PREFIX before the built-in path, so the
  // file checked above is the one it uses only while that variable is unset.
  TextRecognizer recognizer;
  EXPECT_EQ(recognizer.dataFor("fr-FR"), "fra");
  EXPECT_EQ(recognizer.recognize(image, "fr-FR"), lines);
  // English data does not know the accents: what a French chat's photos
  // were read as before.
  EXPECT_NE(recognizer.recognize(image, "en-US"), lines);
  // A language without data falls back to English rather than failing.
  EXPECT_EQ(recognizer.recognize(image, "en-US"), recognizer.recognize(image, "kk-KZ"));
}

}  // namespace
}  // namespace parlorix::platform
