// The WAVE reader on any file: it reads samples or refuses with its own
// error. The bytes reach it as a file in memory, the way a download does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "ParlorixPlatform/media/AudioFile.hpp"
#include "fuzz/Expect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("wav", MFD_CLOEXEC);
  FUZZ_EXPECT(fd >= 0);
  FUZZ_EXPECT(::ftruncate(fd, 0) == 0);
  FUZZ_EXPECT(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  try {
    const auto audio = parlorix::platform::AudioFile::read("/proc/self/fd/" + std::to_string(fd));
    FUZZ_EXPECT(audio.sampleRate > 0);
    // Every sample takes at least one byte of the file.
    FUZZ_EXPECT(audio.samples.size() <= size);
  } catch (const std::exception&) {
  }
  return 0;
}
