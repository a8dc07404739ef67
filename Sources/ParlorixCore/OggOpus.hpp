// The splitter of Opus audio out of an Ogg container: checks the pages, reads
// the identification header, skips the comment header and yields the audio
// packets with the number of 48 kHz samples each decodes to. It decodes no
// audio.
//
// Voice messages come from other people, so besides the whole-file value
// there is a walk over a source of bytes that holds one read buffer and the
// first bytes of one packet, whatever the file's size or its packet count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace parlorix {

struct OggOpus {
  struct Head {
    int channels = 0;
    // Samples at 48 kHz to drop from the start of the decoded audio.
    int preSkip = 0;
    // Informational only: the source's rate, not the decoding rate.
    std::int64_t inputSampleRate = 0;
    // Q7.8 dB; kept, never applied.
    int outputGain = 0;
    int mappingFamily = 0;
    friend bool operator==(const Head&, const Head&) = default;
  };

  struct Packet {
    std::vector<std::uint8_t> data;
    // Samples at 48 kHz the packet decodes to.
    int samples = 0;
    friend bool operator==(const Packet&, const Packet&) = default;
  };

  // Every way a parse fails; `what()` is the text people finally read.
  class Failure : public std::exception {
   public:
    struct Unsupported {
      std::string detail;
      friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct NotOgg {
      friend bool operator==(const NotOgg&, const NotOgg&) = default;
    };
    struct Truncated {
      friend bool operator==(const Truncated&, const Truncated&) = default;
    };
    struct NotOpus {
      friend bool operator==(const NotOpus&, const NotOpus&) = default;
    };
    using Case = std::variant<Unsupported, NotOgg, Truncated, NotOpus>;

    static Failure unsupported(std::string detail) {
      return Failure(Unsupported{std::move(detail)});
    }
    static Failure notOgg() { return Failure(NotOgg{}); }
    static Failure truncated() { return Failure(Truncated{}); }
    static Failure notOpus() { return Failure(NotOpus{}); }

    const Case& kind() const { return case_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_; }

   private:
    explicit Failure(Case c);
    Case case_;
    std::string description_;
  };

  Head head;
  // The audio packets in stream order; empty packets are left out.
  std::vector<Packet> packets;
  // The last non-negative granule position of a page of the stream, 0 when
  // there is none.
  std::int64_t granule = 0;

  // Parses a whole file. Throws Failure; nothing is partially returned.
  explicit OggOpus(std::span<const std::uint8_t> data);

  // Fills `into` with the next bytes of the data, returns how many it wrote:
  // fewer only near the end, 0 at the end. May throw its own errors, which
  // pass through.
  using Source = std::function<std::size_t(std::span<std::uint8_t> into)>;
  // One complete packet of the stream: at most its first `keep` bytes, and
  // its whole length.
  using PacketSink = std::function<void(std::span<const std::uint8_t> head, std::uint64_t length)>;

  // Walks every page of the source to its end, handing on each complete
  // packet of the first logical stream in order, empty ones included, and
  // returns the stream's last non-negative granule position (0 for none).
  // Throws Failure at the first damage of the container, in file order.
  static std::int64_t walk(const Source& source, std::size_t keep, const PacketSink& packet);

  // What parsing the whole file finds, without its audio.
  struct Summary {
    Head head;
    // The 48 kHz samples all audio packets decode to, before the pre-skip.
    std::int64_t samples = 0;
    std::int64_t granule = 0;
  };
  // Checks the container, the headers and every audio packet's sample count
  // as the whole-file parse does, with the same failures in the same order,
  // holding only a read buffer.
  static Summary check(const Source& source);

  // A source over bytes in memory.
  static Source bytes(std::span<const std::uint8_t> data);

  // Seconds of audio after the pre-skip, never negative.
  double duration() const;

  // The sample count at 48 kHz of one Opus packet, from its table-of-contents
  // byte. Throws Failure for an empty packet or a count outside 1-5760.
  static int samples(std::span<const std::uint8_t> packet);

  friend bool operator==(const OggOpus&, const OggOpus&) = default;
};

}  // namespace parlorix
