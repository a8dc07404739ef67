// Reading and writing a tool result of about 1 MiB with HubletJSON, side by
// side with nlohmann::json as the baseline.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "HubletJSON/JSON.hpp"
#include "RatioReporter.hpp"

namespace {

using hublet::JSON;
using hublet::JSONObject;

// A small deterministic generator so that every run measures the same
// document.
class Random {
 public:
  // An xorshift step over 64 bits of state. Each shift is XORed back, so a nonzero state never
  // turns to zero, which would otherwise yield zeros for good. The result is taken from bits 11 to
  // 42 of the state.
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 11);
  }
  // Gives 0 to n - 1; n must not be 0, since it is the divisor.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  // The seed must be nonzero. As it is fixed, two fresh generators give the same sequence, and an
  // added or removed draw changes everything generated after it.
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

const char* const names[] = {"Anna Schmidt", "José Álvarez",   "Мария Иванова", "李小龙",
                             "Zoë O'Brien",  "Björn Ångström", "Priya Patel",   "Kwame Mensah"};
// The mix matters: quotes, a backslash, a newline and a tab need escapes in JSON, while the
// accented, Cyrillic, Chinese and emoji words are two to four bytes per character in UTF-8.
const char* const words[] = {"hello", "meeting",    "tomorrow",     "at",        "the",    "café",
                             "😀",     "thanks",     "Grüße",        "ok",        "see",    "you",
                             "soon",  "\"quoted\"", "path/to/file", "ünïcödé",   "привет", "你好",
                             "50%",   "C:\\tmp",    "line\nbreak",  "tab\there", "&amp;",  "🎉🎉"};

// Joins minimum to minimum + spread - 1 words with single spaces, so (8, 60) gives 8 to 67 words.
// spread must be at least 1 because it is passed to below().
std::string sentence(Random& random, int minimum, int spread) {
  std::string text;
  const int count = minimum + static_cast<int>(random.below(static_cast<std::uint32_t>(spread)));
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += random.pick(words);
  }
  return text;
}

JSON message(Random& random, int index) {
  const std::string sender = random.pick(names);
  // Braced lists are evaluated left to right, so the random draws happen in a fixed order and the
  // message is reproducible. The id is unique per index and printed in decimal: index 0 gives
  // "3EB01513881600" and index 1 "3EB01513889519".
  JSONObject object{
      {"id", "3EB0" + std::to_string(0x5A3C0000u + static_cast<unsigned>(index) * 7919u)},
      {"chat", "4915112345" + std::to_string(index % 40) + "@s.whatsapp.net"},
      {"sender",
       JSON::object({{"name", sender},
                     {"phone", "+49151" + std::to_string(1000000 + random.below(8999999))},
                     {"isMe", random.below(5) == 0}})},
      {"time", 1766800000.0 + index * 37.25 + random.below(1000) / 1000.0},
      {"text", sentence(random, 8, 60)},
      {"kind", random.below(6) == 0 ? "image" : "text"},
      {"starred", random.below(9) == 0},
      {"edited", nullptr},
  };
  // About one message in three has reactions, one in four a quote and one in six media, each drawn
  // independently, so the objects differ in their keys and depth.
  if (random.below(3) == 0) {
    JSON::Array reactions;
    const int count = 1 + static_cast<int>(random.below(3));
    for (int i = 0; i < count; ++i) {
      reactions.push_back(JSON::object({{"emoji", random.below(2) ? "👍" : "❤️"},
                                        {"by", random.pick(names)},
                                        {"time", 1766800000.0 + index * 40.0 + i}}));
    }
    object.set("reactions", JSON(std::move(reactions)));
  }
  if (random.below(4) == 0) {
    object.set("quoted", JSON::object({{"id", "3EB0" + std::to_string(index * 31)},
                                       {"text", sentence(random, 3, 10)}}));
  }
  if (random.below(6) == 0) {
    object.set("media", JSON::object({{"mime", "image/jpeg"},
                                      {"size", 48213 + random.below(2000000)},
                                      {"width", 1280},
                                      {"height", 960},
                                      {"caption", sentence(random, 2, 6)}}));
  }
  return JSON(std::move(object));
}

// A read-tool result: the system's facts, then about 1 MiB of messages.
const std::string& documentText() {
  // Built on the first call and kept, so both libraries read the very same bytes.
  static const std::string text = [] {
    Random random;
    JSON::Array messages;
    std::size_t size = 0;
    // Stops at the first message that takes the sum to 1 MiB or more, so the document ends up
    // slightly larger than that.
    for (int index = 0; size < 1024 * 1024; ++index) {
      messages.push_back(message(random, index));
      // The extra byte stands for the comma between array elements.
      size += messages.back().stringified().size() + 1;
    }
    // The entries that read messages.size() must stay above the one that moves messages away, as
    // the list is evaluated in order and the count is not dependable after the move.
    const JSON document = JSON::object({
        {"ok", true},
        {"summary", "Read " + std::to_string(messages.size()) + " messages."},
        {"data", JSON::object({{"chat", "c12"},
                               {"count", static_cast<double>(messages.size())},
                               {"hasMore", true},
                               {"ratios", JSON::array({0.1, 2.5e-7, 1e21, -0.0, 3.14159})}})},
        {"chat", JSON::object({{"messages", JSON(std::move(messages))}})},
        {"warnings", JSON::array({"W_EVENTS_DROPPED: 3 events did not fit"})},
    });
    return document.stringified();
  }();
  return text;
}

void HubletRead(benchmark::State& state) {
  // Fetched before the loop, so building the document is not timed. The parsed value is destroyed
  // inside the loop, so freeing it does count.
  const std::string& text = documentText();
  for (auto _ : state) {
    JSON value = JSON::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannRead(benchmark::State& state) {
  const std::string& text = documentText();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void HubletWrite(benchmark::State& state) {
  const int indent = static_cast<int>(state.range(0));
  const JSON value = JSON::parse(documentText());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.stringified(indent);
    // Summed from the real output, since its length depends on the indent and may differ between
    // the libraries.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void NlohmannWrite(benchmark::State& state) {
  const int indent = static_cast<int>(state.range(0));
  const nlohmann::json value = nlohmann::json::parse(documentText());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // nlohmann's dump(0) still puts in newlines; -1 is its compact form, hence the mapping of 0.
    std::string text = value.dump(indent == 0 ? -1 : indent);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// An object of array-index keys ("0", "1", ...) in ascending (0), descending
// (1) or shuffled (2) order; such keys sort first, so a reader that places
// them one by one rescans what it has read so far.
const std::string& indexKeysText(int order, int count) {
  static std::map<std::pair<int, int>, std::string> texts;
  // Filled in place through the reference. A std::map keeps its elements where they are on later
  // insertions, so references returned earlier stay valid.
  auto& text = texts[{order, count}];
  if (!text.empty()) return text;
  std::vector<int> keys(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    keys[static_cast<std::size_t>(i)] = order == 1 ? count - 1 - i : i;
  // A Fisher-Yates shuffle with a fresh generator, so a given count is always shuffled alike.
  // count must be at least 1 here, as size() - 1 would wrap at 0.
  if (order == 2) {
    Random random;
    for (std::size_t i = keys.size() - 1; i > 0; --i)
      std::swap(keys[i], keys[random.below(static_cast<std::uint32_t>(i + 1))]);
  }
  // A length above 1 means a key was already written and a comma is due. Order 1 with count 3
  // gives {"2":1,"1":1,"0":1}.
  text = "{";
  for (int key : keys)
    text.append(text.size() > 1 ? ",\"" : "\"").append(std::to_string(key)).append("\":1");
  text.append("}");
  return text;
}

void HubletReadIndexKeys(benchmark::State& state) {
  const std::string& text =
      indexKeysText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    JSON value = JSON::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannReadIndexKeys(benchmark::State& state) {
  const std::string& text =
      indexKeysText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// The function names are also the benchmark names that main looks up, so a rename has to be made
// in both places.
BENCHMARK(HubletRead)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRead)->Unit(benchmark::kMillisecond);
BENCHMARK(HubletWrite)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannWrite)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

// Six runs, named by order and then count, such as HubletReadIndexKeys/2/100000.
BENCHMARK(HubletReadIndexKeys)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannReadIndexKeys)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so it must come before the check for unrecognized
  // ones.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("read 1 MiB: %.2f times nlohmann's time\n",
              reporter.ratio("HubletRead", "NlohmannRead"));
  for (const char* order : {"0", "1", "2"}) {
    const std::string hublet = std::string("HubletReadIndexKeys/") + order + "/";
    const std::string nlohmann = std::string("NlohmannReadIndexKeys/") + order + "/";
    // With ten times the keys, a quadratic reader would show about 100 here.
    std::printf(
        "index keys, order %s: 100,000 keys take %.2f times nlohmann's time, and %.1f times "
        "the time of 10,000 keys (nlohmann: %.1f; linear: about 10)\n",
        order, reporter.ratio(hublet + "100000", nlohmann + "100000"),
        reporter.ratio(hublet + "100000", hublet + "10000"),
        reporter.ratio(nlohmann + "100000", nlohmann + "10000"));
  }
  // The peak covers the whole process, both libraries and the cached texts included. Linux gives
  // ru_maxrss in KiB.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS: %ld KiB\n", usage.ru_maxrss);
  benchmark::Shutdown();
  return 0;
}
