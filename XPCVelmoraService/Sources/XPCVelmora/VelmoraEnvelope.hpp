// The reader of the WhatsApp service's reply envelopes.
#pragma once

#include <span>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

struct VelmoraEnvelope {
  // The JSON text of the reply's "result" value (any JSON value; "null" when
  // there is no "result"). An "error" object throws VelmoraError with its
  // code and message ("failed" and "The WhatsApp service reported an
  // error." stand in for a missing or non-text one), and wins over a
  // "result" beside it; an "error" of another JSON type is ignored. JSON that
  // is not an object throws VelmoraError "decoding"; text that is not JSON,
  // or a bare string, number, boolean or null, throws hublet::JSONParseError.
  static Bytes result(std::span<const std::uint8_t> reply);
};

}  // namespace parlorix
