// Reading voice messages sent by others, against floors measured in the
// same run:
//   - a crafted 16 MiB Ogg Opus file of one-byte packets (days of claimed
//     audio) must be refused within 1 s and under 64 MB peak RSS; its floor
//     is reading the same file through a 64 KiB buffer;
//   - a real 60-second voice note (espeak-ng speech, encoded here with
//     libopus into Ogg with libogg, as a phone would send it) must be
//     transcribed under 150 MB peak RSS; its floor is bare pocketsphinx on
//     the same speech at 16 kHz.
// Each measurement runs in a fresh process of this program, so its peak
// RSS is its own. Exits 1 when a target is missed.
#include <pocketsphinx.h>
#include <spawn.h>
#include <sphinxbase/err.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParlorixApp/SystemMediaReader.hpp"
#include "RatioReporter.hpp"
#include "VoiceNote.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t hostileBytes = 16 << 20;
constexpr int voiceSeconds = 60;
namespace voice = parlorix::voice;
using voice::OggWriter;
using voice::opusRate;

const char* const speech =
    "Hi, it's me. I just wanted to let you know that the train was late again this morning, "
    "so I will probably be about twenty minutes behind for the meeting. Could you please tell "
    "the others to start without me? The documents are in the shared folder, and the numbers "
    "for the second quarter are on the last page. Also, about dinner on Friday: I booked a "
    "table for six at the small Italian place near the station, at half past seven. If anyone "
    "can't make it, just send me a message and I will change the booking. Oh, and don't forget "
    "to bring the charger you borrowed last week. I need it back before the weekend, because "
    "we are going to the mountains and I want to take photos. The weather should be good, "
    "sunny and warm, but it might rain on Sunday afternoon. Anyway, call me when you get this. "
    "Talk to you later, bye. ";

// 16 MiB of 60 ms packets of one byte each: about 280 hours claimed.
void makeHostile(const fs::path& path) {
  OggWriter ogg(path);
  ogg.headers(312);
  const std::vector<unsigned char> packet = {0x18};
  std::int64_t granule = 0;
  while (ogg.written() < hostileBytes) {
    for (int i = 0; i < 4096; ++i) {
      granule += 2880;
      ogg.packet(packet, granule);
    }
  }
  ogg.packet(packet, granule + 2880, true);
}

// Speech by espeak-ng, cut to 60 s at 16 kHz; also written raw for the floor.
void makeVoice(const fs::path& folder) {
  std::string text;
  for (int i = 0; i < 3; ++i)
    text += speech;
  auto pcm = voice::spokenAtOpusRate(text, folder / "speech.wav", voiceSeconds);

  std::ofstream raw(folder / "speech.raw", std::ios::binary);
  for (float x : pcm) {
    auto s = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767));
    raw.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  voice::writeOggOpus(pcm, folder / "voice.ogg");
}

// --- the measurements, each run in a child process -----------------------

// Reading the file through a buffer the size of the reader's.
std::string floorRead(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t sum = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    sum += static_cast<unsigned char>(buffer[static_cast<std::size_t>(in.gcount()) - 1]);
  }
  return "read, checksum " + std::to_string(sum);
}

// The whole path an engine call takes: the reader's transcription.
std::string transcribe(const fs::path& file) {
  boost::asio::io_context io;
  parlorix::SystemMediaReader reader;
  std::string outcome;
  bool done = false;
  boost::asio::co_spawn(io, reader.transcribe(file, "audio/ogg; codecs=opus", "en-US"),
                        [&](std::exception_ptr error, parlorix::MediaReading reading) {
                          done = true;
                          if (!error) {
                            outcome = "text: " + reading.text;
                            return;
                          }
                          try {
                            std::rethrow_exception(error);
                          } catch (const std::exception& e) {
                            outcome = std::string("refused: ") + e.what();
                          }
                        });
  while (!done) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
  return outcome;
}

// pocketsphinx alone on the same speech, already at its rate.
std::string floorRecognise(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  fs::path models = parlorix::platform::SpeechRecognizer::standardModels / "en-us";
  std::string hmm = (models / "en-us").string(), lm = (models / "en-us.lm.bin").string(),
              dict = (models / "cmudict-en-us.dict").string();
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), nullptr);
  ps_decoder_t* decoder = ps_init(config);
  ps_start_utt(decoder);
  ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(decoder);
  std::int32_t score = 0;
  const char* hypothesis = ps_get_hyp(decoder, &score);
  std::string text = std::string("text: ") + (hypothesis ? hypothesis : "");
  ps_free(decoder);
  cmd_ln_free_r(config);
  return text;
}

int child(const std::string& what, const fs::path& file, const fs::path& report) {
  auto start = Clock::now();
  std::string outcome;
  if (what == "floor-read") outcome = floorRead(file);
  if (what == "reader") outcome = transcribe(file);
  if (what == "floor-recognise") outcome = floorRecognise(file);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ofstream(report) << seconds << "\n" << outcome;
  return 0;
}

// --- the driver -----------------------------------------------------------

struct Figure {
  double seconds = 0;
  double megabytes = 0;  // peak RSS
  std::string outcome;
};

Figure measure(const std::string& what, const fs::path& file, const fs::path& folder) {
  auto report = folder / ("report-" + what);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--child", what, file.string(), report.string()};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("could not start " + what);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " failed");
  Figure figure;
  std::ifstream in(report);
  in >> figure.seconds;
  in.get();
  std::getline(in, figure.outcome, '\0');
  figure.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return figure;
}

std::string shorten(const std::string& text) {
  return text.size() > 110 ? text.substr(0, 110) + "…" : text;
}

bool report(const char* name, const Figure& figure, const Figure& floor, double maxSeconds,
            double maxMegabytes) {
  bool met = figure.seconds <= maxSeconds && figure.megabytes <= maxMegabytes;
  std::printf("%-22s %8.3f s %8.1f MB peak RSS\n", name, figure.seconds, figure.megabytes);
  std::printf("%-22s %8.3f s %8.1f MB peak RSS\n", "  floor", floor.seconds, floor.megabytes);
  const double time = figure.seconds / floor.seconds;
  std::printf("  ratio to floor: time %.2f %s, peak RSS %.2f; target <= %.0f s, <= %.0f MB: %s\n",
              time, floorVerdict(time), figure.megabytes / floor.megabytes, maxSeconds,
              maxMegabytes, met ? "met" : "MISSED");
  std::printf("  %s\n  floor: %s\n", shorten(figure.outcome).c_str(),
              shorten(floor.outcome).c_str());
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);

    std::string pattern = (fs::temp_directory_path() / "parlorix-media-bench-XXXXXX").string();
    fs::path folder = mkdtemp(pattern.data());
    makeHostile(folder / "hostile.ogg");
    makeVoice(folder);
    std::printf("hostile file: %.1f MiB; voice note: %.1f KiB, %d s\n",
                static_cast<double>(fs::file_size(folder / "hostile.ogg")) / (1 << 20),
                static_cast<double>(fs::file_size(folder / "voice.ogg")) / 1024, voiceSeconds);

    bool met = true;
    met &= report("crafted 16 MiB", measure("reader", folder / "hostile.ogg", folder),
                  measure("floor-read", folder / "hostile.ogg", folder), 1.0, 64.0);
    met &= report("60 s voice note", measure("reader", folder / "voice.ogg", folder),
                  measure("floor-recognise", folder / "speech.raw", folder), 1e9, 150.0);
    fs::remove_all(folder);
    return met ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "media_bench: %s\n", error.what());
    return 2;
  }
}
