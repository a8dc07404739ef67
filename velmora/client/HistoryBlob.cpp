#include "velmora/client/HistoryBlob.hpp"

#include <google/protobuf/io/zero_copy_stream.h>

#include <array>

#include "velmora/util/Format.hpp"
#include "velmora/util/Inflate.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"

namespace velmora {

using WAWebProtobufsHistorySync::HistorySync;

namespace {

// The output of an inflating stream as the parser's input, one piece at a
// time, so that a blob is never held inflated beside its parsed form.
class InflatedInput : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit InflatedInput(util::Inflater& inflater) : inflater_(inflater) {}

  bool Next(const void** data, int* size) override {
    if (backedUp_ > 0) {
      *data = piece_.data() + (length_ - backedUp_);
      *size = static_cast<int>(backedUp_);
      count_ += static_cast<std::int64_t>(backedUp_);
      backedUp_ = 0;
      return true;
    }
    if (failure_) return false;
    try {
      length_ = inflater_.read(piece_.data(), piece_.size());
    } catch (...) {
      // The parser is not ours to unwind through; the error is raised once
      // it has stopped.
      failure_ = std::current_exception();
      return false;
    }
    if (length_ == 0) return false;
    *data = piece_.data();
    *size = static_cast<int>(length_);
    count_ += static_cast<std::int64_t>(length_);
    return true;
  }
  void BackUp(int count) override {
    backedUp_ = static_cast<std::size_t>(count);
    count_ -= count;
  }
  bool Skip(int count) override {
    const void* data = nullptr;
    int size = 0;
    while (count > 0) {
      if (!Next(&data, &size)) return false;
      if (size > count) {
        BackUp(size - count);
        return true;
      }
      count -= size;
    }
    return true;
  }
  std::int64_t ByteCount() const override { return count_; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  util::Inflater& inflater_;
  std::array<std::uint8_t, 64 * 1024> piece_;
  std::size_t length_ = 0;
  std::size_t backedUp_ = 0;
  std::int64_t count_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

std::shared_ptr<HistorySync> ParseHistorySyncBlob(std::span<const std::uint8_t> compressed,
                                                  std::size_t limit) {
  if (compressed.size() < 2 || (compressed[0] & 0x0f) != 8 ||
      ((compressed[0] << 8) | compressed[1]) % 31 != 0)
    throw util::errorf("failed to prepare to decompress: %w", Error("zlib: invalid header"));
  using util::InflateError;
  auto data = std::make_shared<HistorySync>();
  bool parsed = false;
  try {
    util::InflatedSize(compressed, limit, util::Compression::Zlib);
    util::Inflater inflater(compressed, util::Compression::Zlib, limit);
    InflatedInput input(inflater);
    parsed = data->ParseFromZeroCopyStream(&input);
    if (input.failure()) std::rethrow_exception(input.failure());
  } catch (const InflateError& e) {
    switch (e.kind) {
      case InflateError::Kind::TooLarge:
        throw util::errorf("failed to decompress: %w",
                           Error(util::format("history sync blob is larger than %d bytes", limit)));
      case InflateError::Kind::NoMemory:
        throw util::errorf("failed to prepare to decompress: %w",
                           Error(std::string("zlib: ") + e.what()));
      case InflateError::Kind::Truncated:
      case InflateError::Kind::Corrupt:
        break;
    }
    throw util::errorf("failed to decompress: %w", Error(std::string("zlib: ") + e.what()));
  }
  if (!parsed)
    throw util::errorf("failed to unmarshal: %w",
                       Error("proto: cannot parse invalid wire-format data"));
  return data;
}

}  // namespace velmora
