#include "Renovo/UpdaterConfiguration.hpp"

#include <errno.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include "HubletJSON/JSON.hpp"
#include "Renovo/AppVersion.hpp"

namespace renovo {

namespace fs = std::filesystem;

std::optional<fs::path> SwapStrategy::helperURL(const fs::path& bundle) const {
  if (auto* helper = std::get_if<Helper>(&kind)) return bundle / helper->relativePath;
  return std::nullopt;
}

std::string SystemVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

// At most `limit` bytes of a file; nothing when it cannot be opened or is
// longer.
std::optional<std::string> smallFile(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got > limit) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace

SystemVersion SystemVersion::fromKernelRelease(std::string_view release) {
  SystemVersion out;
  int* parts[] = {&out.major, &out.minor, &out.patch};
  for (int* part : parts) {
    auto [next, error] = std::from_chars(release.data(), release.data() + release.size(), *part);
    if (error != std::errc()) *part = 0;
    release.remove_prefix(static_cast<std::size_t>(next - release.data()));
    if (!release.starts_with('.')) break;
    release.remove_prefix(1);
  }
  return out;
}

SystemVersion SystemVersion::current() {
  // The system the "Linux" of the User-Agent names is the kernel; a
  // distribution's own version (Debian's 12) says nothing of it.
  utsname names{};
  if (::uname(&names) != 0) return {};
  return fromKernelRelease(names.release);
}

std::optional<std::string> UpdaterConfiguration::userAgentValue(
    UpdateUserAgent::Purpose purpose, const std::string& version,
    const std::optional<std::string>& build, const SystemVersion& systemVersion,
    TimePoint now) const {
  std::set<UpdateUserAgent::Period> periods;
  if (purpose == UpdateUserAgent::Purpose::check && userAgent.marksFirstChecks) {
    double stored = defaults ? defaults->number(lastCheckKey).value_or(0) : 0;
    std::optional<TimePoint> last;
    if (stored > 0)
      last = TimePoint(
          std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(stored)));
    periods = UpdateUserAgent::firstCheckPeriods(last, now);
  }
  UpdateUserAgent::Request request{appName, version,           build, systemVersion.text(),
                                   purpose, std::move(periods)};
  return userAgent(request);
}

std::optional<TimePoint> UpdaterConfiguration::storedLastCheck() const {
  double seconds = defaults ? defaults->number(lastCheckKey).value_or(0) : 0;
  if (!(seconds > 0)) return std::nullopt;
  return TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

std::optional<BundleInfo> BundleInfo::read(const fs::path& bundle) {
  auto text = smallFile(bundle / "Contents" / "Info", 64 * 1024);
  if (!text) return std::nullopt;
  try {
    hublet::JSON json = hublet::JSON::parse(*text);
    const auto* object = json.objectValue();
    if (!object) return std::nullopt;
    BundleInfo info;
    for (const auto& key : object->keys())
      if (const auto* s = object->get(key)->stringValue()) info.texts.emplace_back(key, *s);
    return info;
  } catch (const hublet::JSONParseError&) {
    return std::nullopt;
  }
}

std::optional<std::string> BundleInfo::text(const std::string& key) const {
  for (const auto& [k, v] : texts)
    if (k == key) return v;
  return std::nullopt;
}

std::string mainBundleName() {
  if (auto info = BundleInfo::read(mainBundlePath())) {
    if (auto name = info->text("CFBundleDisplayName")) return *name;
    if (auto name = info->text("CFBundleName")) return *name;
  }
  return program_invocation_short_name;
}

std::string shortVersionString(const fs::path& bundle) {
  auto info = BundleInfo::read(bundle);
  if (!info) return "0";
  return info->text("CFBundleShortVersionString").value_or("0");
}

std::optional<std::string> bundleVersion(const fs::path& bundle) {
  auto info = BundleInfo::read(bundle);
  return info ? info->text("CFBundleVersion") : std::nullopt;
}

fs::path mainBundlePath() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  fs::path macos = exe.parent_path();
  if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents")
    return macos.parent_path().parent_path();
  return macos;
}

fs::path bundleExecutable(const fs::path& bundle) {
  std::string name = bundle.filename().string();
  if (name.ends_with(".app")) name.resize(name.size() - 4);
  return bundle / "Contents" / "MacOS" / name;
}

}  // namespace renovo
