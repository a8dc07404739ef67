// The records the application reads from the WhatsApp service: event
// objects, reply envelopes and the results of its calls. The first byte
// picks what the rest is read as; a record that reads writes again and
// reads back the same, and an event as the service writes it; what is
// written straight from a record is what its tree writes.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixRecords/WireEvent.hpp"
#include "fuzz/Expect.hpp"

namespace {

template <class Record>
void roundTrip(std::string_view text) {
  Record record;
  try {
    record = parlorix::decodeJSON<Record>(text);
  } catch (const std::exception&) {
    return;
  }
  std::string written;
  try {
    written = parlorix::encodeJSON(record);
  } catch (const std::exception&) {
    // Integers beyond 2^53 read but cannot be written exactly; the coding
    // refuses them on the way out rather than round them.
    return;
  }
  // Written straight, the text is what the record's tree writes.
  FUZZ_EXPECT(written == parlorix::toJSON(record).stringified(0));
  Record again;
  try {
    again = parlorix::decodeJSON<Record>(written);
  } catch (const std::exception&) {
    FUZZ_EXPECT(!"a written record does not read");
  }
  if constexpr (std::equality_comparable<Record>) FUZZ_EXPECT(again == record);
  FUZZ_EXPECT(parlorix::encodeJSON(again) == written);
}

void event(std::string_view text) {
  try {
    (void)parlorix::Wire::Event::read(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
  }
}

// An event the application reads, written again as the service writes its
// case, reads back as the same case.
void eventRewritten(std::string_view text) {
  parlorix::Wire::Event first = parlorix::Wire::Event{parlorix::Wire::Event::Unknown{}};
  try {
    first = parlorix::Wire::Event::read(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return;
  }
  std::visit(
      [&](const auto& payload) {
        if constexpr (requires { payload.typeName; }) {
          std::string written;
          try {
            written = parlorix::Wire::eventObject(payload).stringified(0);
          } catch (const parlorix::EncodingError&) {
            return;
          }
          FUZZ_EXPECT(parlorix::Wire::eventText(payload) == written);
          parlorix::Wire::Event again = parlorix::Wire::Event{parlorix::Wire::Event::Unknown{}};
          try {
            again = parlorix::Wire::Event::read(
                std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
          } catch (const std::exception&) {
            FUZZ_EXPECT(!"a written event does not read");
          }
          FUZZ_EXPECT(again.value == first.value);
        }
      },
      first.value);
}

// The client's forgiving read of a reply envelope never fails.
void reply(std::string_view text) {
  hublet::JSON json;
  try {
    json = hublet::JSON::parse(text);
  } catch (const std::exception&) {
    return;
  }
  (void)parlorix::fromJSONForgiving<parlorix::Wire::Reply>(json);
}

using Reader = void (*)(std::string_view);
constexpr Reader readers[] = {
    event,
    roundTrip<parlorix::Wire::Account>,
    roundTrip<std::vector<parlorix::Wire::Account>>,
    roundTrip<std::vector<parlorix::Wire::Message>>,
    roundTrip<std::vector<parlorix::Wire::Chat>>,
    roundTrip<std::vector<parlorix::Wire::Contact>>,
    roundTrip<parlorix::Wire::Group>,
    roundTrip<std::vector<parlorix::Wire::Lookup>>,
    roundTrip<std::vector<parlorix::Wire::LIDMapping>>,
    roundTrip<parlorix::Wire::SendResult>,
    eventRewritten,
    reply,
    roundTrip<parlorix::Wire::PairingStarted>,
    roundTrip<parlorix::Wire::LogoutResult>,
    roundTrip<parlorix::Wire::DownloadResult>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader read = readers[data[0] % std::size(readers)];
  read(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
