/*
 * Joins code and message into the stored description that what() later points into.
 */
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

WireError::WireError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)) {
  description_ = code_ + ": " + message_;
}

}  // namespace parlorix
