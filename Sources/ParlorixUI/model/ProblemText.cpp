/*
 * Picks the text for a failure by the error's dynamic type; the exception_ptr form rethrows to
 * reach the other one.
 */
#include "ParlorixUI/model/ProblemText.hpp"

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

std::string problemText(const std::exception& error) {
  if (auto own = dynamic_cast<const ParlorixError*>(&error)) {
    if (own->hint().empty()) return own->message();
    return own->message() + " " + own->hint();
  }
  if (auto wire = dynamic_cast<const WireError*>(&error)) return wire->message();
  return error.what();
}

std::string problemText(std::exception_ptr error) {
  try {
    // The pointer must not be null: rethrowing a null one is undefined behaviour.
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return problemText(failure);
  } catch (...) {
    return "An unknown error occurred.";
  }
}

}  // namespace parlorix
