/*
 * Keeps its place in the byte stream between calls: at a frame border, within a length
 * (partialLength_ holds 1 or 2 bytes) or within a frame (inFrame_ is set). The last two never hold
 * at once.
 */
#include "velmora/socket/FrameReader.hpp"

namespace velmora::socket {

std::vector<Bytes> FrameReader::feed(Bytes message) {
  std::vector<Bytes> frames;
  Bytes data;
  if (!partialLength_.empty()) {
    data = std::move(partialLength_);
    partialLength_.clear();
    data.insert(data.end(), message.begin(), message.end());
  } else {
    data = std::move(message);
  }
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t left = data.size() - pos;
    if (!inFrame_) {
      if (left < FrameLengthSize) {
        partialLength_.assign(data.begin() + pos, data.end());
        break;
      }
      // Bytes 00 01 05 give 1 * 256 + 5 = 261. A length of zero is complete at once and yields an
      // empty frame.
      const std::size_t length = (std::size_t{data[pos]} << 16) |
                                 (std::size_t{data[pos + 1]} << 8) | std::size_t{data[pos + 2]};
      pos += FrameLengthSize;
      if (data.size() - pos >= length) {
        if (pos == FrameLengthSize && length == data.size() - pos) {
          // The common case of one frame per message: reuse its buffer.
          data.erase(data.begin(), data.begin() + FrameLengthSize);
          frames.push_back(std::move(data));
          return frames;
        }
        frames.emplace_back(data.begin() + pos, data.begin() + pos + length);
        pos += length;
        continue;
      }
      // The frame grows as its bytes come, not at the size its length
      // claims: a length alone costs nothing.
      inFrame_ = true;
      expected_ = length;
      // May copy nothing, when the message ends right after the length; inFrame_ still records
      // that the length has been read.
      incoming_.assign(data.begin() + pos, data.end());
      received_ = incoming_.size();
      break;
    }
    // Never zero here, as a complete frame does not set inFrame_. With 7 bytes missing and 10
    // left, 7 finish the frame and 3 are read as the next length.
    const std::size_t missing = expected_ - received_;
    if (left >= missing) {
      incoming_.insert(incoming_.end(), data.begin() + pos, data.begin() + pos + missing);
      pos += missing;
      frames.push_back(std::move(incoming_));
      incoming_.clear();
      received_ = 0;
      inFrame_ = false;
      continue;
    }
    incoming_.insert(incoming_.end(), data.begin() + pos, data.end());
    received_ += left;
    break;
  }
  return frames;
}

}  // namespace velmora::socket
