/*
 * Reads a process's start time from /proc and packs it with the user id and pid into a fixed
 * 32-byte form. A token is made by capture(), travels through encoded() and decode(), and
 * isCurrent() then reads the start time again. Decoding checks the form alone, so a decoded token
 * may name a process that has ended.
 */
#include "ParlorixPlatform/codeidentity/ProcessToken.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace parlorix::platform {
namespace {

constexpr std::uint8_t magic[4] = {'P', 'X', 'T', '1'};

void put(Bytes& out, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i)
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Lowest byte first, as put() writes: bytes 02 01 00 00 give 0x0102. The widening comes before the
// shift, since shifts up to 56 would not fit an int.
std::uint64_t get(std::span<const std::uint8_t> in, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
  return value;
}

}  // namespace

std::optional<std::uint64_t> ProcessToken::startTimeOf(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks and parentheses; the
  // fields after the last ")" are plain numbers. The start time is field 22,
  // the 20th after the name.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  // The field after the name is number 3. For "7 (a) b) S 1" the scan starts behind the second
  // ")", so "S" is field 3 and "1" field 4.
  for (int field = 3; field <= 22; ++field) {
    while (at < stat.size() && stat[at] == ' ')
      ++at;
    std::size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    if (field == 22) {
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(stat.data() + at, stat.data() + end, value);
      if (ec != std::errc() || ptr != stat.data() + end || at == end) return std::nullopt;
      return value;
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<ProcessToken> ProcessToken::capture(std::int32_t pid, std::uint32_t uid) {
  auto start = startTimeOf(pid);
  if (!start) return std::nullopt;
  return ProcessToken{uid, pid, *start};
}

bool ProcessToken::isCurrent() const {
  // An empty result equals no number, so a vanished process gives false.
  return startTimeOf(pid) == startTime;
}

Bytes ProcessToken::encoded() const {
  Bytes out(size, 0);
  std::copy(std::begin(magic), std::end(magic), out.begin());
  put(out, 4, uid, 4);
  put(out, 8, static_cast<std::uint32_t>(pid), 4);
  put(out, 12, startTime, 8);
  return out;
}

std::optional<ProcessToken> ProcessToken::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != size || !std::equal(std::begin(magic), std::end(magic), bytes.begin()))
    return std::nullopt;
  // encoded() leaves bytes 20 to 31 zero; insisting on that gives a token one accepted byte form.
  for (std::size_t i = 20; i < size; ++i)
    if (bytes[i] != 0) return std::nullopt;
  ProcessToken t;
  t.uid = static_cast<std::uint32_t>(get(bytes, 4, 4));
  t.pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(get(bytes, 8, 4)));
  t.startTime = get(bytes, 12, 8);
  if (t.pid <= 0) return std::nullopt;
  return t;
}

}  // namespace parlorix::platform
