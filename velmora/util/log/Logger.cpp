#include "velmora/util/log/Logger.hpp"

namespace velmora::util::log {

namespace {

class NoopLogger final : public Logger, public std::enable_shared_from_this<NoopLogger> {
 public:
  std::shared_ptr<Logger> Sub(std::string_view) override { return shared_from_this(); }
  void write(Level, std::string) override {}
  bool enabled(Level) const override { return false; }
};

}  // namespace

const LoggerPtr& Noop() {
  static const LoggerPtr noop = std::make_shared<NoopLogger>();
  return noop;
}

}  // namespace velmora::util::log
