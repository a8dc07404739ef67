// Reading an uncompressed audio file (RIFF WAVE) as mono float samples.
#pragma once

#include <filesystem>
#include <vector>

namespace parlorix::platform {

struct AudioFile {
  std::vector<float> samples;  // channels mixed down to one
  int sampleRate = 0;

  // Throws SpeechError(unreadable) when the file can't be read or is not a
  // WAVE file of 8-, 16-, 24- or 32-bit PCM or 32-bit float samples.
  static AudioFile read(const std::filesystem::path& path);
};

}  // namespace parlorix::platform
