#include "velmora/client/HistoryBlob.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/wire_format_lite.h>

#include <array>
#include <cstdint>
#include <unordered_map>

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

// What parsing a blob would hold, worked out from its wire format without
// building any of it: each message object at its class's size, each string
// or byte field at its length, each element of a repeated field at its
// slot, each with the allocator's and the containers' overhead. The walk
// stops once the sum passes the budget.
class ParsedCost {
 public:
  explicit ParsedCost(std::size_t budget) : budget_(budget) {}

  // False when the data is not wire format the parser would take.
  bool walk(google::protobuf::io::CodedInputStream& in, const google::protobuf::Descriptor* type,
            int depth) {
    using google::protobuf::FieldDescriptor;
    using WireFormat = google::protobuf::internal::WireFormatLite;
    while (!over()) {
      const std::uint32_t tag = in.ReadTag();
      if (tag == 0) return in.ConsumedEntireMessage();
      const FieldDescriptor* field = type->FindFieldByNumber(WireFormat::GetTagFieldNumber(tag));
      if (WireFormat::GetTagWireType(tag) != WireFormat::WIRETYPE_LENGTH_DELIMITED) {
        // A number: inside its object, or one more slot of a repeated field
        // or of the unknown fields.
        if (!field || field->is_repeated()) bytes_ += slotBytes;
        if (!WireFormat::SkipField(&in, tag)) return false;
        continue;
      }
      std::uint32_t length = 0;
      if (!in.ReadVarint32(&length) || length > std::uint32_t(INT32_MAX)) return false;
      if (field && field->type() == FieldDescriptor::TYPE_MESSAGE) {
        if (depth + 1 >= maxDepth) return false;
        bytes_ += objectBytes(field->message_type()) + slotBytes;
        const auto limit = in.PushLimit(static_cast<int>(length));
        if (!walk(in, field->message_type(), depth + 1)) return false;
        in.PopLimit(limit);
        continue;
      }
      // A string, bytes, unknown field or packed numbers: a packed number
      // takes up to eight bytes for each byte it had on the wire, in an
      // array that grows by doubling.
      const bool packed =
          field && field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_STRING;
      const std::size_t held = packed ? 16 * std::size_t(length) : std::size_t(length);
      bytes_ += held + held / 128 + stringBytes + slotBytes;
      if (!in.Skip(static_cast<int>(length))) return false;
    }
    return true;
  }
  bool over() const { return bytes_ > budget_; }

 private:
  // The parser's own nesting limit.
  static constexpr int maxDepth = 100;
  // A slot of a repeated field, which grows by doubling.
  static constexpr std::size_t slotBytes = 16;
  // A string object held apart, and the allocator's header of its buffer;
  // a large buffer is rounded up to whole pages (the 1/128 added to each).
  static constexpr std::size_t stringBytes = 64;
  // The allocator's header of an object.
  static constexpr std::size_t objectOverhead = 16;

  std::size_t objectBytes(const google::protobuf::Descriptor* type) {
    auto [found, added] = sizes_.try_emplace(type, 0);
    if (added) {
      const google::protobuf::Message* prototype =
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
      found->second = (prototype ? prototype->SpaceUsedLong() : 1024) + objectOverhead;
    }
    return found->second;
  }

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::unordered_map<const google::protobuf::Descriptor*, std::size_t> sizes_;
};

}  // namespace

std::shared_ptr<HistorySync> ParseHistorySyncBlob(std::span<const std::uint8_t> compressed,
                                                  std::size_t limit, std::size_t parsedLimit) {
  if (compressed.size() < 2 || (compressed[0] & 0x0f) != 8 ||
      ((compressed[0] << 8) | compressed[1]) % 31 != 0)
    throw util::errorf("failed to prepare to decompress: %w", Error("zlib: invalid header"));
  using util::InflateError;
  std::shared_ptr<HistorySync> data;
  bool parsed = false;
  try {
    {
      // The first pass inflates keeping nothing: it checks the size against
      // the limit and what the parsed form would hold against its own.
      util::Inflater inflater(compressed, util::Compression::Zlib, limit);
      InflatedInput input(inflater);
      ParsedCost cost(parsedLimit);
      bool walked = false;
      {
        google::protobuf::io::CodedInputStream coded(&input);
        walked = cost.walk(coded, HistorySync::descriptor(), 0);
      }
      if (input.failure()) std::rethrow_exception(input.failure());
      if (cost.over())
        throw util::errorf("failed to unmarshal: %w",
                           Error(util::format("history sync blob would take more than %d bytes "
                                              "parsed",
                                              parsedLimit)));
      // Read to its end, so that a blob past the size limit is refused as
      // such even where its wire format stops making sense.
      if (!walked) {
        std::array<std::uint8_t, 64 * 1024> rest;
        while (inflater.read(rest.data(), rest.size()) > 0) {
        }
        throw util::errorf("failed to unmarshal: %w",
                           Error("proto: cannot parse invalid wire-format data"));
      }
    }
    data = std::make_shared<HistorySync>();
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
