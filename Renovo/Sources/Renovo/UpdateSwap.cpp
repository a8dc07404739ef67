#include "Renovo/UpdateSwap.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "HubletText/UUID.hpp"
#include "Renovo/AppUpdater.hpp"

namespace renovo::UpdateSwap {

namespace fs = std::filesystem;

namespace {

std::optional<pid_t> pidFrom(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

std::optional<Arguments> Arguments::parse(const std::vector<std::string>& words) {
  if (words.size() < 2) return std::nullopt;
  std::optional<pid_t> pid;
  std::optional<std::string> staged, installed;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--pid")
      pid = pidFrom(words[i + 1]);
    else if (words[i] == "--staged")
      staged = words[i + 1];
    else if (words[i] == "--installed")
      installed = words[i + 1];
  }
  if (!pid || !staged || !installed) return std::nullopt;
  return Arguments{*pid, fs::absolute(*staged), fs::absolute(*installed)};
}

bool waitForExit(pid_t pid, double timeout) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0) return true;
    ::usleep(100000);
  }
  return ::kill(pid, 0) != 0;
}

void replace(const fs::path& installed, const fs::path& staged) {
  // The old folder goes aside first so that the rename of the new one never
  // meets a non-empty folder; it comes back when that rename fails.
  fs::path aside = installed;
  aside += ".renovo-replaced-" + hublet::randomUUID(hublet::LetterCase::upper);
  fs::rename(installed, aside);
  try {
    fs::rename(staged, installed);
  } catch (...) {
    std::error_code ignored;
    fs::rename(aside, installed, ignored);
    throw;
  }
  std::error_code ignored;
  fs::remove_all(aside, ignored);
}

Outcome perform(const std::vector<std::string>& words, double timeout) {
  auto arguments = Arguments::parse(words);
  if (!arguments) return {2, "apply-update: missing arguments\n", false};
  if (!waitForExit(arguments->pid, timeout)) {
    std::error_code ignored;
    fs::remove_all(arguments->staged, ignored);
    return {1, "apply-update: the app is still running; update abandoned\n", false};
  }
  Outcome outcome;
  try {
    replace(arguments->installed, arguments->staged);
  } catch (const fs::filesystem_error& e) {
    outcome = {1, "apply-update: " + e.code().message() + "\n", false};
  }
  try {
    AppUpdater::startDetached(bundleExecutable(arguments->installed).string(), {}, true);
    outcome.relaunched = true;
  } catch (const std::exception&) {
    // A folder that cannot be started is left for the person to open.
  }
  return outcome;
}

void run(const std::vector<std::string>& words) {
  Outcome outcome = perform(words);
  std::fwrite(outcome.message.data(), 1, outcome.message.size(), stderr);
  std::fflush(stderr);
  std::exit(outcome.status);
}

}  // namespace renovo::UpdateSwap
