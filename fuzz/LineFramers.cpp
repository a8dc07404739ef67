// The two line framers on any bytes arriving in any pieces: the lines do not
// depend on where the reads were cut, hold no line feed, and are valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/UTF8.hpp"
#include "HubletTransport/LineBuffer.hpp"
#include "ParlorixTransport/LineFramer.hpp"
#include "fuzz/Expect.hpp"

namespace {

// Walks the text one sequence at a time. A length of 0 from the decoder marks malformed bytes, and
// any other length moves p forward, so the loop ends. Empty text passes.
bool wellFormed(std::string_view text) {
  auto p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto end = p + text.size();
  while (p < end) {
    const std::size_t length = hublet::detail::utf8SequenceLength(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

// Cut points from the first bytes: each says how long the next piece is.
std::vector<std::string_view> pieces(std::string_view bytes, std::string_view cuts) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; !bytes.empty(); ++i) {
    // Without cut bytes the whole input is one piece. Otherwise the cut bytes are reused in turn:
    // a byte of 200 gives 1 + 200 % 97 = 7. The added 1 keeps a piece from being empty, which
    // would loop forever, and the unsigned cast keeps the remainder from going negative.
    std::size_t length =
        cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[i % cuts.size()]) % 97;
    out.push_back(bytes.substr(0, length));
    // substr shortens an overlong length by itself, but remove_prefix past the end is undefined,
    // hence the min.
    bytes.remove_prefix(std::min(length, bytes.size()));
  }
  return out;
}

// Equality compares all three fields. Each framer's function fills only what it can report and
// leaves the other field at its default, which then compares equal.
struct Framed {
  std::vector<std::string> lines;
  bool overflowed = false;
  std::size_t pending = 0;
  friend bool operator==(const Framed&, const Framed&) = default;
};

Framed lineBuffer(const std::vector<std::string_view>& reads, std::int64_t limit) {
  hublet::LineBuffer buffer(limit);
  Framed out;
  for (std::string_view read : reads) {
    auto result = buffer.append(read);
    out.lines.insert(out.lines.end(), result.lines.begin(), result.lines.end());
    // Lines returned along with the overflow are already kept above. Later reads are not fed, so
    // both ways of cutting must overflow after the same lines.
    if (result.overflowed) {
      out.overflowed = true;
      break;
    }
  }
  return out;
}

Framed lineFramer(const std::vector<std::string_view>& reads) {
  parlorix::LineFramer framer;
  Framed out;
  for (std::string_view read : reads) {
    framer.append(read);
    // Drained after every append, so pending is read below only once next() has nothing more to
    // give.
    while (std::optional<std::string> line = framer.next())
      out.lines.push_back(std::move(*line));
  }
  out.pending = framer.pending();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cutBytes = data[0] % 8;
  // Keeps the size subtraction below from wrapping when the input is shorter than its cut bytes.
  if (size < 1 + cutBytes) return 0;
  const std::string_view cuts(reinterpret_cast<const char*>(data + 1), cutBytes);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + cutBytes),
                               size - 1 - cutBytes);
  // The same first byte sets the limit, from 1 to 1021: a byte of 10 gives 2 cut bytes and a limit
  // of 41.
  const std::int64_t limit = 1 + data[0] * 4;

  const Framed whole = lineBuffer({bytes}, limit);
  const Framed cut = lineBuffer(pieces(bytes, cuts), limit);
  FUZZ_EXPECT(cut == whole);
  // Checking the uncut result is enough, since the cut one was just found equal.
  for (const std::string& line : whole.lines) {
    FUZZ_EXPECT(!line.empty());
    FUZZ_EXPECT(line.find('\n') == std::string::npos);
    FUZZ_EXPECT(wellFormed(line));
  }

  const Framed framed = lineFramer({bytes});
  FUZZ_EXPECT(lineFramer(pieces(bytes, cuts)) == framed);
  for (const std::string& line : framed.lines) {
    FUZZ_EXPECT(line.find('\n') == std::string::npos);
    FUZZ_EXPECT(wellFormed(line));
  }
  return 0;
}
