/*
 * Loads one flat JSON object into a typed map, answers reads from that map, and writes the whole
 * map out again at each set. The file is not read again after construction, so a change made to it
 * from outside goes unseen and the next save replaces it.
 */
#include "ParlorixUI/app/JsonDefaults.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "HubletJSON/JSON.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix {

namespace fs = std::filesystem;

namespace {

void logProblem(const std::string& text) {
  LogSink::write(LogSink::Level::warning, "interface", text);
}

}  // namespace

// A missing file leaves the map empty. Only a parsed object returns early; a file that is too
// large, does not parse or holds something other than an object at the top falls through to being
// moved aside.
JsonDefaults::JsonDefaults(fs::path file) : file_(std::move(file)) {
  std::error_code ec;
  if (!fs::exists(file_, ec)) return;
  auto size = fs::file_size(file_, ec);
  // Checked before reading, so that an oversized file is never loaded: 1048576 bytes still pass,
  // one more does not.
  bool readable = !ec && size <= maximumSize;
  if (readable) {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
      auto json = hublet::JSON::parse(text.str());
      if (const auto* object = json.objectValue()) {
        for (const auto& [key, value] : object->pairs()) {
          // Null, array and object values match none of these branches and are left out of the
          // map.
          if (const auto* s = value.stringValue())
            values_[key] = *s;
          else if (auto b = value.boolValue())
            values_[key] = *b;
          else if (auto n = value.numberValue())
            values_[key] = *n;
        }
        return;
      }
    } catch (const std::exception&) {
    }
  }
  // Keep what was there for the person to look at; start afresh.
  fs::path aside = file_;
  // Appends to the whole name: defaults.json becomes defaults.json.unreadable.
  aside += ".unreadable";
  fs::rename(file_, aside, ec);
  logProblem("The settings file could not be read and was moved to " + aside.string());
  // A failure partway through the loop may have left some entries behind.
  values_.clear();
}

// The getters do not convert: a key holding true gives nullopt here, just as an absent key does.
std::optional<std::string> JsonDefaults::string(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<bool> JsonDefaults::boolean(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

void JsonDefaults::setString(std::string_view key, std::string value) {
  values_.insert_or_assign(std::string(key), std::move(value));
  save();
}

// The new value replaces the old one whatever its type, so a key that held a string gives nullopt
// from string() afterwards.
void JsonDefaults::setBoolean(std::string_view key, bool value) {
  values_.insert_or_assign(std::string(key), value);
  save();
}

std::optional<double> JsonDefaults::number(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* n = std::get_if<double>(&it->second)) return *n;
  return std::nullopt;
}

void JsonDefaults::setNumber(std::string_view key, double value) {
  values_.insert_or_assign(std::string(key), value);
  save();
}

// A failure is only logged. The map keeps the new value, and the next set tries to write
// everything again.
void JsonDefaults::save() const {
  hublet::JSONObject object;
  for (const auto& entry : values_) {
    const std::string& key = entry.first;
    std::visit([&](const auto& v) { object.set(key, hublet::JSON(v)); }, entry.second);
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // In the same folder as the target, so that the rename stays within one file system.
  fs::path partial = file_;
  partial += ".partial";
  {
    // The block closes the stream, and so flushes it, before the rename below.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << hublet::JSON(std::move(object)).stringified(2) << '\n';
    if (!out) {
      logProblem("The settings could not be written to " + partial.string());
      return;
    }
  }
  fs::rename(partial, file_, ec);
  if (ec) logProblem("The settings could not be saved: " + ec.message());
}

// The development folder wins over the environment. An empty XDG_CONFIG_HOME counts as unset, and
// without HOME the path is relative to the working directory: ./.config/Parlorix/defaults.json.
fs::path JsonDefaults::standardFile(const std::optional<fs::path>& developmentHome) {
  if (developmentHome) return *developmentHome / "Settings" / "defaults.json";
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return fs::path(config) / "Parlorix" / "defaults.json";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".config" / "Parlorix" / "defaults.json";
}

}  // namespace parlorix
