// The records the application reads from the WhatsApp service: event
// objects and the results of its calls. The first byte picks what the rest
// is read as; a record that reads writes again and reads back the same.
#include <concepts>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixCore/RecordCoding.hpp"
#include "ParlorixCore/Wire.hpp"
#include "ParlorixXPC/XPCWhatsAppEngine.hpp"
#include "XPCVelmora/VelmoraAccount.hpp"
#include "XPCVelmora/VelmoraEvent.hpp"
#include "XPCVelmora/VelmoraGroup.hpp"
#include "XPCVelmora/VelmoraMessage.hpp"
#include "XPCVelmora/VelmoraSend.hpp"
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
    const auto read = parlorix::VelmoraEvent::read(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::ostringstream errors;
    (void)parlorix::XPCWhatsAppEngine::convert(read, errors);
  } catch (const std::exception&) {
  }
}

using Reader = void (*)(std::string_view);
constexpr Reader readers[] = {
    event,
    roundTrip<parlorix::VelmoraAccount>,
    roundTrip<std::vector<parlorix::VelmoraAccount>>,
    roundTrip<std::vector<parlorix::VelmoraMessage>>,
    roundTrip<std::vector<parlorix::VelmoraChat>>,
    roundTrip<std::vector<parlorix::VelmoraContact>>,
    roundTrip<parlorix::VelmoraGroup>,
    roundTrip<std::vector<parlorix::VelmoraLookup>>,
    roundTrip<std::vector<parlorix::VelmoraLIDMapping>>,
    roundTrip<parlorix::VelmoraSendResult>,
    roundTrip<parlorix::Wire::Account>,
    roundTrip<std::vector<parlorix::Wire::Message>>,
    roundTrip<std::vector<parlorix::Wire::Chat>>,
    roundTrip<parlorix::Wire::Group>,
    roundTrip<parlorix::Wire::SendResult>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader read = readers[data[0] % std::size(readers)];
  read(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
