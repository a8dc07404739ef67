// Questions and warnings put to the person as modal message boxes.
#pragma once

#include "ParlorixUI/model/ProblemText.hpp"

namespace parlorix {

class QtAlerts final : public Alerts {
 public:
  bool ask(const Confirmation& confirmation) override;
  void warn(const std::string& title, const std::string& detail) override;
};

}  // namespace parlorix
